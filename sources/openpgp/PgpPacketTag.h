#pragma once
// The packet tags of OpenPGP (RFC 9580 5) that the key file readings tell apart or step over. A tag read from
// a packet header may hold any value: convert it with static_cast and compare against these names.

#include <cstdint>

enum class PgpPacketTag : std::uint8_t {
    Signature = 2,
    SecretKey = 5,
    PublicKey = 6,
    SecretSubkey = 7,
    CompressedData = 8,
    SymmetricallyEncryptedData = 9,
    Marker = 10,
    LiteralData = 11,
    Trust = 12,
    UserId = 13,
    PublicSubkey = 14,
    UserAttribute = 17,
    EncryptedProtectedData = 18,
};
