#!/bin/bash
# Measures a package check against its compute floor and against the field's own verifier, on a
# warm page cache, alternating the contenders round by round so that a change in machine load hits
# them alike:
#   1. rpm_verify of build/trov_stuff/signing.so (through bench/rpm_verify_bench), and of the 32-bit
#      build32/trov_stuff/signing.so;
#   2. `openssl dgst -md5` then `openssl dgst -sha1` over the same file (two passes: the floor);
#   3. `rpmkeys --checksig` with the key imported into a temporary database.
# A section of its own then measures the modern policy (rpm_verify_policy) on the same data signed
# with rpmsign's defaults, against rpmkeys on that package (bench/make-modern-package.sh). The v6
# row measures rpm_verify_policy with the modern policy, on both builds, on the same data in rpm 6's
# v6 format (bench/make-v6-package.sh: three payload digests, a GnuPG version 4 Ed25519 signature in
# tag 278), against one `openssl dgst -sha3-256` pass (the slowest of its three digests).
# Then prints the medians, the ratios, the peak resident memory of rpm_verify on a small and on a
# large package, PASS or FAIL against each target. A section of its own then measures sessions of
# many packages through signing-host, on the pool and one package after the other (see
# session_rows), and a long session of 10,000 small packages against rpmkeys in one process and in
# eight (long_session_rows). Last comes a short run of digest_bench.
#
# Called by `make bench` after `make build build32`. Settings from the environment:
#   BENCH_ROUNDS (5)           rounds of each contender
#   BENCH_MIB (512)            data size of the large package, in MiB
#   BENCH_SMALL_MIB (64)       data size of the small package, for the memory comparison
#   BENCH_CACHE (bench/cache)  where the packages and their key are built, once
#   BENCH_PLUGIN64, BENCH_PLUGIN32  another signing.so to measure instead of the built ones
#   BENCH_V6_EXPECT (0)        for development only: the status the v6 row's check must answer
#                              (1 while a plug-in does not read v6 packages yet)
# A missed target prints FAIL and does not change the exit status; a broken run (a command that
# fails, a package that does not verify) stops the script with status 1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${BENCH_ROUNDS:-5}
big_mib=${BENCH_MIB:-512}
small_mib=${BENCH_SMALL_MIB:-64}
cache=${BENCH_CACHE:-$root/bench/cache}

timer=$root/build/bench/bench_timer
driver64=$root/build/bench/rpm_verify_bench
plugin64=${BENCH_PLUGIN64:-$root/build/trov_stuff/signing.so}
driver32=$root/build32/bench/rpm_verify_bench
plugin32=${BENCH_PLUGIN32:-$root/build32/trov_stuff/signing.so}

# Targets.
max_ratio_md5=1.10
max_ratio_floor=0.75
max_ratio_rpmkeys=0.50
max_ratio_32bit=1.2
max_rss_kib=16384
# "Does not grow with the package": the two peaks differ by less than this.
max_rss_growth_kib=1024

die() { echo "run.sh: $*" >&2; exit 1; }

[ -x "$timer" ] || die "$timer is missing: run make build first"
"$root/bench/make-package.sh" "$cache" "$small_mib" "$big_mib"
key=$cache/bench-key.asc
big=$cache/bench-${big_mib}mib.rpm
small=$cache/bench-${small_mib}mib.rpm

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one measured command: label, then the command. Its output goes to a log that is shown when
# it fails.
measure() {
  local label=$1
  shift
  if ! "$timer" "$work/$label.times" "$@" > "$work/last.log" 2>&1; then
    cat "$work/last.log" >&2
    die "broken run: $label: $*"
  fi
}

# A column of a contender's measurements: 1 wall seconds, 2 peak KiB, 4 CPU seconds.
column() { awk -v c="$2" '{ print $c }' "$work/$1.times"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g | head -n 1; }
maximum() { sort -g | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# PASS when value <= limit.
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l) ? "PASS" : "FAIL" }'; }

