#include "rpm/RpmPackage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "crypto/DigestBase.h"
#include "support/ByteReader.h"
#include "support/Exceptions.h"
#include "support/FileHelper.h"
#include "rpm/RpmEntryType.h"
#include "rpm/VerifyPolicy.h"
#include "rpm/VerifySet.h"

namespace {

// Compares length with what is left after offset rather than adding the two, as a sum of large
// values could wrap round and pass. In a file of 100 bytes, offset 96 with length 16 raises,
// because only 4 bytes are left.
void RequireInsideFile(FileHelper& file, std::uint64_t offset, std::uint64_t length, const char* what) {
    const std::uint64_t fileSize = file.GetSize();
    if (offset > fileSize || length > fileSize - offset) {
        throw DataFormatException(std::string(what) + " runs past the end of the file");
    }
}

// The entries that a verify-set row reads, as rpm takes them: one of each tag at most (rpm would
// read the first, this check used to read the last: either is a place to hide one), signatures in
// binary entries, signature arrays in string arrays. Digests are checked for their type and length
// by their items. Answers the first duplicate, for Read to raise once it knows the format.
std::string CheckRowEntries(const RpmHeaderIndex& index) {
    std::map<std::uint32_t, int> seen;
    std::string duplicate;
    for (const RpmHeaderEntry& entry : index.Entries()) {
        const VerifyRow* row = FindVerifyRow(entry._Tag);
        // Tags without a verify-set row may repeat and have any type as far as this check goes.
        if (row == nullptr) continue;
        const RpmEntryType type = static_cast<RpmEntryType>(entry._Type);
        // A wrong type raises at once, whatever the format; only a duplicate waits for Read.
        if (row->_Encoding == VerifyEncoding::OpenPgpPacket && type != RpmEntryType::Bin) {
            throw DataFormatException("RPM signature header entry " + std::to_string(entry._Tag) +
                                      " is not of the binary type");
        }
        if (row->_Encoding == VerifyEncoding::OpenPgpBase64Array && type != RpmEntryType::StringArray) {
            throw DataFormatException("RPM signature header entry " + std::to_string(entry._Tag) +
                                      " is not of the string array type");
        }
        // Counted per tag, so the second entry of a tag sets the text; later duplicates, of this
        // tag or another, leave it as it is.
        if (++seen[entry._Tag] > 1 && duplicate.empty()) {
            duplicate = "RPM signature header holds more than one entry of tag " + std::to_string(entry._Tag);
        }
    }
    return duplicate;
}

}  // namespace

