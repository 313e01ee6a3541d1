#pragma once
// The signature entry of several signatures (278): a string array whose every element is the
// base64 text, without armor, of one OpenPGP signature packet over the main header.

#include <cstdint>
#include <span>
#include <vector>

struct RpmOpenPgpElement {
    // False when the text is not base64; _Packet is then empty.
    bool _IsBase64 = false;
    // The decoded bytes, which are not yet known to be a signature packet.
    std::vector<std::uint8_t> _Packet;
};

// The count elements of the entry's data (count NUL-terminated texts), in order. Data that does
// not hold count texts raises DataFormatException.
std::vector<RpmOpenPgpElement> SplitOpenPgpEntry(std::span<const std::uint8_t> data, std::uint32_t count);
