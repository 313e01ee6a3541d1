#include "rpm/RpmHeaderIndex.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <utility>

#include "support/Exceptions.h"
#include "support/FileHelper.h"
#include "rpm/RpmLayout.h"

namespace {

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

// rpm reads the integers of a header in place, so each must start at a multiple of its size.
std::size_t Alignment(std::uint32_t type) {
    return RpmHeaderIndex::IsStringType(type) ? 1 : std::max<std::size_t>(RpmHeaderIndex::ValueSize(type), 1);
}

// Tags below this one are reserved to the header's own bookkeeping (regions, the locale table).
constexpr std::uint32_t FirstDataTag = 100;
constexpr std::uint32_t HeaderImageTag = 61;
// The region entry and its trailer: a binary entry of one index entry's 16 bytes.
constexpr std::uint32_t RegionCount = RpmIndexEntrySize;
// Reading the store from the file for its strings goes in blocks of this size.
constexpr std::size_t ScanBlock = 64 * 1024;
// The first piece of a scan is short and each next one twice as long, up to a block: the many
// short strings of a main header left in the file then cost a short read each, not a block each.
constexpr std::size_t FirstScanPiece = 256;
// Walking the store for many entries' strings counts its NULs this many bytes at a time, and looks
// for the one that ends a string only inside such a piece: short, since each string that ends
// costs a piece more.
constexpr std::size_t CountPiece = 1024;

// Past rpm's bound the index's size would not even fit a 32-bit size_t; the readers bound it
// before, this keeps the index from ever taking such a count.
void RequireIndexBound(std::uint32_t indexCount, const char* what) {
    if (indexCount > RpmHeaderMaxIndexCount) {
        throw DataFormatException(std::string(what) + " is too large");
    }
}

}  // namespace

std::size_t RpmHeaderIndex::ValueSize(std::uint32_t type) {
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

bool RpmHeaderIndex::IsStringType(std::uint32_t type) {
    return type == TypeString || type == TypeStringArray || type == TypeI18nString;
}

std::vector<std::uint8_t> RpmHeaderStore::Read(std::size_t offset, std::size_t length, const char* what) const {
    if (offset > _Size || length > _Size - offset) {
        throw DataFormatException(std::string(what) + " lies outside the data");
    }
    if (_File == nullptr) {
        const std::span<const std::uint8_t> bytes = _Bytes.subspan(offset, length);
        return {bytes.begin(), bytes.end()};
    }
    std::vector<std::uint8_t> bytes(length);
    if (length != 0 && _File->Read(bytes.data(), _FileOffset + offset, length) != length) {
        throw DataFormatException(std::string(what) + " runs past the end of the file");
    }
    return bytes;
}

std::optional<std::size_t> RpmHeaderStore::StringsLength(std::size_t offset, std::uint32_t count) const {
    if (offset >= _Size || count == 0) {
        return std::nullopt;
    }
    // On the heap: the engine runs on host threads whose stacks may be small.
    std::vector<std::uint8_t> block(_File != nullptr ? std::min(_Size - offset, ScanBlock) : 0);
    std::size_t position = offset;
    std::size_t pieceLimit = FirstScanPiece;
    while (position < _Size) {
        const std::size_t piece = std::min(_Size - position, pieceLimit);
        pieceLimit = std::min(pieceLimit * 2, ScanBlock);
        const std::uint8_t* bytes = nullptr;
        if (_File == nullptr) {
            bytes = _Bytes.data() + position;
        } else {
            if (_File->Read(block.data(), _FileOffset + position, piece) != piece) {
                return std::nullopt;
            }
            bytes = block.data();
        }
        const std::uint8_t* cursor = bytes;
        const std::uint8_t* const end = bytes + piece;
        // A block that cannot hold the last string is counted whole, which stays fast however many
        // strings (empty ones included) it holds.
        const auto nuls = static_cast<std::size_t>(std::count(cursor, end, std::uint8_t{0}));
        if (nuls < count) {
            count -= static_cast<std::uint32_t>(nuls);
            position += piece;
            continue;
        }
        while (cursor < end) {
            const auto* nul = static_cast<const std::uint8_t*>(std::memchr(cursor, 0, static_cast<std::size_t>(end - cursor)));
            if (nul == nullptr) {
                break;
            }
            if (--count == 0) {
                return position + static_cast<std::size_t>(nul - bytes) + 1 - offset;
            }
            cursor = nul + 1;
        }
        position += piece;
    }
    return std::nullopt;
}

namespace {

// The strings that hold any data in the store, in the order of their offsets.
std::vector<std::size_t> OffsetOrder(std::span<const RpmHeaderStore::StringsAt> strings, std::size_t storeSize) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        if (strings[i]._Offset < storeSize && strings[i]._Count != 0) order.push_back(i);
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return strings[a]._Offset < strings[b]._Offset; });
    return order;
}