# A driver can be measured when its plug-in exists and exports rpm_verify.
usable() {
  local driver=$1 plugin=$2 status=0
  [ -x "$driver" ] && [ -f "$plugin" ] || return 1
  "$driver" "$plugin" "$small" "$key" > "$work/probe.log" 2>&1 || status=$?
  case $status in
    0) return 0 ;;
    2) echo "note: $(tail -n 1 "$work/probe.log")"; return 1 ;;
    *) cat "$work/probe.log" >&2; die "$plugin does not verify $small" ;;
  esac
}
have64=0; have32=0
usable "$driver64" "$plugin64" && have64=1
usable "$driver32" "$plugin32" && have32=1
[ $have64 = 1 ] || echo "note: rpm_verify of the x86-64 build is not available; its rounds are skipped"
[ $have32 = 1 ] || echo "note: rpm_verify of the 32-bit build is not available; its rounds are skipped"

rpmdb=$work/rpmdb
mkdir -p "$rpmdb"
rpmkeys --dbpath "$rpmdb" --import "$key"
rpmkeys --dbpath "$rpmdb" --checksig "$big" > "$work/rpmkeys.log" 2>&1 || { cat "$work/rpmkeys.log" >&2; die "rpmkeys does not verify $big"; }

echo "package: $big ($(stat -c %s "$big") bytes), $rounds rounds, $(nproc) cores, load $(cut -d ' ' -f 1-3 /proc/loadavg)"
cat "$big" "$small" > /dev/null

for round in $(seq "$rounds"); do
  echo "round $round of $rounds"
  if [ $have64 = 1 ]; then measure verify64 "$driver64" "$plugin64" "$big" "$key"; fi
  measure md5 openssl dgst -md5 "$big"
  measure sha1 openssl dgst -sha1 "$big"
  measure rpmkeys rpmkeys --dbpath "$rpmdb" --checksig "$big"
  if [ $have32 = 1 ]; then measure verify32 "$driver32" "$plugin32" "$big" "$key"; fi
  # The memory comparison: the same check on the small package.
  if [ $have64 = 1 ]; then measure small64 "$driver64" "$plugin64" "$small" "$key"; fi
  if [ $have32 = 1 ]; then measure small32 "$driver32" "$plugin32" "$small" "$key"; fi
done

# The floor of a round is its two openssl passes together.
paste -d ' ' "$work/md5.times" "$work/sha1.times" \
  | awk '{ print $1 + $5, ($2 > $6 ? $2 : $6), 0, $4 + $8 }' > "$work/floor.times"

contenders=()
if [ $have64 = 1 ]; then contenders+=("verify64:1. rpm_verify, x86-64"); fi
if [ $have32 = 1 ]; then contenders+=("verify32:1. rpm_verify, 32-bit"); fi
contenders+=("floor:2. openssl md5 + sha1 (two passes)" "md5:   openssl dgst -md5" "sha1:   openssl dgst -sha1"
             "rpmkeys:3. rpmkeys --checksig")
echo
printf '  %-34s %7s %7s %7s %7s\n' "seconds over $rounds rounds" "wall:" "" "" "CPU:"
printf '  %-34s %7s %7s %7s %7s\n' "" "median" "min" "max" "median"
for contender in "${contenders[@]}"; do
  name=${contender%%:*}
  printf '  %-34s %7.3f %7.3f %7.3f %7.3f\n' "${contender#*:}" "$(column "$name" 1 | median)" \
    "$(column "$name" 1 | minimum)" "$(column "$name" 1 | maximum)" "$(column "$name" 4 | median)"
done

