#!/bin/sh
# The plug-in exports exactly its entry point and its two verification functions, needs libcrypto but not libssl, and asks for
# no immediate binding. Usage: check-plugin-symbols.sh NM READELF PLUGIN
set -eu
nm=$1 readelf=$2 plugin=$3

exported=$("$nm" -D --defined-only "$plugin" | awk '{print $NF}' | sort | tr '\n' ' ')
if [ "$exported" != "rpm_verify rpm_verify_policy signing_validate_package_list " ]; then
    echo "unexpected exports: $exported"; exit 1
fi
needed=$("$readelf" -d "$plugin" | grep NEEDED || true)
case $needed in *libssl*) echo "libssl is linked: $needed"; exit 1 ;; esac
case $needed in *libcrypto*) ;; *) echo "libcrypto is not linked: $needed"; exit 1 ;; esac
if "$readelf" -d "$plugin" | grep -Eq 'BIND_NOW|FLAGS.*NOW'; then
    echo "immediate binding requested"; exit 1
fi
echo "exports: $exported"
