#!/bin/bash
# Work that nobody signed. The signature header, every signature in it and the size of the main
# header are the package's; the key file's size is the installer's. A check must not pay for them
# more than the honest part of its work:
#
# 1. Salted strangers: a v6 package whose main header is padded to 64 MiB and whose 278 holds 32
#    version 6 SHA3-512 signatures, each with its own random salt and a random issuer fingerprint
#    (no key of the key file can judge them; "has invalid signature."). Each salt would make a
#    digest pass of its own over the main header.
# 2. A large 278: one element that fills the signature header's 64 MiB, refused by its size
#    ("... is too large for a signature packet").
# 3. A large main header: the same 64 MiB main header, signed (a GnuPG Ed25519 signature in 278;
#    "is signed."): digested as it is read, and not held whole (nor in the first line).
# 4. A large key file: 16 MiB of copies of one key (tests/fixtures/gpg1-key.pub), against the
#    package it signs ("is signed.") and against the same package with its signature changed
#    ("has invalid signature.": a copy that does not verify it is not tried again); then 16 MiB
#    of copies of its armored block (gpg1-key.asc).
#
# Each line is the median of BENCH_ROUNDS (5) runs of rpm_verify_policy under the modern policy, on
# each build, and the peak resident memory of the process. Its floor is one pass over the file by
# the same build (bench/bench_pass: the file read once, each chunk fed to the digests an honest
# check of it makes: SHA-256 and SHA3-256, the header digests 273 and 279, over a file whose main
# header is most of it; SHA-256 alone, as a stand-in for reading it, over the others). PASS when
# the median is at most the floor's median plus BENCH_COSTLY_OVER (0.25) seconds and the peak at
# most BENCH_COSTLY_KIB (32768) KiB. Called by `make bench`; a run that answers anything else
# exits with 1. BENCH_PLUGIN64 and BENCH_PLUGIN32 measure another signing.so (to compare).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${BENCH_ROUNDS:-5}
over=${BENCH_COSTLY_OVER:-0.25}
max_kib=${BENCH_COSTLY_KIB:-32768}
cache=${BENCH_CACHE:-$root/bench/cache}
fixtures=$root/tests/fixtures
make_input() { "$root/bench/make-costly-inputs.py" "$@"; }

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
main=$cache/costly-main-header.bin
strangers=$cache/costly-salted-strangers.rpm
large278=$cache/costly-large-278.rpm
large_main=$cache/costly-large-main-header.rpm
keys=$cache/costly-keys-16mib.pub
armored_keys=$cache/costly-keys-16mib.asc
key_signed=$fixtures/signed-v3.rpm
key_bad=$cache/costly-bad-signature.rpm
v6_key=$cache/costly-key.asc

[ -s "$main" ] || make_input main-header "$main"
[ -s "$strangers" ] || make_input strangers "$main" "$strangers"
[ -s "$large278" ] || make_input large-278 "$large278"
[ -s "$keys" ] || make_input keys "$fixtures/gpg1-key.pub" "$keys"
[ -s "$armored_keys" ] || make_input keys "$fixtures/gpg1-key.asc" "$armored_keys"
[ -s "$key_bad" ] || make_input bad-signature "$key_signed" "$key_bad"
if [ ! -s "$large_main" ] || [ ! -s "$v6_key" ]; then
  gnupg=$(mktemp -d "$cache/gnupg-costly.XXXXXX")
  trap 'gpgconf --homedir "$gnupg" --kill gpg-agent 2>/dev/null || true; rm -rf "$gnupg"' EXIT
  name="Signing Benchmark costly <bench-costly@example.invalid>"
  gpg --homedir "$gnupg" --batch --quiet --passphrase '' --pinentry-mode loopback \
    --quick-gen-key "$name" ed25519 sign never 2>/dev/null
  gpg --homedir "$gnupg" --batch --quiet --armor --export "$name" > "$v6_key.tmp"
  gpg --homedir "$gnupg" --batch --quiet --digest-algo SHA256 -u "$name" --detach-sign -o "$cache/costly-main.sig" "$main"
  make_input signed "$main" "$cache/costly-main.sig" "$large_main.tmp"
  rm -f "$cache/costly-main.sig"
  mv "$v6_key.tmp" "$v6_key"
  mv "$large_main.tmp" "$large_main"
