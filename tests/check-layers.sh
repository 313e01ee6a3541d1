#!/bin/sh
# The code is layered support -> crypto -> OpenPGP -> RPM -> entry point -> plug-in -> host: a file
# includes only files of its own layer or of layers below it. Fails on an include that points
# upward and is not in the allow-list below, and on a file that no layer claims, so a new file is
# placed on purpose. Usage: check-layers.sh SOURCE_ROOT
set -eu
root=$1

# The layer of a file, by its path below SOURCE_ROOT; nothing for a file no layer claims.
layer_of() {
    case $1 in
        sources/Base.*|sources/Base64.*|sources/BigEndian.h|sources/ByteReader.h|sources/Exceptions.h|\
        sources/FileHelper.*|sources/Singleton.h|sources/SoapWrap.h|sources/WorkerPool.h)
            echo 1 ;;
        sources/Csp.h|sources/RsaCsp.*|sources/Ed25519Csp.*|sources/Digest.*|sources/DigestBase.*|\
        sources/DigestPipeline.*|sources/Signature.*)
            echo 2 ;;
        sources/Certificate.h|sources/MPI.*|sources/Pgp*|sources/KeyInspection.*|sources/TrustedKey.*)
            echo 3 ;;
        sources/Rpm*|sources/Signer.*|sources/SignerCreator.h|sources/PackageInspection.*|\
        sources/VerdictExplanation.*)
            echo 4 ;;
        # The key store is the process-wide state that each rpm_verify call sets up.
        sources/rpmutil*|sources/CertificateManager.*)
            echo 5 ;;
        trov_stuff/*)
            echo 6 ;;
        host/*)
            echo 7 ;;
    esac
}

# Upward includes that are meant, as "FILE INCLUDED"; the comment at each include says why.
allowed='
sources/PgpSignature.cpp CertificateManager.h
'

names='support crypto OpenPGP RPM entry-point plug-in host'
name_of() { echo "$names" | cut -d' ' -f"$1"; }

cd "$root"
files=$(find sources trov_stuff host -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)
failed=0
for file in $files; do
    own=$(layer_of "$file")
    if [ -z "$own" ]; then
        echo "$file: no layer claims it; add it to tests/check-layers.sh"; failed=1; continue
    fi
    for included in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
        target=$(for dir in sources trov_stuff host; do
            [ -f "$dir/$included" ] && echo "$dir/$included"; done | head -n 1)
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
echo "layers: $(echo "$files" | wc -l) files, no include points upward"
