#pragma once
// Base64 text of RFC 4648 (standard alphabet, "=" as pad), as found in the body of an ASCII-armored
// key block.

#include <cstdint>
#include <memory>

class Base64 {
public:
    // The decoded bytes and their count, or null (count 0) when the text is not base64. Line
    // breaks are skipped; any other character outside the alphabet and "=" fails the text.
    static std::unique_ptr<std::uint8_t[]> Decode(const std::uint8_t* text, std::uint32_t size,
                                                  std::uint32_t& decodedLength);
    // The base64 text of the data, padded, without line breaks and without a terminating zero.
    static std::unique_ptr<std::uint8_t[]> Encode(const std::uint8_t* data, std::uint32_t size,
                                                  std::uint32_t& textLength);
};
