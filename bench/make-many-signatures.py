#!/usr/bin/env python3
"""Writes a package whose signature header carries COUNT extra payload-signature entries (tag 1002)
that all point at one signature packet of another signer.

Usage: make-many-signatures.py SIGNED.rpm FOREIGN.rpm COUNT OUT.rpm

SIGNED.rpm keeps every entry it has; the payload-signature packet of FOREIGN.rpm is appended to
the data store once and the COUNT new index entries follow the existing ones. Main header and
payload are copied unchanged, so the digests still match and the verdict stays that of SIGNED.rpm:
the package measures how a check copes with many signatures, not what it decides.
"""
import struct
import sys

PAYLOAD_SIGNATURE = 1002
BINARY = 7


def signature_header(package):
    count, size = struct.unpack(">II", package[104:112])
    store = 112 + 16 * count
    entries = [struct.unpack(">IIII", package[112 + 16 * i:128 + 16 * i]) for i in range(count)]
    main = (store + size + 7) // 8 * 8
    return entries, package[store:store + size], main


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    signed = open(sys.argv[1], "rb").read()
    foreign = open(sys.argv[2], "rb").read()
    extra = int(sys.argv[3])

    entries, data, main_header = signature_header(signed)
    foreign_entries, foreign_data, _ = signature_header(foreign)
    _, _, offset, length = next(e for e in foreign_entries if e[0] == PAYLOAD_SIGNATURE)
    packet = foreign_data[offset:offset + length]

    entries += [(PAYLOAD_SIGNATURE, BINARY, len(data), len(packet))] * extra
    data += packet
    out = bytearray(signed[:96])
    out += signed[96:104] + struct.pack(">II", len(entries), len(data))
    for entry in entries:
        out += struct.pack(">IIII", *entry)
    out += data
    out += b"\0" * (-len(out) % 8)
    out += signed[main_header:]
    open(sys.argv[4], "wb").write(out)


if __name__ == "__main__":
    main()
