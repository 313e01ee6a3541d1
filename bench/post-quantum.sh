#!/bin/bash
# Post-quantum signatures, where OpenSSL verifies them (3.5 on; elsewhere each line says it is
# skipped):
# 1. A v6 package signed ML-DSA-87+Ed448 (tests/fixtures/pq/pq-31.rpm, made with
#    @noble/post-quantum): rpm_verify_policy under the modern policy with its key, and with a
#    stranger's key, whose signature is then ignored unverified; the difference is the signature
#    check alone. Against it: one `openssl pkeyutl -verify -rawin` of each half over the same v6
#    digest, and the check of a package signed with RSA 4096 (tests/fixtures/modern-rsa4096-sha512.rpm).
# 2. Hostile headers: 32 copies of the largest composite signature (ML-DSA-87+Ed448, 4741 octets)
#    and of the largest SLH-DSA one (SLH-DSA-SHAKE-256s, 29792 octets) in 278, every one genuine,
#    so that each costs its verification: PASS when the median is at most BENCH_MANY_LIMIT (0.25)
#    seconds and the peak at most BENCH_MANY_KIB (16384) KiB, as for the other hostile headers.
# Medians of BENCH_ROUNDS (5) runs, on each build. Called by `make bench`; a run that answers
# anything else than expected exits with 1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${BENCH_ROUNDS:-5}
limit=${BENCH_MANY_LIMIT:-0.25}
max_kib=${BENCH_MANY_KIB:-16384}
cache=${BENCH_CACHE:-$root/bench/cache}
fixtures=$root/tests/fixtures
pq=$fixtures/pq
timer=$root/build/bench/bench_timer
mkdir -p "$cache"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# check BUILD PACKAGE KEY EXPECTED: the median seconds of the build's rpm_verify_policy (modern),
# after checking that every run answered EXPECTED.
check() {
  local build=$1 package=$2 key=$3 expected=$4 out answers
  local driver=$root/$build/bench/rpm_verify_bench plugin=$root/$build/trov_stuff/signing.so
  out=$("$driver" -n "$rounds" -p modern "$plugin" "$package" "$key" 2>&1) || [ $? -eq 1 ] || {
    echo "$out" >&2; echo "post-quantum.sh: $build cannot check $package" >&2; exit 1; }
  answers=$(echo "$out" | awk '/^run /' | sed 's/^run [0-9]*: [0-9.]* s, status [0-9]*: //' | sort -u)
  if [ "$answers" != "$expected" ]; then
    echo "$out" >&2
    echo "post-quantum.sh: $build answers, for $package: $answers; expected: $expected" >&2
    exit 1
  fi
  echo "$out" | awk '/^run /{ print $3 }' | median
  echo "$out" | awk '/^peak resident memory/{ print $4 }' >&2
}

# The halves of pq-31.rpm's signature, the v6 digest they sign and the two public keys as DER, for
# openssl pkeyutl.
split_composite() {
  python3 - "$pq/pq-31.rpm" "$pq/pq-31.asc" "$cache" <<'EOF'
import base64, hashlib, struct, sys
package, key, out = sys.argv[1:]
data = open(package, 'rb').read()

def header(at):
    entries, size = struct.unpack('>II', data[at + 8:at + 16])
    return at + 16 + 16 * entries, entries, size

store, entries, size = header(96)
element = None
for i in range(entries):
    tag, kind, offset, count = struct.unpack('>IIII', data[96 + 16 + 16 * i:96 + 32 + 16 * i])
    if tag == 278:
        end = data.index(b'\0', store + offset)
        element = base64.b64decode(data[store + offset:end])
main_at = store + size + (-(store + size) % 8)
main_store, main_entries, main_size = header(main_at)
main = data[main_at:main_store + main_size]

def body_of(packet):
    n = packet[1]
    if n < 192: return packet[2:2 + n]
    if n < 224: return packet[3:3 + ((n - 192) << 8) + packet[2] + 192]
    return packet[6:6 + struct.unpack('>I', packet[2:6])[0]]

sig = body_of(element)
hashed = struct.unpack('>I', sig[4:8])[0]
head = sig[:8 + hashed]
at = 8 + hashed
at += 4 + struct.unpack('>I', sig[at:at + 4])[0] + 2
salt = sig[at + 1:at + 1 + sig[at]]
value = sig[at + 1 + sig[at]:]
digest = hashlib.sha512(salt + main + head + b'\x06\xff' + struct.pack('>I', len(head))).digest()
armored = open(key).read().split('\n\n')[1].split('\n-----END')[0]
keybody = body_of(base64.b64decode(''.join(l for l in armored.split('\n') if not l.startswith('='))))
material = keybody[10:10 + struct.unpack('>I', keybody[6:10])[0]]
open(out + '/pq-31.digest', 'wb').write(digest)
open(out + '/pq-31.ed448.sig', 'wb').write(value[:114])
open(out + '/pq-31.mldsa87.sig', 'wb').write(value[114:])
# SubjectPublicKeyInfo of Ed448 (1.3.101.113) and of ML-DSA-87 (2.16.840.1.101.3.4.3.19).
open(out + '/pq-31.ed448.der', 'wb').write(bytes.fromhex('3043300506032b6571033a00') + material[:57])
open(out + '/pq-31.mldsa87.der', 'wb').write(
    bytes.fromhex('30820a32300b060960864801650304031303820a2100') + material[57:])
EOF
}

