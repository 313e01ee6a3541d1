#!/bin/sh
# The code is layered, each layer a folder: sources/support -> sources/crypto -> sources/openpgp ->
# sources/rpm -> sources/report -> sources/entry -> trov_stuff (the plug-in) -> host. A file includes
# only files of its own layer or of layers below it. Fails on an include that points upward and is
# not in the allow-list below, on an engine file outside the layer folders, and on an include of an
# engine header that does not name its folder, so every include shows which layer it reaches into.
# Usage: check-layers.sh SOURCE_ROOT
set -eu
root=$1

layers='support crypto openpgp rpm report entry plug-in host'

# The layer of a file, by its path below SOURCE_ROOT, as its number in $layers; nothing for a file
# that no layer claims.
layer_of() {
    case $1 in
        trov_stuff/*) echo 7; return ;;
        host/*) echo 8; return ;;
        sources/*/*) ;;
        *) return ;;
    esac
    folder=${1#sources/}
    folder=${folder%%/*}
    number=1
    for name in $layers; do
        [ "$name" = "$folder" ] && { echo "$number"; return; }
        number=$((number + 1))
    done
}

# Upward includes that are meant, as "FILE INCLUDED"; the comment at each include says why.
allowed='
sources/openpgp/PgpSignature.cpp entry/CertificateManager.h
sources/report/ExplainedVerification.cpp entry/rpmutil_internal.h
'

# Installed headers include each other by the names they are installed under, beside each other, as
# "FILE INCLUDED".
installed_by_name='
sources/entry/signing.h rpmutil.h
'

name_of() { echo "$layers" | cut -d' ' -f"$1"; }

cd "$root"
files=$(find sources trov_stuff host -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)
failed=0
for file in $files; do
    own=$(layer_of "$file")
    if [ -z "$own" ]; then
        echo "$file: no layer claims it; put it in the folder of its layer under sources/"; failed=1; continue
    fi
    for included in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
        if [ -f "sources/$included" ]; then
            target=sources/$included
        elif case $installed_by_name in *"
$file $included
"*) true ;; *) false ;; esac; then
            continue
        elif [ -n "$(find sources -name "$(basename "$included")" -print -quit)" ]; then
            echo "$file includes \"$included\": name the layer folder, as \"layer/$(basename "$included")\""; failed=1; continue
        else
            target=$(for dir in trov_stuff host; do [ -f "$dir/$included" ] && echo "$dir/$included"; done | head -n 1)
        fi
        [ -n "$target" ] || continue
        theirs=$(layer_of "$target")
        [ -n "$theirs" ] || continue
        if [ "$theirs" -gt "$own" ]; then
            case $allowed in *"
$file $included
"*) continue ;; esac
            echo "$file ($(name_of "$own")) includes $target ($(name_of "$theirs")), a layer above it"
            failed=1
        fi
    done
done
[ "$failed" -eq 0 ] || exit 1
echo "layers: $(echo "$files" | wc -l) files in $(echo "$layers" | wc -w) layers, no include points upward"