# Prints one target line: what, value, comparison shown, limit, verdict limit.
target() { printf '  %-44s %8s  (%s %s)  %s\n' "$1" "$2" "$3" "$4" "$(verdict "$2" "$5")"; }
if [ $have64 = 1 ]; then
  wall() { column "$1" 1 | median; }
  cpu() { column "$1" 4 | median; }
  r1md5=$(ratio "$(wall verify64)" "$(wall md5)")
  r12=$(ratio "$(wall verify64)" "$(wall floor)")
  r13=$(ratio "$(wall verify64)" "$(wall rpmkeys)")
  rss_big=$(column verify64 2 | maximum)
  rss_small=$(column small64 2 | maximum)
  growth=$(( rss_big - rss_small ))
  echo
  echo "targets (wall medians; peak RSS is the largest of the rounds):"
  target "rpm_verify / openssl dgst -md5 (one pass)" "$r1md5" "<=" "$max_ratio_md5" "$max_ratio_md5"
  target "rpm_verify / openssl two passes" "$r12" "<=" "$max_ratio_floor" "$max_ratio_floor"
  target "rpm_verify / rpmkeys --checksig" "$r13" "<=" "$max_ratio_rpmkeys" "$max_ratio_rpmkeys"
  target "peak RSS, ${small_mib} MiB package (KiB)" "$rss_small" "<=" "$max_rss_kib" "$max_rss_kib"
  target "peak RSS, ${big_mib} MiB package (KiB)" "$rss_big" "<=" "$max_rss_kib" "$max_rss_kib"
  target "peak RSS growth, ${small_mib} to ${big_mib} MiB (KiB)" "$growth" "<" "$max_rss_growth_kib" \
    "$(( max_rss_growth_kib - 1 ))"
  if [ $have32 = 1 ]; then
    r32=$(ratio "$(wall verify32)" "$(wall verify64)")
    target "rpm_verify 32-bit / x86-64" "$r32" "<=" "$max_ratio_32bit" "$max_ratio_32bit"
  fi
  echo
  echo "the same ratios on CPU time (less sensitive to other load on the machine):"
  printf '  %-44s %8s\n' "rpm_verify / openssl two passes" "$(ratio "$(cpu verify64)" "$(cpu floor)")"
  printf '  %-44s %8s\n' "rpm_verify / rpmkeys --checksig" "$(ratio "$(cpu verify64)" "$(cpu rpmkeys)")"
  if [ $have32 = 1 ]; then
    printf '  %-44s %8s\n' "rpm_verify 32-bit / x86-64" "$(ratio "$(cpu verify32)" "$(cpu verify64)")"
    echo
    printf '  %-44s %8s\n' "peak RSS 32-bit, ${small_mib} MiB package (KiB)" "$(column small32 2 | maximum)"
    printf '  %-44s %8s\n' "peak RSS 32-bit, ${big_mib} MiB package (KiB)" "$(column verify32 2 | maximum)"
  fi
fi

# ---------------------------------------------------------------------------------------------
# Modern policy: a package signed with rpmsign's defaults (SHA-256, header-only; the payload
# covered by the main header's payload digest) through rpm_verify_policy, against rpmkeys on the
# same package, alternating round by round. Every digest the package carries (SHA-1 and SHA-256
# header, MD5, SHA-256 payload) comes from one read of the file.
max_ratio_modern_rpmkeys=0.9
modern_row() {
  [ $have64 = 1 ] || { echo "note: the modern row needs the x86-64 build"; return 0; }
  "$root/bench/make-modern-package.sh" "$cache" "$big_mib"
  local modern=$cache/bench-modern-${big_mib}mib.rpm modern_key=$cache/bench-modern-key.asc
  local db=$work/rpmdb-modern
  mkdir -p "$db"
  rpmkeys --dbpath "$db" --import "$modern_key"
  rpmkeys --dbpath "$db" --checksig "$modern" > "$work/rpmkeys-modern.log" 2>&1 \
    || { cat "$work/rpmkeys-modern.log" >&2; die "rpmkeys does not verify $modern"; }
  cat "$modern" > /dev/null
  for round in $(seq "$rounds"); do
    measure modern64 "$driver64" -p modern "$plugin64" "$modern" "$modern_key"
    measure rpmkeys-modern rpmkeys --dbpath "$db" --checksig "$modern"
  done
  local r rss
  r=$(ratio "$(column modern64 1 | median)" "$(column rpmkeys-modern 1 | median)")
  rss=$(column modern64 2 | maximum)
  echo
  echo "modern policy: $modern ($(stat -c %s "$modern") bytes), $rounds rounds"
  printf '  %-34s %7s %7s\n' "seconds (median)" "wall" "CPU"
  printf '  %-34s %7.3f %7.3f\n' "rpm_verify_policy modern, x86-64" "$(column modern64 1 | median)" "$(column modern64 4 | median)"
  printf '  %-34s %7.3f %7.3f\n' "rpmkeys --checksig" "$(column rpmkeys-modern 1 | median)" "$(column rpmkeys-modern 4 | median)"
  target "modern rpm_verify_policy / rpmkeys" "$r" "<=" "$max_ratio_modern_rpmkeys" "$max_ratio_modern_rpmkeys"
  target "peak RSS, modern ${big_mib} MiB package (KiB)" "$rss" "<=" "$max_rss_kib" "$max_rss_kib"
  printf '  %-44s %8s\n' "the same ratio on CPU time" \
    "$(ratio "$(column modern64 4 | median)" "$(column rpmkeys-modern 4 | median)")"
}
modern_row