std::vector<std::uint8_t> RpmPackage::ReadRange(FileHelper& file, std::uint64_t offset, std::uint64_t length,
                                                const char* what) {
    RequireInsideFile(file, offset, length, what);
    if (length > std::numeric_limits<std::size_t>::max()) {
        throw DataFormatException(std::string(what) + " is too large");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (length != 0 && file.Read(bytes.data(), offset, length) != length) {
        throw DataFormatException(std::string(what) + " runs past the end of the file");
    }
    return bytes;
}

std::uint64_t RpmPackage::MainHeaderOffsetAfter(std::uint64_t signatureHeaderLength) {
    // Adding 7 and clearing the low three bits rounds up and leaves an aligned offset alone. A
    // signature header of 53 bytes ends at 96 + 53 = 149; 149 + 7 = 156, which clears to 152.
    return (RpmSignatureHeaderOffset + signatureHeaderLength + 7) & ~std::uint64_t{7};
}

bool RpmPackage::IsPackageFor(FileHelper& file, const VerifyPolicy& policy) {
    if (file.IsFolder()) {
        return false;
    }
    std::array<std::uint8_t, RpmLeadSize> bytes{};
    file.Read(bytes.data(), 0, bytes.size());
    ByteReader reader(bytes.data(), bytes.size());
    const RpmLead lead = ReadRpmLead(reader);
    return lead._Magic == RpmLeadMagic && policy.ReadsLead(lead._MajorVersion, lead._MinorVersion);
}

RpmPackage::RpmPackage(FileHelper& file, Reading reading) : _File(file), _Reading(reading) {}

RpmPackage::~RpmPackage() = default;

void RpmPackage::Read() {
    ReadLead();
    ReadSignatureHeader();
    _MainHeaderOffset = MainHeaderOffsetAfter(_SignatureHeaderLength);
    // A duplicate signature entry is refused as before, unless the package is of the v6 format,
    // whose structure rule (VerifyPolicy) answers for it.
    try {
        ReadMainHeader();
    } catch (const DataFormatException&) {
        // When the main header fails too, its format cannot be relied on, so the duplicate is
        // reported in place of that failure. An inspection never fills the text and rethrows what
        // it caught.
        if (!_DuplicateRowEntry.empty()) throw DataFormatException(_DuplicateRowEntry);
        throw;
    }
    if (!_DuplicateRowEntry.empty() && !IsFormat6()) throw DataFormatException(_DuplicateRowEntry);
}

// False until the main header is indexed. Type and count are tested before the value is read, so
// an entry of another shape counts as not v6 instead of raising.
bool RpmPackage::IsFormat6() const {
    const RpmHeaderEntry* format = _MainIndex ? _MainIndex->Find(MainTagRpmFormat) : nullptr;
    return format != nullptr && static_cast<RpmEntryType>(format->_Type) == RpmEntryType::Int32 &&
           format->_Count == 1 && RpmHeaderIndex::FirstInt32(*format, "RPM format") == RpmFormatV6;
}

void RpmPackage::ReadLead() {
    _LeadBytes = ReadRange(_File, 0, RpmLeadSize, "RPM lead");
    ByteReader reader(_LeadBytes.data(), _LeadBytes.size());
    _Lead = ReadRpmLead(reader);
    // Set before the two checks, so a lead that they refuse can still be looked at. The version is
    // not checked here; IsPackageFor puts it to the policy.
    _HasLead = true;
    if (_Lead._Magic != RpmLeadMagic) throw DataFormatException("not an RPM file: the lead's magic is wrong");
    if (_Lead._SignatureType != RpmHeaderSignatureType) throw DataFormatException("Illegal signature type");
}

// A verification refuses a header without the magic before reading further; an inspection reads
// on and says so.
HeaderStructureHeader RpmPackage::ReadIntro(std::uint64_t offset, const char* what) const {
    const std::vector<std::uint8_t> introBytes = ReadRange(_File, offset, sizeof(HeaderStructureHeader), what);
    ByteReader introReader(introBytes.data(), introBytes.size());
    const HeaderStructureHeader intro = ReadHeaderIntro(introReader, what);
    if (_Reading == Reading::Verification && intro._MagicAndVersion != RpmHeaderMagicAndVersion) {
        throw DataFormatException(std::string(what) + " does not start with the header magic");
    }
    return intro;
}

// Either branch must set _SignatureHeaderLength, from which Read works out where the main header
// starts.
void RpmPackage::ReadSignatureHeader() {
    _SignatureIntro = ReadIntro(RpmSignatureHeaderOffset, "RPM signature header");
    if (_Reading == Reading::Verification) {
        VerifySignatureHeader();
    } else {
        InspectSignatureHeader();
    }
}

void RpmPackage::VerifySignatureHeader() {
    constexpr const char* what = "RPM signature header";
    const HeaderStructureHeader& intro = _SignatureIntro;
    if (intro._IndexCount > RpmSignatureHeaderMaxIndexCount || intro._DataSize > RpmSignatureHeaderMaxDataSize) {
        throw DataFormatException(std::string(what) + " is too large");
    }
    const std::uint64_t indexBytes = RpmIndexEntrySize * intro._IndexCount;
    _SignatureHeaderLength = sizeof(HeaderStructureHeader) + indexBytes + intro._DataSize;
    // Covers the store as well, which is not read here; the ReadRange below would only prove that
    // the index is inside the file.
    RequireInsideFile(_File, RpmSignatureHeaderOffset, _SignatureHeaderLength, what);
    const std::vector<std::uint8_t> index = ReadRange(_File, RpmFirstIndexEntryOffset, indexBytes, what);
    const RpmHeaderStore store(_File, RpmFirstIndexEntryOffset + indexBytes, intro._DataSize);
    // Entries after the region are let through: rpm reads them too.
    RpmHeaderIndex::Rules rules;
    rules._RefuseOverlap = true;
    rules._Strict = true;
    rules._RegionTag = SigTagHeaderSignatures;
    _SignatureIndex = std::make_unique<RpmHeaderIndex>(index, store, intro._IndexCount, what, rules);
    // Set before the row check, so the indexed header stays available when an entry's type is
    // refused.
    _HasSignatureHeader = true;
    _DuplicateRowEntry = CheckRowEntries(*_SignatureIndex);
}

void RpmPackage::InspectSignatureHeader() {
    constexpr const char* what = "RPM signature header";
    const HeaderStructureHeader& intro = _SignatureIntro;
    // Held whole to show what a verification refuses, but no larger than rpm reads any header.
    if (!IsWithinHeaderBounds(intro)) {
        throw DataFormatException(std::string(what) + " is too large");
    }
    const std::uint64_t headerBytes = ClaimedHeaderLength(intro) - sizeof(HeaderStructureHeader);
    _SignatureBytes = ReadRange(_File, RpmFirstIndexEntryOffset, headerBytes, what);
    _SignatureHeaderLength = sizeof(HeaderStructureHeader) + headerBytes;
    _HasSignatureHeader = true;
    if (intro._MagicAndVersion != RpmHeaderMagicAndVersion) {
        _SignatureProblem = "the signature header's magic is wrong";
    } else if (intro._IndexCount == 0 ||
               !IsSignatureRegionEntry(ByteReader(_SignatureBytes.data(), RpmIndexEntrySize), intro._DataSize)) {
        _SignatureProblem = "the signature header's region entry (tag 62) is malformed";
    }
    try {
        _SignatureIndex = std::make_unique<RpmHeaderIndex>(_SignatureBytes, intro._IndexCount, intro._DataSize, what);
    } catch (const EngineException& e) {
        _SignatureProblem = e.what();
    }
}

std::pair<std::uint64_t, std::uint64_t> RpmPackage::SignatureEntryRange(const RpmHeaderEntry& entry) const {
    // Entry offsets count from the start of the store, which follows the index. With 7 entries,
    // offset 20 and length 16, the range is 112 + 112 + 20 = 244 to 260.
    const std::uint64_t begin =
        RpmFirstIndexEntryOffset + RpmIndexEntrySize * std::uint64_t{_SignatureIntro._IndexCount} + entry._Offset;
    return {begin, begin + entry._Length};
}

namespace {

// The main-header entries that a check reads: the verify set's rows of the main header, the
// entries that name their hashes, the package format.
std::vector<std::uint32_t> CheckedMainHeaderTags() {
    std::vector<std::uint32_t> tags = {MainTagRpmFormat};
    for (const VerifyRow& row : VerifyRows) {
        if (row._Header != VerifyHeader::Main) continue;
        tags.push_back(row._Tag);
        if (row._HashTag != 0) tags.push_back(row._HashTag);
    }
    return tags;
}

// Of a held entry, more than any digest text, format or algorithm takes.
constexpr std::size_t HeldEntryMaxLength = 4096;

}  // namespace

void RpmPackage::ReadMainHeader() {
    constexpr const char* what = "RPM main header";
    _MainIntro = ReadIntro(_MainHeaderOffset, what);
    const bool verification = _Reading == Reading::Verification;
    // Bounded as rpm bounds it, before anything is read: a header of more than 4 GiB would not
    // even fit a 32-bit build's size_t.
    if (!IsWithinHeaderBounds(_MainIntro)) {
        throw DataFormatException(std::string(what) + " is too large");
    }
    _MainHeaderLength = ClaimedHeaderLength(_MainIntro);
    const std::uint64_t indexEnd = sizeof(HeaderStructureHeader) + RpmIndexEntrySize * std::uint64_t{_MainIntro._IndexCount};
    if (!verification) {
        _MainBytes = ReadRange(_File, _MainHeaderOffset, _MainHeaderLength, what);
        _HasMainHeader = true;
        _MainIndex = std::make_unique<RpmHeaderIndex>(std::span(_MainBytes).subspan(sizeof(HeaderStructureHeader)),
                                                      _MainIntro._IndexCount, _MainIntro._DataSize, what);
        return;
    }
    // The store stays in the file; only the index and the entries the check uses are held.
    RequireInsideFile(_File, _MainHeaderOffset, _MainHeaderLength, what);
    _MainBytes = ReadRange(_File, _MainHeaderOffset, indexEnd, what);
    _HasMainHeader = true;
    // As rpm reads a package's main header: its region covers all of it.
    RpmHeaderIndex::Rules rules;
    rules._RefuseOverlap = true;
    rules._Strict = true;
    rules._RegionTag = MainTagHeaderImmutable;
    rules._ExactRegion = true;
    const RpmHeaderStore store(_File, _MainHeaderOffset + indexEnd, _MainIntro._DataSize);
    _MainIndex = std::make_unique<RpmHeaderIndex>(std::span(_MainBytes).subspan(sizeof(HeaderStructureHeader)), store,
                                                  _MainIntro._IndexCount, what, rules);
    static const std::vector<std::uint32_t> checked = CheckedMainHeaderTags();
    _MainIndex->Hold(checked, HeldEntryMaxLength, what);
}

void RpmPackage::FeedMainHeader(std::span<DigestBase* const> digests) const {
    constexpr const char* what = "RPM main header";
    if (_MainBytes.size() == _MainHeaderLength) {
        for (DigestBase* digest : digests) digest->Update(_MainBytes.data(), _MainBytes.size());
        return;
    }
    // What the check took from the header, at its offsets in the header.
    std::vector<std::pair<std::uint64_t, std::span<const std::uint8_t>>> taken = {{0, _MainBytes}};
    if (_MainIndex) {
        for (const RpmHeaderEntry& entry : _MainIndex->Entries()) {
            if (!entry._Data.empty()) taken.emplace_back(_MainBytes.size() + entry._Offset, entry._Data);
        }
    }
    constexpr std::size_t BlockSize = FileHelper::GetBufferSize();
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(BlockSize);
    _File.Seek(_MainHeaderOffset);
    for (std::uint64_t position = 0; position < _MainHeaderLength;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(_MainHeaderLength - position, BlockSize));
        if (_File.Read(block.get(), wanted) != wanted) {
            throw DataFormatException(std::string(what) + " runs past the end of the file");
        }
        for (const auto& [at, bytes] : taken) {
            const std::uint64_t begin = std::max(at, position);
            const std::uint64_t end = std::min(at + bytes.size(), position + wanted);
            if (begin < end && std::memcmp(block.get() + (begin - position), bytes.data() + (begin - at),
                                           static_cast<std::size_t>(end - begin)) != 0) {
                throw DataFormatException(std::string(what) + " changed while it was read");
            }
        }
        for (DigestBase* digest : digests) digest->Update(block.get(), wanted);
        position += wanted;
    }
}
