#!/bin/bash
# Builds, once, the package of the v6 row and the key that signs it:
#   <cache>/bench-v6-key.asc       the armored public key: a GnuPG version 4 Ed25519 signing key
#                                  (EdDSALegacy, algorithm 22), made by gpg 2
#   <cache>/bench-v6-<N>mib.rpm    the data of bench-<N>mib.rpm (make-package.sh: N MiB of
#                                  incompressible data, no payload compression) in rpm 6's format,
#                                  written by tests/fixtures/v6/rpmhdr.py as the v6 fixtures are: a
#                                  format 6 main header (5114 = 6) with the payload digests 5092
#                                  (SHA-256), 5121 (SHA-512) and 5123 (SHA3-256) and their
#                                  uncompressed twins 5097, 5122, 5124; a signature header of 273,
#                                  278 (one version 4 Ed25519 SHA-256 signature packet over the main
#                                  header, by gpg --detach-sign), 279 and 999, sorted
# Usage: make-v6-package.sh <cache folder> <MiB>   (a package already in the cache is kept)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:?usage: make-v6-package.sh <cache folder> <MiB>}
mib=${2:?usage: make-v6-package.sh <cache folder> <MiB>}
cache=$(cd "$cache" && pwd)
source_package="$cache/bench-${mib}mib.rpm"
out="$cache/bench-v6-${mib}mib.rpm"
[ -s "$source_package" ] || { echo "make-v6-package.sh: $source_package is missing" >&2; exit 1; }

hdr() { python3 "$root/tests/fixtures/v6/rpmhdr.py" "$@"; }
fail() { echo "make-v6-package.sh: $*" >&2; exit 1; }

gnupg="$cache/gnupg-v6"
key_name="Signing Benchmark v6 <bench-v6@example.invalid>"
stop_agent() { gpgconf --homedir "$gnupg" --kill gpg-agent 2>/dev/null || true; }
trap stop_agent EXIT
if [ ! -s "$cache/bench-v6-key.asc" ]; then
  # Packages signed by an earlier key would no longer match.
  rm -rf "$gnupg" "$cache"/bench-v6-*mib.rpm
  mkdir -m 700 "$gnupg"
  gpg --homedir "$gnupg" --batch --quiet --passphrase '' --pinentry-mode loopback \
    --quick-gen-key "$key_name" ed25519 sign never 2>/dev/null
  gpg --homedir "$gnupg" --batch --quiet --armor --export "$key_name" > "$cache/bench-v6-key.asc.tmp"
  mv "$cache/bench-v6-key.asc.tmp" "$cache/bench-v6-key.asc"
fi
fingerprint=$(gpg --homedir "$gnupg" --batch --with-colons --fingerprint "$key_name" 2>/dev/null \
  | awk -F: '$1 == "fpr" { print $10; exit }')
[ -n "$fingerprint" ] || fail "no key in $gnupg"

if [ ! -s "$out" ]; then
  echo "make-v6-package.sh: building $out"
  work=$(mktemp -d "$cache/v6.XXXXXX")
  # The scratch folder holds a copy of the main header only; drop it however the script ends.
  trap 'stop_agent; rm -rf "$work"' EXIT
  hdr mainheader "$source_package" "$work/main.bin" v6
  gpg --homedir "$gnupg" --batch --quiet --digest-algo SHA256 -u "$fingerprint!" \
    --detach-sign -o "$work/main.sig" "$work/main.bin"
  gpg --homedir "$gnupg" --batch --quiet --verify "$work/main.sig" "$work/main.bin" 2>/dev/null \
    || fail "the signature over the main header does not verify"
  hdr assemble "$out.tmp" v6 "$work/main.bin" "$source_package" sha256 openpgp="$work/main.sig" sha3-256 reserved
  tags=$(hdr show "$out.tmp" | sed -n 's/^signature tags: //p')
  [ "$tags" = "273 278 279 999" ] || { rm -f "$out.tmp"; fail "signature tags $tags, expected 273 278 279 999"; }
  mv "$out.tmp" "$out"
fi