# ---------------------------------------------------------------------------------------------
# The v6 format: the same data in rpm 6's format (bench/make-v6-package.sh: a format 6 main header
# with the SHA-256, SHA-512 and SHA3-256 payload digests, a signature header of 273, 278, 279 and
# 999, one GnuPG version 4 Ed25519 signature in 278) through rpm_verify_policy with the modern
# policy, on each build, against one `openssl dgst -sha3-256` pass over the file (the slowest of
# the three digests), alternating round by round. The ratio's target is for the x86-64 build (the
# openssl pass is x86-64 too); the memory target holds for both.
#   BENCH_V6_EXPECT (0)   for development only: the status the check must answer; a plug-in that
#                         does not read v6 packages yet answers 1 ("is not signed.")
max_ratio_v6_sha3=1.10
v6_row() {
  [ $have64 = 1 ] || [ $have32 = 1 ] || { echo "note: the v6 row needs a build"; return 0; }
  "$root/bench/make-v6-package.sh" "$cache" "$big_mib"
  local v6=$cache/bench-v6-${big_mib}mib.rpm v6_key=$cache/bench-v6-key.asc
  local expect=${BENCH_V6_EXPECT:-0}
  # The driver exits with 0 when the check answered "signed", with 1 when it answered another status.
  local wanted_exit=$(( expect == 0 ? 0 : 1 ))
  # rpm 4.18 judges the digests it knows of a v6 package (273, 5092); it does not read 278.
  rpmkeys --dbpath "$rpmdb" --checksig --nosignature "$v6" > "$work/rpmkeys-v6.log" 2>&1 \
    || { cat "$work/rpmkeys-v6.log" >&2; die "rpmkeys finds a bad digest in $v6"; }
  local builds=() build driver plugin answer status
  if [ $have64 = 1 ]; then builds+=("v6-64:$driver64:$plugin64"); fi
  if [ $have32 = 1 ]; then builds+=("v6-32:$driver32:$plugin32"); fi
  for build in "${builds[@]}"; do
    IFS=: read -r _ driver plugin <<< "$build"
    answer=$("$driver" -p modern "$plugin" "$v6" "$v6_key" 2>&1 | sed -n 's/^run 1: [0-9.]* s, //p') || true
    status=$(sed -n 's/^status \([0-9]*\):.*/\1/p' <<< "$answer")
    [ "$status" = "$expect" ] || die "$plugin answers for $v6 under the modern policy: ${answer:-nothing}; expected status $expect"
    [ "$expect" = 0 ] || echo "note: BENCH_V6_EXPECT=$expect: $plugin answers $answer"
  done
  cat "$v6" > /dev/null
  local round label
  for round in $(seq "$rounds"); do
    echo "v6 round $round of $rounds"
    for build in "${builds[@]}"; do
      IFS=: read -r label driver plugin <<< "$build"
      local code=0
      "$timer" "$work/$label.times" "$driver" -p modern "$plugin" "$v6" "$v6_key" > "$work/last.log" 2>&1 || code=$?
      [ $code = "$wanted_exit" ] || { cat "$work/last.log" >&2; die "broken run: $label: $driver exits with $code"; }
    done
    measure sha3 openssl dgst -sha3-256 "$v6"
  done
  echo
  echo "v6 format: $v6 ($(stat -c %s "$v6") bytes), $rounds rounds"
  printf '  %-34s %7s %7s\n' "seconds (median)" "wall" "CPU"
  if [ $have64 = 1 ]; then
    printf '  %-34s %7.3f %7.3f\n' "rpm_verify_policy modern, x86-64" "$(column v6-64 1 | median)" "$(column v6-64 4 | median)"
  fi
  if [ $have32 = 1 ]; then
    printf '  %-34s %7.3f %7.3f\n' "rpm_verify_policy modern, 32-bit" "$(column v6-32 1 | median)" "$(column v6-32 4 | median)"
  fi
  printf '  %-34s %7.3f %7.3f\n' "openssl dgst -sha3-256" "$(column sha3 1 | median)" "$(column sha3 4 | median)"
  if [ $have64 = 1 ]; then
    target "v6 modern rpm_verify_policy / openssl dgst -sha3-256" \
      "$(ratio "$(column v6-64 1 | median)" "$(column sha3 1 | median)")" "<=" "$max_ratio_v6_sha3" "$max_ratio_v6_sha3"
    target "peak RSS, v6 ${big_mib} MiB package (KiB)" "$(column v6-64 2 | maximum)" "<=" "$max_rss_kib" "$max_rss_kib"
    printf '  %-44s %8s\n' "the same ratio on CPU time" \
      "$(ratio "$(column v6-64 4 | median)" "$(column sha3 4 | median)")"
  fi
  if [ $have32 = 1 ]; then
    printf '  %-44s %8s\n' "v6 32-bit / openssl dgst -sha3-256" \
      "$(ratio "$(column v6-32 1 | median)" "$(column sha3 1 | median)")"
    target "peak RSS 32-bit, v6 ${big_mib} MiB package (KiB)" "$(column v6-32 2 | maximum)" "<=" "$max_rss_kib" \
      "$max_rss_kib"
  fi
}
v6_row