fi

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# bench LABEL PACKAGE KEY PASS-FILE EXPECTED-ANSWER PASS-DIGEST...
bench() {
  local label=$1 package=$2 key=$3 pass_file=$4 expected=$5 build out median peak answers pass limit verdict
  shift 5
  for build in build build32; do
    local driver=$root/$build/bench/rpm_verify_bench floor=$root/$build/bench/bench_pass plugin
    if [ $build = build ]; then plugin=${BENCH_PLUGIN64:-$root/build/trov_stuff/signing.so}
    else plugin=${BENCH_PLUGIN32:-$root/build32/trov_stuff/signing.so}; fi
    [ -x "$driver" ] && [ -x "$floor" ] && [ -f "$plugin" ] || { echo "  $build: not built, skipped"; continue; }
    # The driver exits with 1 when the answer is not "signed"; the answer itself is checked here.
    out=$("$driver" -n "$rounds" -p modern "$plugin" "$package" "$key" 2>&1) || [ $? -eq 1 ] || {
      echo "$out" >&2; echo "costly-inputs.sh: $build cannot check $package" >&2; exit 1; }
    answers=$(echo "$out" | awk '/^run /' | sed 's/^run [0-9]*: [0-9.]* s, status [0-9]*: //' | sort -u)
    if [ "$answers" != "$expected" ]; then
      echo "$out" >&2
      echo "costly-inputs.sh: $build answers, for $package: $answers; expected: $expected" >&2
      exit 1
    fi
    median=$(echo "$out" | awk '/^run /{ print $3 }' | median)
    peak=$(echo "$out" | awk '/^peak resident memory/{ print $4 }')
    pass=$("$floor" -n "$rounds" "$pass_file" "$@" | awk '/^run /{ print $3 }' | median)
    limit=$(awk -v p="$pass" -v o="$over" 'BEGIN { printf "%.3f", p + o }')
    verdict=$(awk -v v="$median" -v l="$limit" -v p="$peak" -v m="$max_kib" \
      'BEGIN { print (v <= l && p <= m) ? "PASS" : "FAIL" }')
    printf '  %-40s %8.3f s (<= %s: pass %.3f + %s) %7s KiB (<= %s)  %s\n' "$label, $build" "$median" "$limit" \
      "$pass" "$over" "$peak" "$max_kib" "$verdict"
  done
}

refused() { echo "Could not verify $1 with key $2 - Invalid format of data: $3"; }

echo
echo "work that nobody signed, rpm_verify_policy modern, $rounds rounds:"
echo "32 salted SHA3-512 strangers over a 64 MiB main header ($(stat -c %s "$strangers") bytes):"
bench "salted strangers" "$strangers" "$v6_key" "$strangers" "$strangers has invalid signature." sha256 sha3-256
echo "a 278 entry of 64 MiB ($(stat -c %s "$large278") bytes):"
bench "large 278 entry" "$large278" "$v6_key" "$large278" \
  "$(refused "$large278" "$v6_key" "RPM signature header entry 278 is too large for a signature packet")" sha256
echo "a signed main header of 64 MiB ($(stat -c %s "$large_main") bytes):"
bench "large main header" "$large_main" "$v6_key" "$large_main" "$large_main is signed." sha256 sha3-256
echo "a key file of 16 MiB, $(( $(stat -c %s "$keys") / $(stat -c %s "$fixtures/gpg1-key.pub") )) copies of one key:"
bench "large key file" "$key_signed" "$keys" "$keys" "$key_signed is signed." sha256
bench "large key file, bad signature" "$key_bad" "$keys" "$keys" "$key_bad has invalid signature." sha256
echo "the same key armored, $(( $(stat -c %s "$armored_keys") / $(stat -c %s "$fixtures/gpg1-key.asc") )) blocks in 16 MiB:"
bench "large armored key file" "$key_signed" "$armored_keys" "$armored_keys" "$key_signed is signed." sha256
