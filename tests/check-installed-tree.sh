#!/bin/bash
# cmake --install of a build into a scratch prefix: every file in its place, pkg-config naming the
# header, the library and the plug-in; the installed examples built and run against the installed
# libsigning (C with pkg-config, and Python where the library is one python3 can load), and the
# installed example session checked from another folder; then the tree moved to another folder,
# where the installed signing-host still finds the installed plug-in from its own location, and
# says where it looked once that is gone.
# Usage: check-installed-tree.sh CMAKE BUILD_DIR SOURCE_DIR PLUGIN_DIR C_COMPILER LIB_DIR PYTHON_DIR FLAGS
# (PLUGIN_DIR, LIB_DIR, PYTHON_DIR: the folders under the prefix that hold trov_stuff/signing.so,
# libsigning and the Python module; FLAGS: how a program of this build is compiled, -m32 or -m64
# and any sanitizer; python3 loads only a 64-bit library without one).
set -eu
cmake=$1 build=$2 root=$3 plugin_dir=$4 cc=$5 lib_dir=$6 python_dir=$7 program_flags=$8
python_loads=no
case $program_flags in *-m64*) case $program_flags in *-fsanitize*) ;; *) python_loads=yes ;; esac ;; esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/installed-tree-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-installed-tree: $*" >&2; exit 1; }

