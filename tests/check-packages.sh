#!/bin/bash
# The Debian packages that make package left in dist/, unpacked into a scratch root (dpkg -x) as
# apt would install them: their files where the installer and signing-host look, their
# dependencies from the libraries they link, the installed signing-host verifying the example
# packages with the installed plug-in, the 32-bit plug-in answering a 32-bit program built with
# the installed header and pkg-config file, and the installed manual page matching the installed
# signing-host's help. Usage: check-packages.sh (from the top of the tree, after make package).
set -eu
root=$(pwd)
dist=$root/dist
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version%-*}
signing=$dist/signing_${version}_amd64.deb
plugin32=$dist/signing-plugin_${version}_i386.deb

scratch=$(mktemp -d "${TMPDIR:-/tmp}/check-packages-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@" > "$scratch/out" 2>&1; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    sed 's/^/    /' "$scratch/out"
  fi
}

for deb in "$signing" "$plugin32"; do
  [ -f "$deb" ] || { echo "check-packages: no $deb; run make package first" >&2; exit 1; }
done

# What each package holds, apart from the folders and the documentation that debhelper adds.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | grep -v '^./usr/share/doc/.*/\(changelog\|copyright\)' | sort; }
expect_contents() {
  diff <(contents "$1") <(printf '%s\n' "${@:2}" | sort)
}
# debhelper compresses the documents over 4 KiB.
docs=()
for doc in docs/*.md; do
  if [ "$(stat -c %s "$doc")" -gt 4096 ]; then docs+=("./usr/share/doc/signing/$doc.gz"); else docs+=("./usr/share/doc/signing/$doc"); fi
done
check "signing holds the x86-64 plug-in, signing-host, its manual page and completion, the header, signing.pc and docs/" \
  expect_contents "$signing" ./usr/bin/signing-host ./usr/lib/signing/trov_stuff/signing.so \
  ./usr/include/signing/rpmutil.h ./usr/lib/x86_64-linux-gnu/pkgconfig/signing.pc \
  ./usr/share/doc/signing/README.md.gz ./usr/share/man/man1/signing-host.1.gz ./usr/share/lintian/overrides/signing \
  ./usr/share/bash-completion/completions/signing-host "${docs[@]}"
check "signing-plugin holds the 32-bit plug-in in its multiarch folder" \
  expect_contents "$plugin32" ./usr/lib/i386-linux-gnu/signing/trov_stuff/signing.so \
  ./usr/share/lintian/overrides/signing-plugin
field() { dpkg-deb -f "$1" "$2"; }
check "signing-plugin is Multi-Arch: same, for i386" \
  test "$(field "$plugin32" Multi-Arch) $(field "$plugin32" Architecture)" = "same i386"
# dpkg-shlibdeps derives these from the ELF files; a hand-written list would lack the versions.
for deb in "$signing" "$plugin32"; do
  check "$(basename "$deb") depends on the libraries it links" \
    grep -Eq '^libc6 \(>= [0-9.]+\), libgcc-s1 \(>= [0-9.]+\), libssl3(t64)? \(>= 3[0-9.]*\), libstdc\+\+6 \(>= [0-9]+\)$' \
    <(field "$deb" Depends)
done

# Installed side by side, as the two architectures' packages are.
install=$scratch/root
dpkg -x "$signing" "$install"
dpkg -x "$plugin32" "$install"
host=$install/usr/bin/signing-host

check "the installed signing-host has the packages' version" test "$("$host" --version | head -n 1)" = "signing-host $upstream"
check "the installed signing-host --version names the installed plug-in and OpenSSL" \
  bash -c "'$host' --version | grep -qx 'plug-in: $install/usr/lib/signing/trov_stuff/signing.so (signing $upstream)' &&
           '$host' --version | grep -q '^OpenSSL 3'"
check "bash completes signing-host's commands with the installed completion" \
  bash -c "source '$install/usr/share/bash-completion/completions/signing-host' && COMP_WORDS=(signing-host ve) COMP_CWORD=1 &&
           _signing_host && [ \"\${COMPREPLY[*]}\" = verify ]"
[ ! -e "$install/usr/bin/trov_stuff" ] || { echo "check-packages: a plug-in beside signing-host"; exit 1; }
verify() {
  local status=$1 package=$2 out
  out=$("$host" verify --json --key examples/trusted-key.asc "examples/packages/$package") && rc=0 || rc=$?
  echo "$out"
  [ "$rc" -eq "$([ "$status" -eq 0 ] && echo 0 || echo 1)" ] &&
    [ "$(python3 -c 'import json, sys; print(json.load(sys.stdin)["results"][0]["status"])' <<< "$out")" = "$status" ]
}
for case in hello-1.0-1.noarch.rpm:0 bulk-1.0-1.noarch.rpm:0 hello-tampered-1.0-1.noarch.rpm:3; do
  check "installed signing-host verify ${case%:*} with the installed plug-in: status ${case#*:}" \
    verify "${case#*:}" "${case%:*}"
done
check_session() {
  local out rc=0
  out=$("$host" check examples/session.json) || rc=$?
  echo "$out"
  [ "$rc" -eq 1 ] && grep -q "2 of 4 components verified, 1 not available, 1 failed" <<< "$out"
}
check "installed signing-host check of the example session fails on the tampered package" check_session

# A program of its own against the installed header and pkg-config file, built for each plug-in.
query() { PKG_CONFIG_SYSROOT_DIR=$install PKG_CONFIG_LIBDIR=$install/usr/lib/x86_64-linux-gnu/pkgconfig pkg-config "$@" signing; }
check "pkg-config --cflags signing names the installed header's folder" \
  test "$(query --cflags | xargs)" = "-I$install/usr/include/signing"
check "pkg-config --variable=plugin signing names the installed plug-in" \
  test "$(query --variable=plugin)" = "$install/usr/lib/signing/trov_stuff/signing.so"
driver() {
  local bits=$1 plugin=$2
  # shellcheck disable=SC2046  # the flags are words
  gcc -m"$bits" -Wall -Werror $(query --cflags) tests/rpm_verify_driver.c -o "$scratch/driver$bits" &&
    "$scratch/driver$bits" "$plugin" examples/packages/hello-1.0-1.noarch.rpm examples/trusted-key.asc 0 &&
    ! "$scratch/driver$bits" "$plugin" examples/packages/hello-tampered-1.0-1.noarch.rpm examples/trusted-key.asc 0
}
check "a 64-bit program built with pkg-config calls rpm_verify of the x86-64 plug-in" \
  driver 64 "$(query --variable=plugin)"
check "a 32-bit program built with pkg-config calls rpm_verify of the 32-bit plug-in" \
  driver 32 "$install/usr/lib/i386-linux-gnu/signing/trov_stuff/signing.so"

page=$install/usr/share/man/man1/signing-host.1.gz
check "man -l shows the installed page" bash -c "man -l -P cat '$page' | grep -q '^SYNOPSIS'"
check "the installed page matches the installed signing-host's help" \
  python3 tests/check-manual-page.py "$host" "$page" "$root"

echo "check-packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
