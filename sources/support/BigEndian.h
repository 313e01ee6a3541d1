#pragma once
// Big-endian stores, the one place where OpenPGP and RPM numbers are written out octet by octet.
// Reads go through ByteReader.

#include <cstdint>

// out holds at least 2 bytes.
inline void StoreU16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out[1] = static_cast<std::uint8_t>(value);
}

// out holds at least 4 bytes.
inline void StoreU32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}
