#!/bin/bash
# Builds, once, a session of many copies of one benchmark package (1,000 or 10,000 of them, say),
# for the session rows of make bench:
#   <cache>/session-<count>x<label>/p<NNNN>.rpm   copies of <cache>/bench-<label>.rpm (separate
#                                                 files, so each has its own page cache)
#   <cache>/session-<count>x<label>/session.json  a signing-host session checking all of them with
#                                                 <cache>/bench-key.asc
# Usage: make-session.sh <cache folder> <count> <MiB>|<KiB>k   (a session already built is kept)
set -euo pipefail

cache=${1:?usage: make-session.sh <cache folder> <count> <MiB>|<KiB>k}
count=${2:?usage: make-session.sh <cache folder> <count> <MiB>|<KiB>k}
size=${3:?usage: make-session.sh <cache folder> <count> <MiB>|<KiB>k}
case "$count" in ''|*[!0-9]*) echo "make-session.sh: bad count [$count]" >&2; exit 2 ;; esac
"$(dirname "$0")/make-package.sh" "$cache" "$size"
cache=$(cd "$cache" && pwd)
if [ "${size%k}" != "$size" ]; then label=${size%k}kib; else label=${size}mib; fi

folder=$cache/session-${count}x${label}
[ -s "$folder/session.json" ] && exit 0
echo "make-session.sh: building $folder ($count packages)"
rm -rf "$folder"
mkdir -p "$folder.tmp"
{
  printf '{"environment": {"signature": "%s"},\n "products": [{"components": [\n' "$cache/bench-key.asc"
  for i in $(seq -f '%04.0f' 1 "$count"); do
    cp "$cache/bench-${label}.rpm" "$folder.tmp/p$i.rpm"
    [ "$i" = 0001 ] || printf ',\n'
    printf '  {"name": "p%s", "package_dir": "", "package_file": "p%s.rpm"}' "$i" "$i"
  done
  printf '\n]}]}\n'
} > "$folder.tmp/session.json"
mv "$folder.tmp" "$folder"