// How many bytes of piece, which holds at least wanted NULs, run up to its wanted-th NUL included.
std::size_t PastNuls(std::span<const std::uint8_t> piece, std::uint64_t wanted) {
    const std::uint8_t* cursor = piece.data();
    for (std::uint64_t left = wanted;; --left) {
        const auto* nul = static_cast<const std::uint8_t*>(
            std::memchr(cursor, 0, static_cast<std::size_t>(piece.data() + piece.size() - cursor)));
        cursor = nul + 1;
        if (left == 1) break;
    }
    return static_cast<std::size_t>(cursor - piece.data());
}

}  // namespace

std::vector<std::optional<std::size_t>> RpmHeaderStore::StringsLengths(std::span<const StringsAt> strings) const {
    std::vector<std::optional<std::size_t>> lengths(strings.size());
    const std::vector<std::size_t> order = OffsetOrder(strings, _Size);
    // The NULs met since the walk began; a string is open from its offset until the walk meets
    // the NUL of that number, its last one.
    std::uint64_t nuls = 0;
    using Open = std::pair<std::uint64_t, std::size_t>;
    std::priority_queue<Open, std::vector<Open>, std::greater<>> open;
    // A store in the file is read a block at a time, each block once.
    std::vector<std::uint8_t> block(_File == nullptr ? 0 : ScanBlock);
    std::size_t blockStart = 0;
    std::size_t blockLength = 0;
    const auto bytesAt = [&](std::size_t position, std::size_t end) -> std::span<const std::uint8_t> {
        if (_File == nullptr) return _Bytes.subspan(position, end - position);
        if (position < blockStart || position >= blockStart + blockLength) {
            const std::size_t wanted = std::min(ScanBlock, _Size - position);
            blockStart = position;
            blockLength = _File->Read(block.data(), _FileOffset + position, wanted) == wanted ? wanted : 0;
            if (blockLength == 0) return {};
        }
        return std::span<const std::uint8_t>(block).subspan(position - blockStart,
                                                            std::min(end, blockStart + blockLength) - position);
    };
    std::size_t position = 0;
    std::size_t next = 0;
    while (next < order.size() || !open.empty()) {
        // Bytes before the next offset that no open string covers are not read.
        if (open.empty()) position = strings[order[next]]._Offset;
        while (next < order.size() && strings[order[next]]._Offset == position) {
            const std::size_t i = order[next++];
            open.emplace(nuls + strings[i]._Count, i);
        }
        const std::size_t end = next < order.size() ? strings[order[next]]._Offset : _Size;
        const std::span<const std::uint8_t> bytes = position < end ? bytesAt(position, end) : std::span<const std::uint8_t>();
        if (bytes.empty()) break;  // the end of the store, or of what the file holds of it
        const std::span<const std::uint8_t> piece = bytes.first(std::min(bytes.size(), CountPiece));
        const std::uint64_t wanted = open.top().first - nuls;
        const auto counted = static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), std::uint8_t{0}));
        if (counted < wanted) {
            nuls += counted;
            position += piece.size();
            continue;
        }
        position += PastNuls(piece, wanted);
        nuls += wanted;
        while (!open.empty() && open.top().first == nuls) {
            lengths[open.top().second] = position - strings[open.top().second]._Offset;
            open.pop();
        }
    }
    return lengths;
}

