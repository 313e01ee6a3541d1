/*
 * Converts between bytes and padded Base64 text, both ways through one alphabet, from which the
 * decoding table is built at compile time. Each direction returns a new array owned by the caller
 * and reports the used length through its last parameter, as the array may be larger. Decoding
 * signals malformed text with a null pointer, while encoding throws when the text would be too
 * long.
 */
#include "support/Base64.h"

#include <stdexcept>

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Values of the characters 0 to 122 ("z"): -1 outside the alphabet; "=" counts as 0.
constexpr int DecodeTableSize = 123;

struct DecodeTable {
    std::int8_t _Values[DecodeTableSize];
    constexpr DecodeTable() : _Values() {
        for (auto& value : _Values) {
            value = -1;
        }
        for (int i = 0; i < 64; ++i) {
            _Values[static_cast<unsigned char>(Alphabet[i])] = static_cast<std::int8_t>(i);
        }
        _Values[static_cast<unsigned char>('=')] = 0;
    }
};

constexpr DecodeTable Table;

}  // namespace

// CR and LF are skipped; any other character outside the alphabet gives null with decodedLength 0.
// Empty text is not an error: it gives a non-null array and length 0.
std::unique_ptr<std::uint8_t[]> Base64::Decode(const std::uint8_t* text, std::uint32_t size,
                                               std::uint32_t& decodedLength) {
    decodedLength = 0;
    // The values are gathered in the output array and converted in place: never more than size.
    auto out = std::make_unique<std::uint8_t[]>(size);
    std::uint32_t values = 0;
    std::uint32_t pads = 0;
    for (std::uint32_t i = 0; i < size; ++i) {
        // Bytes from 0x80 up turn negative here, so the range check below rejects them before they
        // can index the table.
        const auto c = static_cast<std::int8_t>(text[i]);
        if (c == '\r' || c == '\n') {
            continue;
        }
        if (c == '=') {
            ++pads;
        }
        if (c < 0 || c >= DecodeTableSize || Table._Values[c] < 0) {
            return nullptr;
        }
        out[values++] = static_cast<std::uint8_t>(Table._Values[c]);
    }
    if (values % 4 != 0) {
        return nullptr;
    }
    const std::uint32_t groups = values / 4;
    // More pads than decoded bytes would give a length beyond the array.
    if (pads > groups * 3) {
        return nullptr;
    }
    // Converting in place works because a group's four values are copied out before its three
    // bytes are written, and writing at g * 3 never reaches the unread values from (g + 1) * 4 on.
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::uint8_t a = out[g * 4];
        const std::uint8_t b = out[g * 4 + 1];
        const std::uint8_t c = out[g * 4 + 2];
        const std::uint8_t d = out[g * 4 + 3];
        out[g * 3] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
        out[g * 3 + 1] = static_cast<std::uint8_t>((b << 4) | (c >> 2));
        out[g * 3 + 2] = static_cast<std::uint8_t>((c << 6) | d);
    }
    // Pads were decoded as zero bits, so their bytes are cut off here: "TQ==" has values 19, 16,
    // 0, 0, giving 0x4D, 0, 0 and length 3 - 2 = 1.
    decodedLength = groups * 3 - pads;
    return out;
}

std::unique_ptr<std::uint8_t[]> Base64::Encode(const std::uint8_t* data, std::uint32_t size,
                                               std::uint32_t& textLength) {
    const std::uint32_t groups = size / 3;
    const std::uint32_t rest = size % 3;
    // The text length is a 32-bit count, like the data size.
    if (groups > (UINT32_MAX - 4) / 4) {
        throw std::length_error("Base64 text would not fit a 32-bit length");
    }
    // The extra 4 bytes hold the padded last group; no terminator is added, so callers need
    // textLength.
    auto out = std::make_unique<std::uint8_t[]>(std::size_t{groups} * 4 + 4);
    auto put = [&](std::size_t at, unsigned value) { out[at] = static_cast<std::uint8_t>(Alphabet[value & 0x3F]); };
    std::size_t o = 0;
    for (std::uint32_t g = 0; g < groups; ++g, o += 4) {
        const std::uint32_t bits = (std::uint32_t{data[g * 3]} << 16) | (std::uint32_t{data[g * 3 + 1]} << 8) | data[g * 3 + 2];
        put(o, bits >> 18);
        put(o + 1, bits >> 12);
        put(o + 2, bits >> 6);
        put(o + 3, bits);
    }
    if (rest != 0) {
        const std::uint32_t first = data[groups * 3];
        const std::uint32_t second = rest == 2 ? data[groups * 3 + 1] : 0;
        // Missing bytes count as zero: a lone 0x4D gives 0x4D0000, whose top two sextets are 19
        // and 16, hence "TQ==".
        const std::uint32_t bits = (first << 16) | (second << 8);
        put(o, bits >> 18);
        put(o + 1, bits >> 12);
        if (rest == 2) {
            put(o + 2, bits >> 6);
        } else {
            out[o + 2] = '=';
        }
        out[o + 3] = '=';
        o += 4;
    }
    textLength = static_cast<std::uint32_t>(o);
    return out;
}
