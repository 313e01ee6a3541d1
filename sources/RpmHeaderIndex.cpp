/*
 * Turns the raw bytes of an RPM header into a list of entries whose data spans point straight into
 * the caller's buffer, so that buffer must outlive the index and the entries taken from it. The
 * constructor does the range checking in one pass, measuring string entries by looking for their
 * NULs and the others by multiplying count and value size. FirstString depends on that pass, since
 * it reads up to a NUL without being given a length.
 */
#include "RpmHeaderIndex.h"

#include <algorithm>

#include "Exceptions.h"
#include "RpmLayout.h"

namespace {

// The values run from 0 to 9 without a gap, which lets the constructor reject an unknown type by
// comparing it with the last one.
enum HeaderType : std::uint32_t {
    TypeNull = 0,
    TypeChar = 1,
    TypeInt8 = 2,
    TypeInt16 = 3,
    TypeInt32 = 4,
    TypeInt64 = 5,
    TypeString = 6,
    TypeBin = 7,
    TypeStringArray = 8,
    TypeI18nString = 9,
};

// Size of one value of a fixed-size type; 0 for the string types.
std::size_t ValueSize(std::uint32_t type) {
    switch (type) {
        case TypeNull: return 0;
        case TypeChar:
        case TypeInt8:
        case TypeBin: return 1;
        case TypeInt16: return 2;
        case TypeInt32: return 4;
        case TypeInt64: return 8;
        default: return 0;
    }
}

bool IsStringType(std::uint32_t type) {
    return type == TypeString || type == TypeStringArray || type == TypeI18nString;
}

}  // namespace

RpmHeaderIndex::RpmHeaderIndex(std::span<const std::uint8_t> header, std::uint32_t indexCount,
                               std::uint32_t dataSize, const char* what) {
    ByteReader whole(header.data(), header.size());
    ByteReader index = whole.Take(RpmIndexEntrySize * std::size_t{indexCount}, what);
    const ByteReader store = whole.Take(dataSize, what);
    const std::string entryWhat = std::string(what) + " index entry";

    _Entries.reserve(indexCount);
    for (std::uint32_t i = 0; i < indexCount; ++i) {
        RpmHeaderEntry entry{};
        entry._Tag = index.U32(entryWhat.c_str());
        entry._Type = index.U32(entryWhat.c_str());
        const std::uint32_t offset = index.U32(entryWhat.c_str());
        entry._Count = index.U32(entryWhat.c_str());
        const std::string tagWhat = std::string(what) + " entry " + std::to_string(entry._Tag);

        if (entry._Type > TypeI18nString) {
            throw DataFormatException(tagWhat + " has unknown type " + std::to_string(entry._Type));
        }
        if (entry._Type == TypeString && entry._Count != 1) {
            throw DataFormatException(tagWhat + " holds a string count other than 1");
        }
        if (IsStringType(entry._Type)) {
            // count NUL-terminated strings from the offset, all inside the store.
            const std::size_t available = offset <= store.Size() ? store.Size() - offset : 0;
            // An offset past the end of the store comes with zero available bytes instead of a
            // wrapped difference.
            const ByteReader rest = store.Slice(offset, available, tagWhat.c_str());
            const std::span<const std::uint8_t> strings = rest.Rest();
            std::size_t length = 0;
            // Each pass starts just after the previous NUL. With the bytes "ab", NUL, "cde", NUL
            // and a count of 2, length goes from 0 to 3 to 7, and the entry covers 7 bytes. A
            // count of 0 leaves the span empty.
            for (std::uint32_t n = 0; n < entry._Count; ++n) {
                const auto end = std::find(strings.begin() + static_cast<std::ptrdiff_t>(length), strings.end(),
                                           std::uint8_t{0});
                if (end == strings.end()) {
                    throw DataFormatException(tagWhat + " runs past the end of the data");
                }
                length = static_cast<std::size_t>(end - strings.begin()) + 1;
            }
            entry._Data = strings.first(length);
        } else {
            // The product is 64 bits wide because the count comes from the file: 0x20000000 values
            // of 8 bytes make 2^32, which would wrap to 0 in 32 bits and pass the check below. A
            // null entry has length 0 whatever its count.
            const std::uint64_t length = std::uint64_t{ValueSize(entry._Type)} * entry._Count;
            if (length > store.Size()) {
                throw DataFormatException(tagWhat + " lies outside the data");
            }
            const ByteReader data = store.Slice(offset, static_cast<std::size_t>(length), tagWhat.c_str());
            entry._Data = data.Rest();
        }
        _Entries.push_back(entry);
    }
}

const RpmHeaderEntry* RpmHeaderIndex::Find(std::uint32_t tag) const {
    const RpmHeaderEntry* found = nullptr;
    for (const RpmHeaderEntry& entry : _Entries) {
        if (entry._Tag == tag) {
            found = &entry;
        }
    }
    return found;
}

std::string RpmHeaderIndex::FirstString(const RpmHeaderEntry& entry, const char* what) {
    // A count of 0 is refused because such an entry has empty data, with no NUL to stop the read.
    if (!IsStringType(entry._Type) || entry._Count == 0) {
        throw DataFormatException(std::string(what) + " is not a string");
    }
    // The entry's data ends in a NUL, so the first string ends inside it.
    return std::string(reinterpret_cast<const char*>(entry._Data.data()));
}

std::uint32_t RpmHeaderIndex::FirstInt32(const RpmHeaderEntry& entry, const char* what) {
    if (entry._Type != TypeInt32 || entry._Count == 0) {
        throw DataFormatException(std::string(what) + " is not a 32-bit integer");
    }
    ByteReader value(entry._Data.data(), entry._Data.size());
    return value.U32(what);
}