# ---------------------------------------------------------------------------------------------
# Sessions: signing-host check of a session of many packages with the packages on the pool
# (SIGNING_THREADS unset: the online processors, up to 8) and one after the other
# (SIGNING_THREADS=1), alternating round by round; the big session also against one
# rpmkeys --checksig over all its packages. Built once by bench/make-session.sh.
#   BENCH_SESSION_SMALL (1000)  packages of about 20 KB in the small session
#   BENCH_SESSION_BIG (64)      packages of 16 MiB in the big session
min_session_speedup_share=0.7   # of min(pool, cores)
max_ratio_session_rpmkeys=0.15
max_ratio_small_session=1.0
session_rows() {
  local host=$root/build/signing-host
  [ -x "$host" ] || { echo "note: the session rows need build/signing-host"; return 0; }
  local small_count=${BENCH_SESSION_SMALL:-1000} big_count=${BENCH_SESSION_BIG:-64}
  # 14 KiB of data make a package file of about 20 KB.
  "$root/bench/make-session.sh" "$cache" "$small_count" 14k
  "$root/bench/make-session.sh" "$cache" "$big_count" 16
  local small_folder=$cache/session-${small_count}x14kib big_folder=$cache/session-${big_count}x16mib
  cat "$small_folder"/*.rpm "$big_folder"/*.rpm > /dev/null
  rpmkeys --dbpath "$rpmdb" --checksig "$big_folder"/*.rpm > "$work/rpmkeys-session.log" 2>&1 \
    || { cat "$work/rpmkeys-session.log" >&2; die "rpmkeys does not verify the packages of $big_folder"; }

  local round
  for round in $(seq "$rounds"); do
    echo "session round $round of $rounds"
    measure session-small-pool env -u SIGNING_THREADS "$host" check "$small_folder/session.json"
    measure session-small-one env SIGNING_THREADS=1 "$host" check "$small_folder/session.json"
    measure session-big-pool env -u SIGNING_THREADS "$host" check "$big_folder/session.json"
    measure session-big-one env SIGNING_THREADS=1 "$host" check "$big_folder/session.json"
    measure session-rpmkeys rpmkeys --dbpath "$rpmdb" --checksig "$big_folder"/*.rpm
  done

  local cores pool
  cores=$(nproc)
  pool=$(( cores < 8 ? cores : 8 ))
  local wanted speedup
  wanted=$(awk -v s="$min_session_speedup_share" -v p="$pool" -v c="$cores" 'BEGIN { printf "%.2f", s * (p < c ? p : c) }')
  speedup=$(ratio "$(column session-big-one 1 | median)" "$(column session-big-pool 1 | median)")
  echo
  echo "sessions: $small_count packages of $(stat -c %s "$small_folder/p0001.rpm") bytes, $big_count of" \
    "$(stat -c %s "$big_folder/p0001.rpm") bytes; pool $pool on $cores cores, $rounds rounds"
  printf '  %-44s %7s %7s\n' "seconds (median)" "wall" "CPU"
  local contender
  for contender in "session-small-pool:small session, pool" "session-small-one:small session, SIGNING_THREADS=1" \
                   "session-big-pool:big session, pool" "session-big-one:big session, SIGNING_THREADS=1" \
                   "session-rpmkeys:rpmkeys --checksig, big session's packages"; do
    printf '  %-44s %7.3f %7.3f\n' "${contender#*:}" "$(column "${contender%%:*}" 1 | median)" \
      "$(column "${contender%%:*}" 4 | median)"
  done
  target "small session: pool / SIGNING_THREADS=1" \
    "$(ratio "$(column session-small-pool 1 | median)" "$(column session-small-one 1 | median)")" \
    "<=" "$max_ratio_small_session" "$max_ratio_small_session"
  # A speed-up is good when large: the verdict compares the wanted value with it.
  printf '  %-44s %8s  (%s %s)  %s\n' "big session: SIGNING_THREADS=1 / pool" "$speedup" ">=" "$wanted" \
    "$(verdict "$wanted" "$speedup")"
  target "big session: pool / rpmkeys --checksig" \
    "$(ratio "$(column session-big-pool 1 | median)" "$(column session-rpmkeys 1 | median)")" \
    "<=" "$max_ratio_session_rpmkeys" "$max_ratio_session_rpmkeys"
  local rss_limit=$(( max_rss_kib + 1024 * pool ))
  target "peak RSS, big session on the pool (KiB)" "$(column session-big-pool 2 | maximum)" "<=" "$rss_limit" \
    "$rss_limit"
}
session_rows

# ---------------------------------------------------------------------------------------------
# A long session of small packages, where reading and parsing the key for every package would
# weigh: the check reads and parses the key once. BENCH_SESSION_LONG (10000) packages of about
# 20 KB checked with SIGNING_THREADS=1 and with the default pool, by the plug-in alone
# (bench/session_bench: the check and nothing else) and by signing-host check (which also explains
# every verdict afterwards, on the calling thread), against one rpmkeys --checksig over the same
# packages and against xargs -P 8 rpmkeys --checksig (the packages split evenly over the eight
# processes), alternating round by round.
#   BENCH_SESSION_LONG (10000)   packages in the long session
#   BENCH_HOST                   another signing-host to measure (with the plug-in next to it)
long_session_rows() {
  local host=${BENCH_HOST:-$root/build/signing-host} check_alone=$root/build/bench/session_bench
  [ -x "$host" ] && [ -x "$check_alone" ] || { echo "note: the long session rows need build/signing-host"; return 0; }
  local count=${BENCH_SESSION_LONG:-10000}
  "$root/bench/make-session.sh" "$cache" "$count" 14k
  local folder=$cache/session-${count}x14kib
  local per_process=$(( (count + 7) / 8 ))
  cat "$folder"/*.rpm > /dev/null
  rpmkeys --dbpath "$rpmdb" --checksig "$folder"/*.rpm > "$work/rpmkeys-long.log" 2>&1 \
    || { cat "$work/rpmkeys-long.log" >&2; die "rpmkeys does not verify the packages of $folder"; }
  local round
  for round in $(seq "$rounds"); do
    echo "long session round $round of $rounds"
    measure long-alone-one env SIGNING_THREADS=1 "$check_alone" "$plugin64" "$folder/session.json"
    measure long-alone-pool env -u SIGNING_THREADS "$check_alone" "$plugin64" "$folder/session.json"
    measure long-one env SIGNING_THREADS=1 "$host" check "$folder/session.json"
    measure long-pool env -u SIGNING_THREADS "$host" check "$folder/session.json"
    measure long-rpmkeys rpmkeys --dbpath "$rpmdb" --checksig "$folder"/*.rpm
    measure long-xargs sh -c 'printf "%s\n" "$1"/*.rpm | xargs -P 8 -n "$2" rpmkeys --dbpath "$3" --checksig' \
      sh "$folder" "$per_process" "$rpmdb"
  done
  wall() { column "$1" 1 | median; }
  echo
  echo "long session: $count packages of $(stat -c %s "$folder/p0001.rpm") bytes, $(nproc) cores, $rounds rounds"
  printf '  %-44s %7s %7s\n' "seconds (median)" "wall" "CPU"
  local contender
  for contender in "long-alone-one:the check alone, SIGNING_THREADS=1" "long-alone-pool:the check alone, default pool" \
                   "long-one:signing-host check, SIGNING_THREADS=1" "long-pool:signing-host check, default pool" \
                   "long-rpmkeys:rpmkeys --checksig, one process" "long-xargs:xargs -P 8 rpmkeys --checksig"; do
    printf '  %-44s %7.3f %7.3f\n' "${contender#*:}" "$(wall "${contender%%:*}")" "$(column "${contender%%:*}" 4 | median)"
  done
  echo "  ratios of wall medians:"
  local row
  for row in "long-alone-one:long-rpmkeys:check alone, SIGNING_THREADS=1 / rpmkeys" \
             "long-alone-pool:long-rpmkeys:check alone, default pool / rpmkeys" \
             "long-alone-one:long-xargs:check alone, SIGNING_THREADS=1 / xargs -P 8" \
             "long-alone-pool:long-xargs:check alone, default pool / xargs -P 8" \
             "long-one:long-rpmkeys:signing-host, SIGNING_THREADS=1 / rpmkeys" \
             "long-pool:long-rpmkeys:signing-host, default pool / rpmkeys" \
             "long-one:long-xargs:signing-host, SIGNING_THREADS=1 / xargs -P 8" \
             "long-pool:long-xargs:signing-host, default pool / xargs -P 8"; do
    local a=${row%%:*} rest=${row#*:}
    local b=${rest%%:*}
    printf '  %-52s %8s\n' "${rest#*:}" "$(ratio "$(wall "$a")" "$(wall "$b")")"
  done
}
long_session_rows

echo
echo "rpmkeys checked:"
sed 's/^/  /' "$work/rpmkeys.log"

for build in build build32; do
  bench=$root/$build/bench/digest_bench
  if [ -x "$bench" ]; then
    echo
    echo "digest_bench ($build):"
    "$bench" --benchmark_min_time=0.2
  fi
done