RpmHeaderIndex::RpmHeaderIndex(std::span<const std::uint8_t> header, std::uint32_t indexCount,
                               std::uint32_t dataSize, const char* what, Rules rules)
    : _Store(std::span<const std::uint8_t>()) {
    RequireIndexBound(indexCount, what);
    ByteReader whole(header.data(), header.size());
    ByteReader index = whole.Take(RpmIndexEntrySize * std::size_t{indexCount}, what);
    const ByteReader store = whole.Take(dataSize, what);
    _Store = RpmHeaderStore(store.Rest());
    ReadEntries(index, indexCount, what, rules);
}

RpmHeaderIndex::RpmHeaderIndex(std::span<const std::uint8_t> index, const RpmHeaderStore& store,
                               std::uint32_t indexCount, const char* what, Rules rules)
    : _Store(store) {
    RequireIndexBound(indexCount, what);
    ByteReader whole(index.data(), index.size());
    ReadEntries(whole.Take(RpmIndexEntrySize * std::size_t{indexCount}, what), indexCount, what, rules);
}

namespace {

// Entries are measured in the order of their data, and one whose data starts inside the data
// measured before is refused before its own is looked at: so no byte of the store is scanned
// twice, whatever the entries claim. Strict: in index order, as rpm lays the data out and reads it
// back; otherwise in the order of the offsets.
std::vector<std::size_t> MeasuringOrder(const std::vector<RpmHeaderEntry>& entries, const RpmHeaderRules& rules) {
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (rules._RefuseOverlap && !rules._Strict) {
        // std::sort, not stable_sort: it takes no buffer from the heap.
        std::sort(order.begin(), order.end(), [&entries](std::size_t a, std::size_t b) {
            return entries[a]._Offset != entries[b]._Offset ? entries[a]._Offset < entries[b]._Offset : a < b;
        });
    }
    return order;
}

// The string lengths of all entries from one walk over the store, for entries that may share
// their strings; a non-string entry asks at the store's end, which answers none.
std::vector<std::optional<std::size_t>> SharedStringLengths(const std::vector<RpmHeaderEntry>& entries,
                                                            const RpmHeaderStore& store) {
    std::vector<RpmHeaderStore::StringsAt> strings;
    strings.reserve(entries.size());
    for (const RpmHeaderEntry& entry : entries) {
        strings.push_back({RpmHeaderIndex::IsStringType(entry._Type) ? entry._Offset : store.Size(), entry._Count});
    }
    return store.StringsLengths(strings);
}

// The entry's tag, type, count and alignment, before its data is measured; checked: by the strict
// rules too.
void CheckEntryShape(const RpmHeaderEntry& entry, const std::string& tagWhat, bool checked, std::size_t storeSize) {
    if (checked) {
        // rpm reads tags as signed numbers: one from 2^31 is below 100 there.
        if (entry._Tag < FirstDataTag || entry._Tag > 0x7FFFFFFF) {
            throw DataFormatException(tagWhat + " has a tag reserved to the header");
        }
    }
    if (entry._Type > TypeI18nString) {
        throw DataFormatException(tagWhat + " has unknown type " + std::to_string(entry._Type));
    }
    if (entry._Type == TypeString && entry._Count != 1) {
        throw DataFormatException(tagWhat + " holds a string count other than 1");
    }
    if (checked) {
        if (entry._Type == TypeNull) {
            throw DataFormatException(tagWhat + " is of the null type, which holds no data");
        }
        if (entry._Count == 0 || entry._Count > storeSize) {
            throw DataFormatException(tagWhat + " has an invalid count " + std::to_string(entry._Count));
        }
        if (entry._Offset % Alignment(entry._Type) != 0) {
            throw DataFormatException(tagWhat + " is not aligned for its type");
        }
    }
}

// The bytes the entry's data takes in the store, which must hold them all; shared: its string
// length measured with the others', when they may share strings.
std::size_t EntryLength(const RpmHeaderEntry& entry, const std::string& tagWhat, const RpmHeaderStore& store,
                        const std::optional<std::size_t>* shared) {
    const std::size_t storeSize = store.Size();
    if (RpmHeaderIndex::IsStringType(entry._Type)) {
        // count NUL-terminated strings from the offset, all inside the store.
        const std::optional<std::size_t> length =
            shared != nullptr ? *shared : store.StringsLength(entry._Offset, entry._Count);
        if (!length) {
            if (entry._Offset > storeSize) {
                throw DataFormatException(tagWhat + " lies outside the data");
            }
            throw DataFormatException(tagWhat + " runs past the end of the data");
        }
        return *length;
    }
    const std::uint64_t length = std::uint64_t{RpmHeaderIndex::ValueSize(entry._Type)} * entry._Count;
    if (entry._Offset > storeSize || length > storeSize - entry._Offset) {
        throw DataFormatException(tagWhat + " lies outside the data");
    }
    return static_cast<std::size_t>(length);
}

}  // namespace

