#pragma once
// How a key file is read: the facts in which the certificate store's reading (the default) and
// the keyring's reading differ, as plain data. A policy holds one of the two instances; nothing
// asks which policy it runs under, it reads these fields.

#include <cstdint>

struct KeyFileReading {
    // The largest key file that is read at all; a larger one is refused before its bytes are read.
    std::uint64_t _MaximumFileSize;
    // Whether the CRC-24 checksum line of an armored block must match the block.
    bool _CompareArmorChecksum;
    // Whether every armored block of the file is read (several keys, revocations published later),
    // or only the one text from the first begin line to the last end line.
    bool _ReadEveryArmoredBlock;
    // Whether the issuer of the last signature packet of the file names the key, with no check
    // that the signature verifies (the store's reading), or a key counts only once one of its
    // self-signatures or bindings verifies and the package signature's issuer picks it.
    bool _LastSignatureNamesKey;
    // Whether packets in the new (RFC 4880 4.2.2) header format are read; the store refuses them.
    bool _ReadNewPacketFormat;

    // The certificate store's reading, kept as it always answered: nothing below the 32-bit packet
    // lengths caps the file, the checksum is never compared.
    static constexpr KeyFileReading Legacy() {
        return {._MaximumFileSize = UINT32_MAX,
                ._CompareArmorChecksum = false,
                ._ReadEveryArmoredBlock = false,
                ._LastSignatureNamesKey = true,
                ._ReadNewPacketFormat = false};
    }

    // The keyring's reading. 16 MiB is far above any real key file (a key with many subkeys and
    // certifications is a few hundred KiB); more is a wrong file, not worth reading into memory.
    static constexpr KeyFileReading Modern() {
        return {._MaximumFileSize = 16 * 1024 * 1024,
                ._CompareArmorChecksum = true,
                ._ReadEveryArmoredBlock = true,
                ._LastSignatureNamesKey = false,
                ._ReadNewPacketFormat = true};
    }
};
