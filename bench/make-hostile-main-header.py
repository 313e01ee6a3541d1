#!/usr/bin/env python3
"""Writes a package whose main header is as costly to show or explain as the bounds let it be.
SIGNED.rpm keeps its lead, signature header, main-header entries and payload; its main header grows
inside its region (the region's trailer stays last and covers every entry):

- large MIB: one binary entry of MIB MiB (at most 255.9 MiB, for rpm's bound on a header's data)
  after the package's own; the header then no longer matches its signatures, and a check that
  explains that has a main header of that size to read;
- overlapping MIB: one run of MIB MiB without a NUL but its last byte, and string entries that all
  point at its start, up to rpm's bound of 65,535 entries; a verification refuses the overlap, an
  inspection measures each of them.

Usage: make-hostile-main-header.py large|overlapping MIB SIGNED.rpm OUT.rpm
"""
import os
import struct
import sys

REGION_TAG = 63
FILLER_TAG = 5999
BINARY, STRING = 7, 6
MAX_ENTRIES = 65535
MAX_DATA = 0x0FFFFFFF


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("large", "overlapping"):
        sys.exit(__doc__)
    kind, mib, source, out = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
    signed = open(source, "rb").read()
    count, size = struct.unpack(">II", signed[104:112])
    main_header = (112 + 16 * count + size + 7) // 8 * 8
    entry_count, data_size = struct.unpack(">II", signed[main_header + 8:main_header + 16])
    index_start = main_header + 16
    entries = [list(struct.unpack(">IIII", signed[index_start + 16 * i:index_start + 16 * i + 16]))
               for i in range(entry_count)]
    store_start = index_start + 16 * entry_count
    store = bytearray(signed[store_start:store_start + data_size])
    payload = signed[store_start + data_size:]
    region = entries[0]
    assert region[0] == REGION_TAG and region[2] + 16 == data_size, "the region's trailer must end the store"
    del store[region[2]:]
    store += b"\0" * (-len(store) % 8)
    run = len(store)
    length = min(int(mib * 1024 * 1024), MAX_DATA - run - 16)
    if kind == "large":
        store += b"\x5a" * length
        entries.append([FILLER_TAG, BINARY, run, length])
    else:
        store += b"a" * (length - 1) + b"\0"
        entries += [[FILLER_TAG, STRING, run, 1]] * (MAX_ENTRIES - len(entries))
    region[2] = len(store)
    store += struct.pack(">IIiI", REGION_TAG, BINARY, -16 * len(entries), 16)
    assert len(entries) <= MAX_ENTRIES and len(store) <= MAX_DATA
    header = signed[main_header:main_header + 8] + struct.pack(">II", len(entries), len(store))
    header += b"".join(struct.pack(">IIII", *entry) for entry in entries)
    with open(out + ".part", "wb") as target:
        target.write(signed[:main_header] + header + store + payload)
    os.replace(out + ".part", out)


if __name__ == "__main__":
    main()
