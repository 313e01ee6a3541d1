#!/bin/bash
# cmake --install of a build into a scratch prefix: every file in its place, pkg-config naming the
# header and the plug-in; then the tree moved to another folder, where the installed signing-host
# still finds the installed plug-in from its own location, and says where it looked once that is
# gone. Usage: check-installed-tree.sh CMAKE BUILD_DIR SOURCE_DIR PLUGIN_DIR C_COMPILER
# (PLUGIN_DIR: the folder under the prefix that holds trov_stuff/signing.so).
set -eu
cmake=$1 build=$2 root=$3 plugin_dir=$4 cc=$5

scratch=$(mktemp -d "${TMPDIR:-/tmp}/installed-tree-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-installed-tree: $*" >&2; exit 1; }

DESTDIR=$scratch/stage "$cmake" --install "$build" --prefix /opt/signing > "$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
tree=$scratch/stage/opt/signing
pc=$(find "$tree" -name signing.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no pkgconfig/signing.pc under the prefix"
for file in bin/signing-host "$plugin_dir/trov_stuff/signing.so" include/signing/rpmutil.h \
    share/doc/signing/README.md share/doc/signing/docs/installer.md share/doc/signing/docs/policies.md \
    share/doc/signing/docs/signing-packages.md share/doc/signing/docs/development.md share/man/man1/signing-host.1 \
    share/bash-completion/completions/signing-host; do
  [ -f "$tree/$file" ] || fail "no $file under the prefix"
done
[ -x "$tree/bin/signing-host" ] || fail "bin/signing-host is not executable"

# pkg-config as a program built against this prefix would call it (the sysroot stands for DESTDIR).
query() { PKG_CONFIG_SYSROOT_DIR=$scratch/stage PKG_CONFIG_LIBDIR=$(dirname "$pc") pkg-config "$@" signing; }
cflags=$(query --cflags)
cflags=${cflags% }
[ "$cflags" = "-I$tree/include/signing" ] || fail "pkg-config --cflags signing gives '$cflags'"
plugin=$(query --variable=plugin)
[ "$plugin" = "$tree/$plugin_dir/trov_stuff/signing.so" ] || fail "the plugin variable is '$plugin'"
# The header alone is enough for C.
printf '#include "rpmutil.h"\nint main(void) { return RPM_STATUS_SIGNED + RPM_POLICY_LEGACY; }\n' > "$scratch/uses-header.c"
# shellcheck disable=SC2086  # the flags are words
"$cc" $cflags -fsyntax-only -Wall -Werror "$scratch/uses-header.c" || fail "rpmutil.h does not compile alone"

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
