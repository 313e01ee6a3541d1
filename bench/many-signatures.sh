#!/bin/bash
# One package, many signatures: a signed package (tests/fixtures/signed-v3.rpm) with 20,000 more
# payload-signature entries that all point at one signature of another signer. Every entry is
# examined, so this measures what one signature costs beyond the digests; the answer stays "is
# signed.". Prints the median of BENCH_ROUNDS (5) runs of rpm_verify on each build, PASS when it is
# at most BENCH_MANY_LIMIT (0.25) seconds. Called by `make bench`; a broken run exits with 1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${BENCH_ROUNDS:-5}
entries=20000
limit=${BENCH_MANY_LIMIT:-0.25}
cache=${BENCH_CACHE:-$root/bench/cache}
fixtures=$root/tests/fixtures

mkdir -p "$cache"
package=$cache/many-signatures-$entries.rpm
"$root/bench/make-many-signatures.py" "$fixtures/signed-v3.rpm" "$fixtures/signed-v3-other.rpm" "$entries" "$package"

# The modern policy over a payload of several chunks (multichunk-v3.rpm), where each payload
# signature hashing the package on its own would show.
modern_package=$cache/many-signatures-modern-$entries.rpm
"$root/bench/make-many-signatures.py" "$fixtures/multichunk-v3.rpm" "$fixtures/signed-v3-other.rpm" "$entries" "$modern_package"

echo
echo "one package, $entries payload signatures of another signer ($(stat -c %s "$package") bytes), $rounds rounds:"
for build in build build32; do
  driver=$root/$build/bench/rpm_verify_bench
  plugin=$root/$build/trov_stuff/signing.so
  [ -x "$driver" ] && [ -f "$plugin" ] || { echo "  $build: not built, skipped"; continue; }
  if ! out=$("$driver" -n "$rounds" "$plugin" "$package" "$fixtures/gpg1-key.asc" 2>&1); then
    echo "$out" >&2
    echo "many-signatures.sh: $build does not verify $package" >&2
    exit 1
  fi
  median=$(echo "$out" | awk '/^run /{ print $3 }' | sort -g \
    | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  verdict=$(awk -v v="$median" -v l="$limit" 'BEGIN { print (v <= l) ? "PASS" : "FAIL" }')
  printf '  %-44s %8.3f s  (<= %s)  %s\n' "rpm_verify, $build" "$median" "$limit" "$verdict"
done
echo "the same over a payload of several chunks ($(stat -c %s "$modern_package") bytes), modern policy:"
for build in build build32; do
  driver=$root/$build/bench/rpm_verify_bench
  plugin=$root/$build/trov_stuff/signing.so
  [ -x "$driver" ] && [ -f "$plugin" ] || { echo "  $build: not built, skipped"; continue; }
  if ! out=$("$driver" -n "$rounds" -p modern "$plugin" "$modern_package" "$fixtures/gpg1-key.asc" 2>&1); then
    echo "$out" >&2
    echo "many-signatures.sh: $build does not verify $modern_package" >&2
    exit 1
  fi
  median=$(echo "$out" | awk '/^run /{ print $3 }' | sort -g \
    | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  verdict=$(awk -v v="$median" -v l="$limit" 'BEGIN { print (v <= l) ? "PASS" : "FAIL" }')
  printf '  %-44s %8.3f s  (<= %s)  %s\n' "rpm_verify_policy modern, $build" "$median" "$limit" "$verdict"
done
