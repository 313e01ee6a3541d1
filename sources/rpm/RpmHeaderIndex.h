#pragma once
// The index of one RPM header (signature or main header): its entries, each range-checked against
// the data store when the index is read, so that every later read of an entry's data stays inside.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/ByteReader.h"

class FileHelper;

// The data store of a header: held in memory, or left in the package file and read on demand, so
// that a store of many MiB that the check mostly does not need costs no memory.
class RpmHeaderStore {
public:
    explicit RpmHeaderStore(std::span<const std::uint8_t> bytes) : _Bytes(bytes), _Size(bytes.size()) {}
    RpmHeaderStore(FileHelper& file, std::uint64_t offset, std::uint32_t size)
        : _File(&file), _FileOffset(offset), _Size(size) {}

    std::size_t Size() const { return _Size; }
    bool InMemory() const { return _File == nullptr; }
    // The bytes [offset, offset + length), which must lie inside the store.
    std::vector<std::uint8_t> Read(std::size_t offset, std::size_t length, const char* what) const;
    // A view of the same bytes; in-memory stores only.
    std::span<const std::uint8_t> View(std::size_t offset, std::size_t length) const {
        return _Bytes.subspan(offset, length);
    }
    // The length of count NUL-terminated strings from offset, NULs included, or none when the store
    // ends first. Each byte is looked at once, whatever the count.
    std::optional<std::size_t> StringsLength(std::size_t offset, std::uint32_t count) const;
    // What StringsLength answers for each (offset, count), from one walk over the store from the
    // lowest offset to the furthest end: however many of them share or overlap data, each byte is
    // looked at no more than twice.
    struct StringsAt {
        std::size_t _Offset;
        std::uint32_t _Count;
    };
    std::vector<std::optional<std::size_t>> StringsLengths(std::span<const StringsAt> strings) const;

private:
    std::span<const std::uint8_t> _Bytes;
    FileHelper* _File = nullptr;
    std::uint64_t _FileOffset = 0;
    std::size_t _Size = 0;
};

struct RpmHeaderEntry {
    std::uint32_t _Tag;
    std::uint32_t _Type;
    std::uint32_t _Count;
    std::uint32_t _Offset;
    // The entry's bytes in the store: count values of a fixed-size type, or count NUL-terminated
    // strings, each NUL included.
    std::size_t _Length;
    // Those bytes, when the store is held in memory; empty otherwise (see RpmHeaderIndex::Data),
    // unless the entry was held (RpmHeaderIndex::Hold): then at most the first bytes held.
    std::span<const std::uint8_t> _Data;
};

// How strictly the index is read. At least: every entry of a known type and inside the store.
// Strict, as rpm's own header reader: the header opens with its region entry (regionTag) whose
// trailer closes the region; every other entry has a tag of at least 100, a known non-null
// type, a count of at least 1, data aligned for its type, inside the store, after the previous
// entry's data and off the trailer; a region that covers the whole header when exactRegion.
// RefuseOverlap: no two entries share a byte of data (each string is then scanned once).
struct RpmHeaderRules {
    bool _RefuseOverlap = false;
    bool _Strict = false;
    std::uint32_t _RegionTag = 0;
    bool _ExactRegion = false;
};

class RpmHeaderIndex {
public:
    using Rules = RpmHeaderRules;

    // header holds indexCount entries of 16 bytes followed by dataSize bytes of data store; an
    // entry that breaks the rules raises DataFormatException naming what.
    RpmHeaderIndex(std::span<const std::uint8_t> header, std::uint32_t indexCount, std::uint32_t dataSize,
                   const char* what, Rules rules = {});
    // The same for a header whose index is held in memory and whose store is left in the file.
    RpmHeaderIndex(std::span<const std::uint8_t> index, const RpmHeaderStore& store, std::uint32_t indexCount,
                   const char* what, Rules rules);

    const std::vector<RpmHeaderEntry>& Entries() const { return _Entries; }
    // The last entry with the tag, or null.
    const RpmHeaderEntry* Find(std::uint32_t tag) const;
    // The entry's bytes, read from the store.
    std::vector<std::uint8_t> Data(const RpmHeaderEntry& entry, const char* what) const;
    // Of a store left in the file: reads the first maxLength bytes (or fewer) of the entry that Find
    // answers for each of the tags into memory as its _Data, so that the few entries a check uses
    // are at hand while the rest stays in the file.
    void Hold(std::span<const std::uint32_t> tags, std::size_t maxLength, const char* what);

    // Size of one value of a fixed-size type; 0 for the string types and the unknown ones.
    static std::size_t ValueSize(std::uint32_t type);
    // A string, string-array or i18n-string type: count NUL-terminated strings.
    static bool IsStringType(std::uint32_t type);

    // The first string of a string or string-array entry, without its NUL; of a held entry cut
    // short, as much of it as was held.
    static std::string FirstString(const RpmHeaderEntry& entry, const char* what);
    // The first value of a 32-bit integer entry.
    static std::uint32_t FirstInt32(const RpmHeaderEntry& entry, const char* what);

private:
    void ReadEntries(ByteReader index, std::uint32_t indexCount, const char* what, Rules rules);
    // Checks each entry against the rules and the store and sets its length (and its data, of a
    // store in memory).
    void MeasureEntries(const char* what, const Rules& rules);
    void CheckRegion(const char* what, const Rules& rules, std::uint32_t indexCount);

    RpmHeaderStore _Store;
    std::vector<RpmHeaderEntry> _Entries;
    // The bytes of the held entries, which their _Data views (a deque: they never move).
    std::deque<std::vector<std::uint8_t>> _Held;
    // Strict reading: the bytes of the store that the region covers, trailer included.
    std::size_t _RegionDataLength = 0;
};
