#!/bin/bash
# The Debian packages that make package left in dist/, unpacked into a scratch root (dpkg -x) as
# apt would install them: their files where the installer, signing-host, the compiler and python3
# look, their dependencies from the libraries they link, the installed signing-host verifying the
# installed example packages with the installed plug-in from another folder, a C program built
# with the installed headers and pkg-config file against libsigning, the Python module verifying a
# package, the 32-bit plug-in answering a 32-bit program, and the installed manual page matching
# the installed signing-host's help. Usage: check-packages.sh (from the top of the tree, after
# make package).
set -eu
root=$(pwd)
dist=$root/dist
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version%-*}
host_deb=$dist/signing-host_${version}_amd64.deb
plugin64=$dist/signing-plugin_${version}_amd64.deb
plugin32=$dist/signing-plugin_${version}_i386.deb
library=$dist/libsigning1_${version}_amd64.deb
dev=$dist/libsigning-dev_${version}_amd64.deb
python=$dist/python3-signing_${version}_all.deb
debs=("$host_deb" "$plugin64" "$plugin32" "$library" "$dev" "$python")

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

for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "check-packages: no $deb; run make package first" >&2; exit 1; }
done

# What each package holds, apart from the folders and the documentation that debhelper adds.
contents() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' |
    grep -v '^./usr/share/doc/[^/]*/\(changelog\|copyright\)' | sed 's/ ->.*//' | sort
}
expect_contents() {
  diff <(contents "$1") <(printf '%s\n' "${@:2}" | sort)
}
# debhelper compresses the documents over 4 KiB.
docs=()
for doc in docs/*.md; do
  if [ "$(stat -c %s "$doc")" -gt 4096 ]; then docs+=("./usr/share/doc/signing/$doc.gz"); else docs+=("./usr/share/doc/signing/$doc"); fi
done
examples=./usr/share/doc/signing/examples
# The examples the tree holds: git's list where the tree is a clone, else the files themselves (a
# tree copied without its .git, as into the Debian 13 root).
example_files() { git ls-files examples 2>/dev/null || find examples -type f | sort; }
check "signing-host holds signing-host, its manual page and completion, the README, docs/ and the examples" \
  expect_contents "$host_deb" ./usr/bin/signing-host ./usr/share/doc/signing/README.md.gz \
  ./usr/share/man/man1/signing-host.1.gz ./usr/share/bash-completion/completions/signing-host "${docs[@]}" \
  $(cd "$root" && example_files | sed "s|^examples|$examples|")
check "signing-plugin (amd64) holds the x86-64 plug-in" \
  expect_contents "$plugin64" ./usr/lib/signing/trov_stuff/signing.so ./usr/share/lintian/overrides/signing-plugin
check "signing-plugin (i386) holds the 32-bit plug-in in its multiarch folder" \
  expect_contents "$plugin32" ./usr/lib/i386-linux-gnu/signing/trov_stuff/signing.so \
  ./usr/share/lintian/overrides/signing-plugin
check "libsigning1 holds libsigning.so.1" \
  expect_contents "$library" ./usr/lib/x86_64-linux-gnu/libsigning.so.1 ./usr/lib/x86_64-linux-gnu/libsigning.so.$upstream.0
check "libsigning-dev holds the headers, signing.pc and the link libsigning.so" \
  expect_contents "$dev" ./usr/include/signing/rpmutil.h ./usr/include/signing/signing.h \
  ./usr/lib/x86_64-linux-gnu/libsigning.so ./usr/lib/x86_64-linux-gnu/pkgconfig/signing.pc
check "python3-signing holds the module" \
  expect_contents "$python" ./usr/lib/python3/dist-packages/signing/__init__.py
field() { dpkg-deb -f "$1" "$2"; }
for deb in "$plugin64" "$plugin32" "$library" "$dev"; do
  check "$(basename "$deb") is Multi-Arch: same" test "$(field "$deb" Multi-Arch)" = same
done
soname() {
  dpkg-deb --fsys-tarfile "$library" | tar -xOf - "./usr/lib/x86_64-linux-gnu/libsigning.so.$upstream.0" > "$scratch/libsigning.so" &&
    test "$(objdump -p "$scratch/libsigning.so" | awk '/SONAME/ {print $2}')" = libsigning.so.1
}
check "libsigning1 is named for its SONAME, libsigning.so.1" soname
check "libsigning1 has a shlibs file for the programs that link it" \
  bash -c "dpkg-deb --ctrl-tarfile '$library' | tar -xOf - ./shlibs | grep -q '^libsigning 1 libsigning1'"
# dpkg-shlibdeps derives these from the ELF files; a hand-written list would lack the versions.
# OpenSSL: the post-quantum signatures need 3.5, which dpkg-shlibdeps cannot see (the code fetches
# the algorithms by name), so a build that found 3.5 or later asks for it (debian/rules); a build
# with 3.0 asks for what dpkg-shlibdeps gives.
if dpkg --compare-versions "$(pkg-config --modversion libcrypto)" ge 3.5; then libssl_bound='3\.5\.0'; else libssl_bound='3\.0\.0'; fi
for deb in "$host_deb" "$plugin64" "$plugin32" "$library"; do
  check "$(basename "$deb") depends on the libraries it links, OpenSSL (>= ${libssl_bound//\\/})" \
    grep -Eq '(^|, )libc6 \(>= [0-9.]+\), libgcc-s1 \(>= [0-9.]+\), libssl3(t64)? \(>= '"$libssl_bound"'\), libstdc\+\+6 \(>= [0-9]+\)$' \
    <(field "$deb" Depends)
done
check "signing-host depends on its own plug-in" \
  grep -q "^signing-plugin (= $version)" <(field "$host_deb" Depends)
check "libsigning-dev and python3-signing depend on libsigning1" \
  bash -c "dpkg-deb -f '$dev' Depends | grep -q 'libsigning1 (= $version)' &&
    dpkg-deb -f '$python' Depends | grep -q 'libsigning1 (>= $version)'"

# Installed side by side, as the two architectures' packages are.
install=$scratch/root
for deb in "${debs[@]}"; do dpkg -x "$deb" "$install"; done
host=$install/usr/bin/signing-host
installed_examples=$install/usr/share/doc/signing/examples

check "the installed signing-host has the packages' version" test "$("$host" --version | head -n 1)" = "signing-host $upstream"
check "the installed signing-host --version names the installed plug-in and OpenSSL" \
  bash -c "'$host' --version | grep -qx 'plug-in: $install/usr/lib/signing/trov_stuff/signing.so (signing $upstream)' &&
           '$host' --version | grep -q '^OpenSSL 3'"
check "bash completes signing-host's commands with the installed completion" \
  bash -c "source '$install/usr/share/bash-completion/completions/signing-host' && COMP_WORDS=(signing-host ve) COMP_CWORD=1 &&
           _signing_host && [ \"\${COMPREPLY[*]}\" = verify ]"
[ ! -e "$install/usr/bin/trov_stuff" ] || { echo "check-packages: a plug-in beside signing-host"; exit 1; }
# From a folder of its own, with the installed examples only.
mkdir "$scratch/elsewhere"
cd "$scratch/elsewhere"
verify() {
  local status=$1 package=$2 out
  out=$("$host" verify --json --key "$installed_examples/trusted-key.asc" "$installed_examples/packages/$package") && rc=0 || rc=$?
  echo "$out"
  [ "$rc" -eq "$([ "$status" -eq 0 ] && echo 0 || echo 1)" ] &&
    [ "$(python3 -c 'import json, sys; print(json.load(sys.stdin)["results"][0]["status"])' <<< "$out")" = "$status" ]
}
for case in hello-1.0-1.noarch.rpm:0 bulk-1.0-1.noarch.rpm:0 hello-tampered-1.0-1.noarch.rpm:3; do
  check "installed signing-host verify of the installed ${case%:*} with the installed plug-in: status ${case#*:}" \
    verify "${case#*:}" "${case%:*}"
done
check_session() {
  local out rc=0
  out=$("$host" check "$installed_examples/session.json") || rc=$?
  echo "$out"
  [ "$rc" -eq 1 ] && grep -q "2 of 4 components verified, 1 not available, 1 failed" <<< "$out"
}
check "installed signing-host check of the installed example session, from another folder" check_session

# Programs of their own against the installed headers and pkg-config file.
query() { PKG_CONFIG_SYSROOT_DIR=$install PKG_CONFIG_LIBDIR=$install/usr/lib/x86_64-linux-gnu/pkgconfig pkg-config "$@" signing; }
check "pkg-config --cflags signing names the installed header's folder" \
  test "$(query --cflags | xargs)" = "-I$install/usr/include/signing"
check "pkg-config --libs signing links the installed libsigning" \
  test "$(query --libs | xargs)" = "-L$install/usr/lib/x86_64-linux-gnu -lsigning"
check "pkg-config --variable=plugin signing names the installed plug-in" \
  test "$(query --variable=plugin)" = "$install/usr/lib/signing/trov_stuff/signing.so"
run_installed() { LD_LIBRARY_PATH=$install/usr/lib/x86_64-linux-gnu PYTHONPATH=$install/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 "$@"; }
c_example() {
  local out
  # shellcheck disable=SC2046  # the flags are words
  gcc -Wall -Werror $(query --cflags) "$installed_examples/verify.c" $(query --libs) -o "$scratch/verify" &&
    out=$(run_installed "$scratch/verify" "$installed_examples/packages/hello-1.0-1.noarch.rpm" "$installed_examples/trusted-key.asc") &&
    echo "$out" && grep -q ": signed, signed by key ID 0xAE086F74E2D99050" <<< "$out" &&
    ! run_installed "$scratch/verify" "$installed_examples/packages/hello-tampered-1.0-1.noarch.rpm" "$installed_examples/trusted-key.asc"
}
check "the installed C example builds with pkg-config --cflags --libs signing and verifies" c_example
python_module() {
  local out
  out=$(run_installed python3 -c 'import signing, sys
r = signing.verify(sys.argv[1], sys.argv[2])
print(r.status, r.status_name, r.signer_key_id, r.policy, signing.version(), signing.verifies_post_quantum())' \
    "$installed_examples/packages/hello-1.0-1.noarch.rpm" "$installed_examples/trusted-key.asc") &&
    echo "$out" && grep -Eqx "0 signed 0xAE086F74E2D99050 modern $upstream (True|False)" <<< "$out"
}
check "python3 -c 'import signing' verifies with the installed module and library" python_module
python_example() {
  local package=$installed_examples/packages/hello-1.0-1.noarch.rpm key=$installed_examples/trusted-key.asc
  test "$(run_installed python3 "$installed_examples/verify.py" "$package" "$key")" = "$(run_installed "$scratch/verify" "$package" "$key")"
}
check "the installed Python example prints what the C one prints" python_example
cd "$root"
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