void RpmHeaderIndex::ReadEntries(ByteReader index, std::uint32_t indexCount, const char* what, Rules rules) {
    const std::string entryWhat = std::string(what) + " index entry";
    _Entries.reserve(indexCount);
    for (std::uint32_t i = 0; i < indexCount; ++i) {
        RpmHeaderEntry entry{};
        entry._Tag = index.U32(entryWhat.c_str());
        entry._Type = index.U32(entryWhat.c_str());
        entry._Offset = index.U32(entryWhat.c_str());
        entry._Count = index.U32(entryWhat.c_str());
        _Entries.push_back(entry);
    }
    if (rules._Strict) {
        CheckRegion(what, rules, indexCount);
    }
    MeasureEntries(what, rules);
}

void RpmHeaderIndex::MeasureEntries(const char* what, const Rules& rules) {
    // Entries that may share their strings are measured together, in one walk over the store;
    // the others are each measured once anyway.
    const bool mayShare = !rules._RefuseOverlap && !rules._Strict;
    const std::vector<std::optional<std::size_t>> shared =
        mayShare ? SharedStringLengths(_Entries, _Store) : std::vector<std::optional<std::size_t>>();
    std::size_t previousEnd = 0;
    for (const std::size_t i : MeasuringOrder(_Entries, rules)) {
        RpmHeaderEntry& entry = _Entries[i];
        const std::string tagWhat = std::string(what) + " entry " + std::to_string(entry._Tag);
        const bool checked = rules._Strict && i > 0;  // the region entry is checked with its trailer
        const bool ordered = checked || (rules._RefuseOverlap && !rules._Strict);
        if (ordered && entry._Offset < previousEnd) {
            throw DataFormatException(tagWhat + " overlaps the data of another entry");
        }
        CheckEntryShape(entry, tagWhat, checked, _Store.Size());
        entry._Length = EntryLength(entry, tagWhat, _Store, mayShare ? &shared[i] : nullptr);
        const std::size_t end = entry._Offset + entry._Length;
        if (checked && end > _RegionDataLength - RegionCount && entry._Offset < _RegionDataLength) {
            throw DataFormatException(tagWhat + " overlaps the region trailer");
        }
        if (ordered) {
            previousEnd = std::max(previousEnd, end);
        }
        if (_Store.InMemory()) {
            entry._Data = _Store.View(entry._Offset, entry._Length);
        }
    }
}

