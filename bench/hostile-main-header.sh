#!/bin/bash
# Hostile main headers, shown and explained. A main header holds up to 65,535 entries and 256 MiB
# of data (rpm's bounds); `signing-host inspect` shows a package, and `signing-host verify`
# explains a failed one through the same reading, so either must answer any such header within
# little memory and about the time its digests take:
#
# 1. large: a signed package (tests/fixtures/signed-v3.rpm) whose main header carries one more
#    binary entry of 64 MiB, then of 255.9 MiB (bench/make-hostile-main-header.py large): the
#    header no longer matches its signatures, so verify explains a failure.
# 2. overlapping: its main header filled up to 65,535 entries with strings that all point at one
#    run of 64 MiB, then of 255.9 MiB, without a NUL but at its end
#    (bench/make-hostile-main-header.py overlapping): verify refuses the overlap and explains it,
#    inspect measures every entry.
#
# Prints for each build the median wall time of BENCH_ROUNDS (3) runs of inspect and of verify's
# explanation under each policy (verify's time less that of rpm_verify_policy alone) and the peak
# resident memory of each command, against the floor: the digests an inspection computes over the file, one
# `openssl dgst` pass each of MD5, SHA-1 and SHA-256. PASS when the median is at most the floor plus
# BENCH_MAIN_SLACK (0.25) seconds and the peak at most BENCH_MAIN_KIB (32768) KiB. Called by
# `make bench`; a command that fails to answer stops the script with status 1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${BENCH_ROUNDS:-3}
slack=${BENCH_MAIN_SLACK:-0.25}
max_kib=${BENCH_MAIN_KIB:-32768}
cache=${BENCH_CACHE:-$root/bench/cache}
fixtures=$root/tests/fixtures
key=$fixtures/gpg1-key.asc

mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Wall seconds of one run of the command, its output discarded; the peak KiB goes to $work/peak.
timed() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" > "$work/out" 2>&1 || [ $? -le 2 ] || {
    cat "$work/out" >&2; echo "hostile-main-header.sh: broken run: $*" >&2; exit 1; }
  # After a line of its own when the command exits with a status other than 0.
  tail -n 1 "$work/time" | awk '{ print $2 }' > "$work/peak"
  tail -n 1 "$work/time" | awk '{ print $1 }'
}

floor() {
  local package=$1 round total=()
  for round in $(seq "$rounds"); do
    total+=("$(awk -v a="$(timed openssl dgst -md5 "$package")" -v b="$(timed openssl dgst -sha1 "$package")" \
      -v c="$(timed openssl dgst -sha256 "$package")" 'BEGIN { print a + b + c }')")
  done
  printf '%s\n' "${total[@]}" | median
}

# bench LABEL PACKAGE FLOOR inspect|legacy|modern: signing-host inspect, or signing-host verify
# under the policy, with the build's signing-host and plug-in. Of verify, the explanation is
# measured: the median of verify less the median of the check alone (rpm_verify_bench).
bench() {
  local label=$1 package=$2 floor=$3 what=$4
  local build host plugin driver times checks peak median check verdict round
  for build in build build32; do
    host=$root/$build/signing-host plugin=$root/$build/trov_stuff/signing.so driver=$root/$build/bench/rpm_verify_bench
    [ -x "$host" ] && [ -x "$driver" ] && [ -f "$plugin" ] || { echo "  $build: not built, skipped"; continue; }
    times=() checks=() peak=0
    for round in $(seq "$rounds"); do
      if [ "$what" = inspect ]; then
        times+=("$(timed "$host" inspect --key "$key" "$package")")
        checks+=(0)
      else
        times+=("$(timed "$host" verify --plugin "$plugin" --policy "$what" --key "$key" "$package")")
        # The driver exits with 1 for an answer other than "signed".
        checks+=("$({ "$driver" -n 1 -p "$what" "$plugin" "$package" "$key" 2>&1 || true; } | awk '/^run /{ print $3 }')")
      fi
      peak=$(awk -v a="$peak" -v b="$(cat "$work/peak")" 'BEGIN { print (b > a) ? b : a }')
    done
    check=$(printf '%s\n' "${checks[@]}" | median)
    median=$(printf '%s\n' "${times[@]}" | median | awk -v c="$check" '{ print $1 - c }')
    verdict=$(awk -v v="$median" -v f="$floor" -v s="$slack" -v p="$peak" -v m="$max_kib" \
      'BEGIN { print (v <= f + s && p <= m) ? "PASS" : "FAIL" }')
    printf '  %-40s %7.2f s (<= %.2f + %s) %7s KiB (<= %s)  %s\n' "$label, $build" "$median" "$floor" "$slack" \
      "$peak" "$max_kib" "$verdict"
  done
  # The answer of the last run, to show what was measured.
  sed -n '1,2p' "$work/out" | cut -c1-160 | sed 's/^/    /'
}

for kind in large overlapping; do
  for mib in 64 255.9; do
    package=$cache/hostile-main-header-$kind-$mib.rpm
    [ -f "$package" ] || "$root/bench/make-hostile-main-header.py" "$kind" "$mib" "$fixtures/signed-v3.rpm" "$package"
    cat "$package" > /dev/null
    f=$(floor "$package")
    echo
    echo "main header $kind, $mib MiB ($(stat -c %s "$package") bytes), $rounds rounds; floor $f s:"
    bench "signing-host inspect" "$package" "$f" inspect
    bench "verify's explanation, legacy" "$package" "$f" legacy
    bench "verify's explanation, modern" "$package" "$f" modern
  done
done
