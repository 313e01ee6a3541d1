#!/bin/bash
# Hostile signature headers. The signature header is signed by nothing, so its size is the
# attacker's; a check must answer any of them quickly and in little memory.
#
# 1. One package, many signatures: a signed package (tests/fixtures/signed-v3.rpm) with 20,000
#    more payload-signature entries that all point at one signature of another signer. A header of
#    more than 32 entries is refused at once ("... - Invalid format of data: RPM signature header
#    is too large"), so this measures how soon the refusal comes, under both policies.
# 2. The worst header that the bounds let through (bench/make-hostile-signature-header.py): 32
#    entries and 64 MiB of data, 29 payload signatures with a 65,000-octet hashed area and the true
#    hash prefix before the genuine one, and a string array of as many strings as NULs over the
#    rest of the store. The legacy policy examines every signature and answers "is signed."; the
#    modern one reads one entry per signature tag and refuses the second. So, for the modern
#    policy, the same with one such signature in each signature tag the package lacks (267 and
#    1005): each is digested and costs a public-key operation, and the answer is "has invalid
#    signature." (the legacy policy reads neither tag: "is signed.").
#
# Prints the median of BENCH_ROUNDS (5) runs of rpm_verify_policy on each build under each policy,
# and the peak resident memory of the process; PASS when the median is at most BENCH_MANY_LIMIT
# (0.25) seconds and the peak at most BENCH_MANY_KIB (16384) KiB. Called by `make bench`; a run
# that answers anything else exits with 1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${BENCH_ROUNDS:-5}
entries=20000
limit=${BENCH_MANY_LIMIT:-0.25}
max_kib=${BENCH_MANY_KIB:-16384}
cache=${BENCH_CACHE:-$root/bench/cache}
fixtures=$root/tests/fixtures
key=$fixtures/gpg1-key.asc

mkdir -p "$cache"
many=$cache/many-signatures-$entries.rpm
"$root/bench/make-many-signatures.py" "$fixtures/signed-v3.rpm" "$fixtures/signed-v3-other.rpm" "$entries" "$many"
# The modern policy over a payload of several chunks (multichunk-v3.rpm).
many_modern=$cache/many-signatures-modern-$entries.rpm
"$root/bench/make-many-signatures.py" "$fixtures/multichunk-v3.rpm" "$fixtures/signed-v3-other.rpm" "$entries" "$many_modern"
hostile=$cache/hostile-signature-header.rpm
"$root/bench/make-hostile-signature-header.py" "$fixtures/signed-v3.rpm" "$hostile"
hostile_one=$cache/hostile-signature-header-one-per-tag.rpm
"$root/bench/make-hostile-signature-header.py" --one-per-tag "$fixtures/signed-v3.rpm" "$hostile_one"

refused() { echo "Could not verify $1 with key $key - Invalid format of data: $2"; }
too_large() { refused "$1" "RPM signature header is too large"; }

# bench LABEL PACKAGE POLICY EXPECTED-ANSWER
bench() {
  local label=$1 package=$2 policy=$3 expected=$4 build out median peak answers verdict
  for build in build build32; do
    local driver=$root/$build/bench/rpm_verify_bench plugin=$root/$build/trov_stuff/signing.so
    [ -x "$driver" ] && [ -f "$plugin" ] || { echo "  $build: not built, skipped"; continue; }
    # The driver exits with 1 when the answer is not "signed"; the answer itself is checked here.
    out=$("$driver" -n "$rounds" -p "$policy" "$plugin" "$package" "$key" 2>&1) || [ $? -eq 1 ] || {
      echo "$out" >&2; echo "many-signatures.sh: $build cannot check $package" >&2; exit 1; }
    answers=$(echo "$out" | awk '/^run /' | sed 's/^run [0-9]*: [0-9.]* s, status [0-9]*: //' | sort -u)
    if [ "$answers" != "$expected" ]; then
      echo "$out" >&2
      echo "many-signatures.sh: $build answers, for $package under $policy: $answers; expected: $expected" >&2
      exit 1
    fi
    median=$(echo "$out" | awk '/^run /{ print $3 }' | sort -g \
      | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    peak=$(echo "$out" | awk '/^peak resident memory/{ print $4 }')
    verdict=$(awk -v v="$median" -v l="$limit" -v p="$peak" -v m="$max_kib" \
      'BEGIN { print (v <= l && p <= m) ? "PASS" : "FAIL" }')
    printf '  %-36s %9.5f s (<= %s) %7s KiB (<= %s)  %s\n' "$label $policy, $build" "$median" "$limit" \
      "$peak" "$max_kib" "$verdict"
  done
}

echo
echo "one package, $entries payload signatures of another signer ($(stat -c %s "$many") bytes), refused as too large, $rounds rounds:"
bench "rpm_verify_policy" "$many" legacy "$(too_large "$many")"
bench "rpm_verify_policy" "$many" modern "$(too_large "$many")"
echo "the same over a payload of several chunks ($(stat -c %s "$many_modern") bytes):"
bench "rpm_verify_policy" "$many_modern" modern "$(too_large "$many_modern")"
echo "the worst signature header within the bounds: 32 entries, 64 MiB of data ($(stat -c %s "$hostile") bytes):"
bench "rpm_verify_policy" "$hostile" legacy "$hostile is signed."
bench "rpm_verify_policy" "$hostile" modern "$(refused "$hostile" "RPM signature header holds more than one entry of tag 1002")"
echo "the same with one hostile signature per signature tag the package lacks ($(stat -c %s "$hostile_one") bytes):"
bench "rpm_verify_policy" "$hostile_one" legacy "$hostile_one is signed."
bench "rpm_verify_policy" "$hostile_one" modern "$hostile_one has invalid signature."
