#pragma once
// The index of one RPM header (signature or main header): its entries, each range-checked against
// the data store when the index is read, so that every later read of an entry's data stays inside.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ByteReader.h"

struct RpmHeaderEntry {
    std::uint32_t _Tag;
    std::uint32_t _Type;
    std::uint32_t _Count;
    // The entry's bytes in the store: count values of a fixed-size type, or count NUL-terminated
    // strings, each NUL included.
    std::span<const std::uint8_t> _Data;
};

class RpmHeaderIndex {
public:
    // header holds indexCount entries of 16 bytes followed by dataSize bytes of data store; an
    // entry of an unknown type, or whose data does not lie wholly inside the store, raises
    // DataFormatException naming what.
    RpmHeaderIndex(std::span<const std::uint8_t> header, std::uint32_t indexCount, std::uint32_t dataSize,
                   const char* what);

    const std::vector<RpmHeaderEntry>& Entries() const { return _Entries; }
    // The last entry with the tag, or null.
    const RpmHeaderEntry* Find(std::uint32_t tag) const;

    // The first string of a string or string-array entry, without its NUL.
    static std::string FirstString(const RpmHeaderEntry& entry, const char* what);
    // The first value of a 32-bit integer entry.
    static std::uint32_t FirstInt32(const RpmHeaderEntry& entry, const char* what);

private:
    std::vector<RpmHeaderEntry> _Entries;
};
