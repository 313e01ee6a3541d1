/*
 * Stateless helpers that upper-case text in place, round sizes up to a power of two and render
 * bytes as hexadecimal, to standard output or into a string.
 */
#include "support/Base.h"

#include <cctype>
#include <cstdio>

#include "support/Exceptions.h"

void Base::ToUpper(char* text) {
    // Bytes from 0x80 up can be negative as plain char, which std::toupper does not accept, hence
    // the cast through unsigned char.
    for (; *text != '\0'; ++text) {
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
    }
}

std::size_t Base::RoundUp(std::size_t value, std::uint8_t alignmentCode) {
    std::size_t mask;
    // Each mask is 2^alignmentCode - 1, the low bits that an aligned value has clear.
    switch (alignmentCode) {
        case 1: mask = 1; break;
        case 2: mask = 3; break;
        case 3: mask = 7; break;
        case 4: mask = 15; break;
        case 12: mask = 4095; break;
        default: throw NotImplementedException("Not supported value");
    }
    if ((value & mask) == 0) {
        return value;
    }
    // With code 3, 13 becomes (13 + 8) & ~7 = 16.
    return (value + mask + 1) & ~mask;
}

void Base::DumpBuffer(const void* buffer, std::uint64_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    for (std::uint64_t i = 0; i < size; ++i) {
        std::printf("%02X ", bytes[i]);
        if ((i + 1) % 16 == 0) {
            std::printf("\n");
        }
    }
    // Ends a partial last row; after a full row, it adds an empty line.
    std::printf("\n");
}

std::string Base::DumpBufferToString(const void* buffer, std::uint64_t size, bool upperCase) {
    static const char lower[] = "0123456789abcdef";
    static const char upper[] = "0123456789ABCDEF";
    const char* digits = upperCase ? upper : lower;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::string text;
    // Reserved only where twice the size fits a size_t; on a 32-bit build it might not.
    if (size <= text.max_size() / 2) text.reserve(static_cast<std::size_t>(size) * 2);
    for (std::uint64_t i = 0; i < size; ++i) {
        // High nibble first: 0xA5 gives "a5".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}