# 32 copies of a package's one 278 signature, in 278.
thirty_two() {
  local from=$1 out=$2 packet=$cache/$(basename "$1" .rpm).packet
  python3 "$fixtures/v6/rpmhdr.py" extract "$from" 278 "$packet.b64"
  python3 -c 'import base64, sys; d = open(sys.argv[1], "rb").read(); open(sys.argv[2], "wb").write(base64.b64decode(d.split(b"\0")[0]))' \
    "$packet.b64" "$packet"
  python3 "$fixtures/v6/rpmhdr.py" amend "$out" "$from" "openpgp=$(printf "$packet%.0s," $(seq 32) | sed 's/,$//')"
}

verifies_pq() { "$root/$1/signing-host" --version | grep -q '^post-quantum signatures.*: verified'; }
signed() { echo "$1 is signed."; }

echo
echo "post-quantum signatures, modern policy, $rounds rounds:"
stranger=$pq/pq-30.asc
rsa_package=$fixtures/modern-rsa4096-sha512.rpm
for build in build build32; do
  [ -x "$root/$build/bench/rpm_verify_bench" ] || { echo "  $build: not built, skipped"; continue; }
  if ! verifies_pq "$build"; then
    echo "  $build: this OpenSSL verifies no ML-DSA or SLH-DSA ($(openssl version | cut -d' ' -f1-2)): skipped"
    continue
  fi
  own=$(check "$build" "$pq/pq-31.rpm" "$pq/pq-31.asc" "$(signed "$pq/pq-31.rpm")" 2>/dev/null)
  strange=$(check "$build" "$pq/pq-31.rpm" "$stranger" "$pq/pq-31.rpm has invalid signature." 2>/dev/null)
  rsa=$(check "$build" "$rsa_package" "$fixtures/rsa4096-key.asc" "$(signed "$rsa_package")" 2>/dev/null)
  printf '  %-58s %9.5f s\n' "ML-DSA-87+Ed448 package (pq-31.rpm), $build" "$own"
  printf '  %-58s %9.5f s\n' "the same with a stranger's key (no signature checked)" "$strange"
  printf '  %-58s %9.5f s\n' "so the signature check alone" "$(awk -v a="$own" -v b="$strange" 'BEGIN { print a - b }')"
  printf '  %-58s %9.5f s\n' "RSA 4096 package (modern-rsa4096-sha512.rpm), $build" "$rsa"
done
if openssl list -signature-algorithms 2>/dev/null | grep -qi 'ML-DSA-87'; then
  split_composite
  for half in ed448 mldsa87; do
    rm -f "$cache/pkeyutl.times"
    for _ in $(seq "$rounds"); do
      "$timer" "$cache/pkeyutl.times" openssl pkeyutl -verify -pubin -keyform DER -inkey "$cache/pq-31.$half.der" \
        -rawin -in "$cache/pq-31.digest" -sigfile "$cache/pq-31.$half.sig" > /dev/null
    done
    printf '  %-58s %9.5f s\n' "openssl pkeyutl -verify -rawin, the $half half" "$(awk '{ print $1 }' "$cache/pkeyutl.times" | median)"
  done
else
  echo "  openssl pkeyutl of each half: this OpenSSL has no ML-DSA: skipped"
fi

echo "hostile headers: 32 genuine post-quantum signatures in 278, $rounds rounds:"
for alg in 31 34; do
  many=$cache/pq-$alg-32-signatures.rpm
  thirty_two "$pq/pq-$alg.rpm" "$many"
  for build in build build32; do
    [ -x "$root/$build/bench/rpm_verify_bench" ] || { echo "  $build: not built, skipped"; continue; }
    if ! verifies_pq "$build"; then
      echo "  32 x algorithm $alg, $build: this OpenSSL verifies no post-quantum signature: skipped"
      continue
    fi
    seconds=$(check "$build" "$many" "$pq/pq-$alg.asc" "$(signed "$many")" 2> "$cache/peak")
    peak=$(cat "$cache/peak")
    verdict=$(awk -v v="$seconds" -v l="$limit" -v p="$peak" -v m="$max_kib" 'BEGIN { print (v <= l && p <= m) ? "PASS" : "FAIL" }')
    printf '  %-40s %9.5f s (<= %s) %7s KiB (<= %s)  %s\n' "32 x algorithm $alg ($(stat -c %s "$many") bytes), $build" \
      "$seconds" "$limit" "$peak" "$max_kib" "$verdict"
  done
done
