#pragma once
// The one decoder of ASCII-armored public key blocks (RFC 4880 6.2): where the blocks of a key file
// are, their base64 bodies, their CRC-24 checksums. How a reading takes the armor is its
// KeyFileReading: the store's reading takes one block, found as the message reader always found it
// (PgpMessage::SkipHeader), and never compares its checksum; the keyring's reading takes every
// block line by line and refuses a checksum that does not match.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "openpgp/KeyFileReading.h"

// The CRC-24 of RFC 4880 6.1 that the checksum line of an armored block carries.
std::uint32_t ArmorCrc24(std::span<const std::uint8_t> data);

class PgpArmor {
public:
    // Packets begin with a tag octet whose bit 7 is set; armor is text.
    static bool HoldsPackets(std::span<const std::uint8_t> keyFile) {
        return !keyFile.empty() && (keyFile[0] & 0x80) != 0;
    }

    // The packets of the armored text, block after block as the reading takes them. Raises
    // DataFormatException: no block ("PGP public key is not found"), a body that is not base64, and
    // for the keyring's reading a block without its end line or a checksum that does not match.
    static std::vector<std::uint8_t> Decode(std::span<const std::uint8_t> text, const KeyFileReading& reading);
    // The same, the packets written over the text itself (which is then their bytes alone): a large
    // key file is not held twice. What it raises leaves the text undefined.
    static void DecodeInPlace(std::vector<std::uint8_t>& text, const KeyFileReading& reading);

    // The store's finder (PgpMessage::SkipHeader): the base64 body of the one block that fills the
    // text, and where its checksum line's "=" stands. Never reads beyond the text; false when no
    // complete block is there.
    static bool FindOneBlock(const std::uint8_t* text, std::size_t size, const std::uint8_t*& bodyStart,
                             std::uint32_t& bodyLength, std::size_t& checksumAt);
};