void RpmHeaderIndex::CheckRegion(const char* what, const Rules& rules, std::uint32_t indexCount) {
    const std::string region = std::string(what) + " region";
    if (_Entries.empty() || _Entries[0]._Tag != rules._RegionTag) {
        throw DataFormatException(std::string(what) + " does not open with its region entry");
    }
    const RpmHeaderEntry& entry = _Entries[0];
    const std::size_t storeSize = _Store.Size();
    if (entry._Type != TypeBin || entry._Count != RegionCount || entry._Offset > storeSize ||
        storeSize - entry._Offset < RegionCount) {
        throw DataFormatException(region + " entry is malformed");
    }
    const std::vector<std::uint8_t> trailerBytes = _Store.Read(entry._Offset, RegionCount, region.c_str());
    ByteReader trailer(trailerBytes.data(), trailerBytes.size());
    const std::uint32_t tag = trailer.U32(region.c_str());
    const std::uint32_t type = trailer.U32(region.c_str());
    // The trailer's offset is the region's index size, negated.
    const std::uint32_t negatedSize = trailer.U32(region.c_str());
    const std::uint32_t count = trailer.U32(region.c_str());
    const std::uint32_t regionIndexBytes = 0u - negatedSize;
    // Old signing tools closed the signature region with the tag of a header image; rpm reads
    // those packages, so this reading does too.
    const bool imageTrailer = rules._RegionTag == SigTagHeaderSignatures && tag == HeaderImageTag;
    if ((tag != rules._RegionTag && !imageTrailer) || type != TypeBin || count != RegionCount || regionIndexBytes > 0x7FFFFFFF ||
        regionIndexBytes % RpmIndexEntrySize != 0) {
        throw DataFormatException(region + " trailer is malformed");
    }
    const std::uint32_t regionEntries = regionIndexBytes / RpmIndexEntrySize;
    _RegionDataLength = entry._Offset + RegionCount;
    if (regionEntries > indexCount) {
        throw DataFormatException(region + " is larger than the header");
    }
    if (rules._ExactRegion && (regionEntries != indexCount || _RegionDataLength != storeSize)) {
        throw DataFormatException(region + " does not cover the whole header");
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

std::vector<std::uint8_t> RpmHeaderIndex::Data(const RpmHeaderEntry& entry, const char* what) const {
    return _Store.Read(entry._Offset, entry._Length, what);
}

void RpmHeaderIndex::Hold(std::span<const std::uint32_t> tags, std::size_t maxLength, const char* what) {
    if (_Store.InMemory()) return;
    // Only the entry that Find answers, so that many entries of one tag hold no more than one.
    std::vector<std::uint32_t> held;
    for (auto it = _Entries.rbegin(); it != _Entries.rend(); ++it) {
        RpmHeaderEntry& entry = *it;
        if (std::find(tags.begin(), tags.end(), entry._Tag) == tags.end() ||
            std::find(held.begin(), held.end(), entry._Tag) != held.end()) {
            continue;
        }
        held.push_back(entry._Tag);
        RpmHeaderEntry prefix = entry;
        prefix._Length = std::min(entry._Length, maxLength);
        entry._Data = _Held.emplace_back(Data(prefix, what));
    }
}

std::string RpmHeaderIndex::FirstString(const RpmHeaderEntry& entry, const char* what) {
    if (!IsStringType(entry._Type) || entry._Count == 0) {
        throw DataFormatException(std::string(what) + " is not a string");
    }
    // The entry's data ends in a NUL, unless it was held cut short: the string ends at either.
    const auto end = std::find(entry._Data.begin(), entry._Data.end(), std::uint8_t{0});
    return std::string(entry._Data.begin(), end);
}

std::uint32_t RpmHeaderIndex::FirstInt32(const RpmHeaderEntry& entry, const char* what) {
    if (entry._Type != TypeInt32 || entry._Count == 0) {
        throw DataFormatException(std::string(what) + " is not a 32-bit integer");
    }
    ByteReader value(entry._Data.data(), entry._Data.size());
    return value.U32(what);
}
