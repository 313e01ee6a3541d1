#!/usr/bin/env python3
"""Writes the inputs of bench/costly-inputs.sh: what a package or a key file can make a check do
that nobody signed. The v6 packages are made from tests/fixtures/v6/v6-unsigned.rpm with
tests/fixtures/v6/rpmhdr.py, as the v6 fixtures are.

Usage: make-costly-inputs.py COMMAND ARGUMENTS
  main-header OUT.bin      v6-unsigned's main header with a binary entry of 64 MiB of zeros
                           (tag 5999, which nothing reads) before its region trailer
  strangers MAIN.bin OUT.rpm
                           MAIN.bin with the payload of v6-unsigned, the header digests 273 and
                           279, and in 278 the most signatures one array may hold (32): version 6
                           Ed25519 signatures over SHA3-512, each with its own random salt and a
                           random issuer fingerprint, so that no key file has their issuer
  signed MAIN.bin SIGNATURE OUT.rpm
                           MAIN.bin with the payload of v6-unsigned, 273, 279, and the signature
                           file (a detached signature of MAIN.bin) as the one element of 278
  large-278 OUT.rpm        v6-unsigned with a 278 of one element that fills the signature header's
                           64 MiB of data: base64 text (of 48 MiB of zeros) that no packet needs
  keys KEY OUT             copies of the key file KEY (binary or armored), as many as 16 MiB holds
  bad-signature SIGNED.rpm OUT.rpm
                           SIGNED.rpm with the last octet of its payload signature (1002) changed:
                           its key is the file's, and it does not verify
"""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'fixtures', 'v6'))
import rpmhdr  # noqa: E402

BASE = os.path.join(ROOT, 'tests', 'fixtures', 'v6', 'v6-unsigned.rpm')
PAD_TAG = 5999
PAD_SIZE = 64 * 1024 * 1024
SIGNATURES = 32
KEY_FILE_SIZE = 16 * 1024 * 1024
SIGNATURE_HEADER_DATA = 64 * 1024 * 1024
ED25519, SHA3_512 = 27, 14


def stranger():
    """A version 6 signature packet of a key nobody has: random salt and issuer fingerprint, a
    random signature value."""
    created = struct.pack('>BBI', 5, 2, 0x66000000)
    issuer = bytes([34, 33, 6]) + os.urandom(32)
    hashed = created + issuer
    body = (bytes([6, 0x00, ED25519, SHA3_512]) + struct.pack('>I', len(hashed)) + hashed +
            struct.pack('>I', 0) + os.urandom(2) + bytes([32]) + os.urandom(32) + os.urandom(64))
    return bytes([0xC2, len(body)]) + body


def package(out, main_blob, elements):
    base = rpmhdr.Package(BASE)
    _, main_entries = rpmhdr.parse_header(main_blob)
    names = {e.tag: e.texts()[0] for e in main_entries if e.kind == rpmhdr.STRING}
    lead = rpmhdr.v6_lead('%s-%s-%s' % (names[rpmhdr.TAG_NAME], names[rpmhdr.TAG_VERSION], names[rpmhdr.TAG_RELEASE]))
    entries = rpmhdr.signature_entries(['sha256', 'sha3-256'], main_blob, base.payload, rpmhdr.SIG_RESERVED)
    entries.append(rpmhdr.Entry.strings(rpmhdr.SIG_OPENPGP, elements))
    rpmhdr.write_package(out, lead, rpmhdr.build_header(rpmhdr.REGION_SIGNATURE, entries), main_blob, base.payload)


def main(argv):
    import base64
    command, arguments = (argv[0], argv[1:]) if argv else ('', [])
    if command == 'main-header' and len(arguments) == 1:
        base = rpmhdr.Package(BASE)
        entries = list(base.main) + [rpmhdr.Entry.blob(PAD_TAG, bytes(PAD_SIZE))]
        open(arguments[0], 'wb').write(rpmhdr.build_header(rpmhdr.REGION_MAIN, entries))
    elif command == 'strangers' and len(arguments) == 2:
        main_blob = open(arguments[0], 'rb').read()
        package(arguments[1], main_blob, [base64.b64encode(stranger()).decode() for _ in range(SIGNATURES)])
    elif command == 'signed' and len(arguments) == 3:
        main_blob = open(arguments[0], 'rb').read()
        package(arguments[2], main_blob, [base64.b64encode(open(arguments[1], 'rb').read()).decode()])
    elif command == 'large-278' and len(arguments) == 1:
        main_blob = rpmhdr.Package(BASE).main_blob
        # The rest of the store (less 273 and 279, 65 octets each, the region trailer and the NUL),
        # in whole base64 groups: read whole, it would decode.
        text = 'A' * ((SIGNATURE_HEADER_DATA - 2 * 65 - 16 - 1) // 4 * 4)
        package(arguments[0], main_blob, [text])
    elif command == 'keys' and len(arguments) == 2:
        key = open(arguments[0], 'rb').read()
        open(arguments[1], 'wb').write(key * (KEY_FILE_SIZE // len(key)))
    elif command == 'bad-signature' and len(arguments) == 2:
        data = bytearray(open(arguments[0], 'rb').read())
        count = struct.unpack('>I', data[104:108])[0]
        store = 112 + 16 * count
        for i in range(count):
            tag, _, offset, length = struct.unpack('>IIII', data[112 + 16 * i:128 + 16 * i])
            if tag == 1002:
                data[store + offset + length - 1] ^= 0x01
                break
        else:
            sys.exit('make-costly-inputs.py: %s has no payload signature' % arguments[0])
        open(arguments[1], 'wb').write(data)
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv[1:])
