#!/bin/bash
# Builds, once, the signed packages that the benchmark measures, and the key that signs them:
#   <cache>/bench-key.asc          the armored public key
#   <cache>/bench-<N>mib.rpm       a noarch package holding N MiB of incompressible data,
#                                  stored without payload compression and signed over header and
#                                  payload (SHA-1, version 3 signatures) as the fixtures are
#   <cache>/bench-<N>kib.rpm       the same with N KiB of data, for a size given as <N>k
# Usage: make-package.sh <cache folder> <MiB>|<KiB>k...   (a package already in the cache is kept)
set -euo pipefail

cache=${1:?usage: make-package.sh <cache folder> <MiB>...}
shift
[ $# -gt 0 ] || { echo "make-package.sh: no package size given" >&2; exit 2; }
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# One GnuPG home for every package, kept so that later packages are signed by the same key.
gnupg="$cache/gnupg"
key_name="Signing Benchmark <bench@example.invalid>"
if [ ! -s "$cache/bench-key.asc" ]; then
  # Packages signed by an earlier key would no longer match.
  rm -rf "$gnupg" "$cache"/bench-*mib.rpm "$cache"/bench-*kib.rpm "$cache"/session-*
  mkdir -m 700 "$gnupg"
  # A key without passphrase (gpg1's default in batch mode). gpg1 is used because it still makes
  # version 3 signatures on request, which is what the packages carry.
  gpg1 --homedir "$gnupg" --batch --quiet --cert-digest-algo SHA1 --gen-key 2>/dev/null <<KEY
Key-Type: RSA
Key-Length: 2048
Key-Usage: sign
Name-Real: Signing Benchmark
Name-Email: bench@example.invalid
Expire-Date: 0
%commit
KEY
  gpg1 --homedir "$gnupg" --batch --quiet --armor --export "$key_name" > "$cache/bench-key.asc.tmp"
  mv "$cache/bench-key.asc.tmp" "$cache/bench-key.asc"
fi

make_package() {
  # label: 512mib or 20kib; amount: 512 MiB or 20 KiB
  local size=${1%k} label amount bytes
  if [ "$size" != "$1" ]; then
    label=${size}kib amount="${size} KiB" bytes=$(( size * 1024 ))
  else
    label=${size}mib amount="${size} MiB" bytes=$(( size * 1048576 ))
  fi
  local out="$cache/bench-${label}.rpm"
  if [ -s "$out" ]; then
    return 0
  fi
  echo "make-package.sh: building $out (${amount} of data)"
  local top
  top=$(mktemp -d "$cache/build.XXXXXX")
  # The build tree is large: drop it however this function ends.
  trap 'rm -rf "$top"' RETURN
  mkdir -p "$top"/{SPECS,RPMS,BUILD,BUILDROOT,SOURCES,SRPMS,tmp}

  cat > "$top/SPECS/bench.spec" <<SPEC
Name: signing-bench-${label}
Version: 1
Release: 1
Summary: Benchmark package holding ${amount} of incompressible data
License: MIT
BuildArch: noarch

%description
Benchmark package holding ${amount} of incompressible data.

%install
mkdir -p %{buildroot}/opt/signing-bench
# AES-CTR over zeros: incompressible, and the same bytes on every build.
openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 \\
  -in /dev/zero 2>/dev/null | head -c ${bytes} > %{buildroot}/opt/signing-bench/data.bin

%files
/opt/signing-bench/data.bin
SPEC

  # No payload compression, no post-install scanning of the big file, no build-id links.
  rpmbuild -bb --quiet \
    --define "_topdir $top" \
    --define "_tmppath $top/tmp" \
    --define "_binary_payload w.ufdio" \
    --define "__os_install_post %{nil}" \
    --define "_build_id_links none" \
    --define "_rpmfilename %%{NAME}.rpm" \
    "$top/SPECS/bench.spec" > "$top/rpmbuild.log" 2>&1 \
    || { cat "$top/rpmbuild.log" >&2; return 1; }

  local built="$top/RPMS/signing-bench-${label}.rpm"
  # Header-only and header-plus-payload signatures, SHA-1, as version 3 signature packets by gpg1.
  rpmsign --addsign --rpmv3 \
    --define "_gpg_path $gnupg" \
    --define "_gpg_name $key_name" \
    --define "__gpg /usr/bin/gpg1" \
    --define "_gpg_digest_algo sha1" \
    --define "_gpg_sign_cmd_extra_args --batch --force-v3-sigs" \
    "$built" > "$top/rpmsign.log" 2>&1 \
    || { cat "$top/rpmsign.log" >&2; return 1; }

  mv "$built" "$out.tmp"
  mv "$out.tmp" "$out"
}

for size in "$@"; do
  case "${size%k}" in ''|*[!0-9]*) echo "make-package.sh: bad size [$size]" >&2; exit 2 ;; esac
  make_package "$size"
done
