#!/bin/bash
# Builds, once, the package of the modern-policy row and the key that signs it:
#   <cache>/bench-modern-key.asc       the armored public key (RSA 2048, made by gpg 2 with its
#                                      default digests)
#   <cache>/bench-modern-<N>mib.rpm    bench-<N>mib.rpm (made by make-package.sh) signed again with
#                                      rpmsign's defaults and SHA-256: a header-only signature, the
#                                      payload covered by the main header's SHA-256 payload digest
# Usage: make-modern-package.sh <cache folder> <MiB>   (a package already in the cache is kept)
set -euo pipefail

cache=${1:?usage: make-modern-package.sh <cache folder> <MiB>}
mib=${2:?usage: make-modern-package.sh <cache folder> <MiB>}
cache=$(cd "$cache" && pwd)
source_package="$cache/bench-${mib}mib.rpm"
out="$cache/bench-modern-${mib}mib.rpm"
[ -s "$source_package" ] || { echo "make-modern-package.sh: $source_package is missing" >&2; exit 1; }

gnupg="$cache/gnupg-modern"
key_name="Signing Benchmark Modern <bench-modern@example.invalid>"
if [ ! -s "$cache/bench-modern-key.asc" ]; then
  rm -rf "$gnupg" "$cache"/bench-modern-*mib.rpm
  mkdir -m 700 "$gnupg"
  gpg --homedir "$gnupg" --batch --quiet --passphrase '' --pinentry-mode loopback \
    --quick-gen-key "$key_name" rsa2048 sign never 2>/dev/null
  gpg --homedir "$gnupg" --batch --quiet --armor --export "$key_name" > "$cache/bench-modern-key.asc.tmp"
  mv "$cache/bench-modern-key.asc.tmp" "$cache/bench-modern-key.asc"
fi

if [ ! -s "$out" ]; then
  echo "make-modern-package.sh: building $out"
  cp "$source_package" "$out.tmp"
  rpmsign --delsign "$out.tmp" > /dev/null 2>&1
  rpmsign --addsign \
    --define "_gpg_path $gnupg" \
    --define "_gpg_name $key_name" \
    --define "__gpg /usr/bin/gpg" \
    --define "_gpg_digest_algo sha256" \
    --define "_gpg_sign_cmd_extra_args --batch" \
    "$out.tmp" > "$cache/rpmsign-modern.log" 2>&1 \
    || { cat "$cache/rpmsign-modern.log" >&2; rm -f "$out.tmp"; exit 1; }
  mv "$out.tmp" "$out"
fi
gpgconf --homedir "$gnupg" --kill gpg-agent 2>/dev/null || true
