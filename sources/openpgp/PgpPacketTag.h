#pragma once
// The packet tags of OpenPGP (RFC 9580 5) that the key file readings tell apart. A tag read from
// a packet header may hold any value: convert it with static_cast and compare against these names.

#include <cstdint>

enum class PgpPacketTag : std::uint8_t {
    Signature = 2,
    SecretKey = 5,
    PublicKey = 6,
    SecretSubkey = 7,
    Marker = 10,
    Trust = 12,
    UserId = 13,
    PublicSubkey = 14,
    UserAttribute = 17,
};