DESTDIR=$scratch/stage "$cmake" --install "$build" --prefix /opt/signing > "$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
tree=$scratch/stage/opt/signing
pc=$(find "$tree" -name signing.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no pkgconfig/signing.pc under the prefix"
examples=share/doc/signing/examples
for file in bin/signing-host "$plugin_dir/trov_stuff/signing.so" include/signing/rpmutil.h include/signing/signing.h \
    "$lib_dir/libsigning.so.1" "$lib_dir/libsigning.so" "$python_dir/signing/__init__.py" \
    share/doc/signing/README.md share/doc/signing/docs/installer.md share/doc/signing/docs/policies.md \
    share/doc/signing/docs/signing-packages.md share/doc/signing/docs/development.md share/doc/signing/docs/library.md \
    share/man/man1/signing-host.1 share/bash-completion/completions/signing-host \
    $examples/session.json $examples/trusted-key.asc $examples/packages/hello-1.0-1.noarch.rpm $examples/verify.c \
    $examples/verify.py; do
  [ -f "$tree/$file" ] || fail "no $file under the prefix"
done
[ "$(readlink "$tree/$lib_dir/libsigning.so")" = libsigning.so.1 ] || fail "libsigning.so does not link to libsigning.so.1"
[ -x "$tree/bin/signing-host" ] || fail "bin/signing-host is not executable"

# pkg-config as a program built against this prefix would call it (the sysroot stands for DESTDIR).
query() { PKG_CONFIG_SYSROOT_DIR=$scratch/stage PKG_CONFIG_LIBDIR=$(dirname "$pc") pkg-config "$@" signing; }
cflags=$(query --cflags)
cflags=${cflags% }
[ "$cflags" = "-I$tree/include/signing" ] || fail "pkg-config --cflags signing gives '$cflags'"
plugin=$(query --variable=plugin)
[ "$plugin" = "$tree/$plugin_dir/trov_stuff/signing.so" ] || fail "the plugin variable is '$plugin'"
libs=$(query --libs)
libs=${libs% }
[ "$libs" = "-L$tree/$lib_dir -lsigning" ] || fail "pkg-config --libs signing gives '$libs'"
# The header alone is enough for C.
printf '#include "rpmutil.h"\nint main(void) { return RPM_STATUS_SIGNED + RPM_POLICY_LEGACY; }\n' > "$scratch/uses-header.c"
# shellcheck disable=SC2086  # the flags are words
"$cc" $cflags -fsyntax-only -Wall -Werror "$scratch/uses-header.c" || fail "rpmutil.h does not compile alone"
printf '#include <signing.h>\nint main(void) { return signing_result_status(NULL) != RPM_STATUS_ERROR; }\n' > "$scratch/uses-signing.c"
# shellcheck disable=SC2086  # the flags are words
"$cc" $cflags -std=c99 -pedantic -fsyntax-only -Wall -Wextra -Werror "$scratch/uses-signing.c" || fail "signing.h does not compile alone"

# The C example, built as its first line says, and the Python example, against the installed library
# and module; each from a folder of its own, with the installed examples.
mkdir "$scratch/elsewhere"
cd "$scratch/elsewhere"
# shellcheck disable=SC2086  # the flags are words
"$cc" $program_flags -Wall -Wextra -Werror $cflags "$tree/$examples/verify.c" $libs -o verify ||
  fail "the C example does not build with pkg-config --cflags --libs signing"
installed_examples=$tree/$examples
run_example() { LD_LIBRARY_PATH=$tree/$lib_dir PYTHONPATH=$tree/$python_dir PYTHONDONTWRITEBYTECODE=1 "$@"; }
for case in "hello-1.0-1.noarch.rpm:0:signed, signed by key ID 0xAE086F74E2D99050, which" \
    "hello-tampered-1.0-1.noarch.rpm:1:invalid_hash, MD5 (tag 1004) differs"; do
  package=${case%%:*} rest=${case#*:}
  want=${rest%%:*} start=${rest#*:}
  path=$installed_examples/packages/$package
  rc=0
  out=$(run_example ./verify "$path" "$installed_examples/trusted-key.asc") || rc=$?
  [ "$rc" -eq "$want" ] || fail "the C example on $package: exit status $rc, not $want: $out"
  [[ $out == "$path: $start"* ]] || fail "the C example on $package printed '$out'"
  if [ "$python_loads" = yes ]; then
    rc=0
    py=$(run_example python3 "$installed_examples/verify.py" "$path" "$installed_examples/trusted-key.asc") || rc=$?
    [ "$rc" -eq "$want" ] && [ "$py" = "$out" ] || fail "the Python example printed '$py' (status $rc) where the C one printed '$out'"
  fi
done
[ -z "$(find "$tree" -name __pycache__)" ] || fail "the Python example left __pycache__ in the tree"
# The installed example session, checked from this folder: its paths are taken from its own.
status=0
out=$("$tree/bin/signing-host" check "$installed_examples/session.json" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "the installed example session gave exit status $status, not 1: $out"
grep -q "2 of 4 components verified, 1 not available, 1 failed" <<< "$out" ||
  fail "the installed example session from another folder: $out"
cd "$root"

# Moved: signing-host looks from its own folder, not from where it was installed.
mv "$tree" "$scratch/moved"
host=$scratch/moved/bin/signing-host
"$host" --version | grep -q '^signing-host [0-9]' || fail "the installed signing-host has no version"
cd "$root"
if ! out=$("$host" verify --key examples/trusted-key.asc examples/packages/hello-1.0-1.noarch.rpm 2>&1); then
  fail "the moved signing-host did not verify a signed package: $out"
fi
grep -q ': signed (key ID ' <<< "$out" || fail "unexpected answer: $out"
status=0
"$host" verify --key examples/trusted-key.asc examples/packages/hello-tampered-1.0-1.noarch.rpm > /dev/null || status=$?
[ "$status" -eq 1 ] || fail "the tampered package gave exit status $status, not 1"

rm "$scratch/moved/$plugin_dir/trov_stuff/signing.so"
status=0
out=$("$host" verify --key examples/trusted-key.asc examples/packages/hello-1.0-1.noarch.rpm 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "without a plug-in the exit status is $status, not 2"
grep -qF "$scratch/moved/$plugin_dir/trov_stuff/signing.so" <<< "$out" || fail "the message does not say where it looked: $out"
echo "installed tree: layout, pkg-config and the moved signing-host pass"
