#include "rpm/RpmPackage.h"

#include <array>
#include <map>
#include <string>

#include "support/ByteReader.h"
#include "support/Exceptions.h"
#include "support/FileHelper.h"
#include "rpm/RpmEntryType.h"
#include "rpm/VerifySet.h"

namespace {

void RequireInsideFile(FileHelper& file, std::uint64_t offset, std::uint64_t length, const char* what) {
    const std::uint64_t fileSize = file.GetSize();
    if (offset > fileSize || length > fileSize - offset) {
        throw DataFormatException(std::string(what) + " runs past the end of the file");
    }
}

HeaderStructureHeader ReadIntro(FileHelper& file, std::uint64_t offset, const char* what) {
    const std::vector<std::uint8_t> introBytes =
        RpmPackage::ReadRange(file, offset, sizeof(HeaderStructureHeader), what);
    ByteReader introReader(introBytes.data(), introBytes.size());
    const HeaderStructureHeader intro = ReadHeaderIntro(introReader, what);
    if (intro._MagicAndVersion != RpmHeaderMagicAndVersion) {
        throw DataFormatException(std::string(what) + " does not start with the header magic");
    }
    return intro;
}

// The entries that a verify-set row reads, as rpm takes them: one of each tag at most (rpm would
// read the first, this check used to read the last: either is a place to hide one), signatures in
// binary entries. Digests are checked for their type and length by their items.
void CheckRowEntries(const RpmHeaderIndex& index) {
    std::map<std::uint32_t, int> seen;
    for (const RpmHeaderEntry& entry : index.Entries()) {
        const VerifyRow* row = FindVerifyRow(entry._Tag);
        if (row == nullptr) continue;
        if (row->_Encoding == VerifyEncoding::OpenPgpPacket && static_cast<RpmEntryType>(entry._Type) != RpmEntryType::Bin) {
            throw DataFormatException("RPM signature header entry " + std::to_string(entry._Tag) +
                                      " is not of the binary type");
        }
        if (++seen[entry._Tag] > 1) {
            throw DataFormatException("RPM signature header holds more than one entry of tag " +
                                      std::to_string(entry._Tag));
        }
    }
}

}  // namespace

std::vector<std::uint8_t> RpmPackage::ReadRange(FileHelper& file, std::uint64_t offset, std::uint64_t length,
                                                const char* what) {
    RequireInsideFile(file, offset, length, what);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (length != 0 && file.Read(bytes.data(), offset, length) != length) {
        throw DataFormatException(std::string(what) + " runs past the end of the file");
    }
    return bytes;
}

std::uint64_t RpmPackage::MainHeaderOffsetAfter(std::uint64_t signatureHeaderLength) {
    return (RpmSignatureHeaderOffset + signatureHeaderLength + 7) & ~std::uint64_t{7};
}

RpmLead RpmPackage::ReadLead(FileHelper& file) {
    const std::vector<std::uint8_t> bytes = ReadRange(file, 0, RpmLeadSize, "RPM lead");
    ByteReader reader(bytes.data(), bytes.size());
    return ReadRpmLead(reader);
}

RpmLead RpmPackage::PeekLead(FileHelper& file) {
    std::array<std::uint8_t, RpmLeadSize> bytes{};
    file.Read(bytes.data(), 0, bytes.size());
    ByteReader reader(bytes.data(), bytes.size());
    return ReadRpmLead(reader);
}

RpmPackage::RpmPackage(FileHelper& file) : _File(file) {
    _Lead = ReadLead(file);
    if (_Lead._SignatureType != RpmHeaderSignatureType) {
        throw DataFormatException("Illegal signature type");
    }
    ReadSignatureHeader();
    _MainHeaderOffset = MainHeaderOffsetAfter(_SignatureHeaderLength);
    ReadMainHeader();
}

RpmPackage::~RpmPackage() = default;

void RpmPackage::ReadSignatureHeader() {
    constexpr const char* what = "RPM signature header";
    const HeaderStructureHeader intro = ReadIntro(_File, RpmSignatureHeaderOffset, what);
    if (intro._IndexCount > RpmSignatureHeaderMaxIndexCount || intro._DataSize > RpmSignatureHeaderMaxDataSize) {
        throw DataFormatException(std::string(what) + " is too large");
    }
    const std::uint64_t indexBytes = RpmIndexEntrySize * intro._IndexCount;
    _SignatureHeaderLength = sizeof(HeaderStructureHeader) + indexBytes + intro._DataSize;
    RequireInsideFile(_File, RpmSignatureHeaderOffset, _SignatureHeaderLength, what);
    const std::vector<std::uint8_t> index = ReadRange(_File, RpmFirstIndexEntryOffset, indexBytes, what);
    const RpmHeaderStore store(_File, RpmFirstIndexEntryOffset + indexBytes, intro._DataSize);
    // Entries after the region are let through: rpm reads them too.
    RpmHeaderIndex::Rules rules;
    rules._RefuseOverlap = true;
    rules._Strict = true;
    rules._RegionTag = SigTagHeaderSignatures;
    _SignatureIndex = std::make_unique<RpmHeaderIndex>(index, store, intro._IndexCount, what, rules);
    CheckRowEntries(*_SignatureIndex);
}

void RpmPackage::ReadMainHeader() {
    constexpr const char* what = "RPM main header";
    const HeaderStructureHeader intro = ReadIntro(_File, _MainHeaderOffset, what);
    if (intro._IndexCount > RpmHeaderMaxIndexCount || intro._DataSize > RpmHeaderMaxDataSize) {
        throw DataFormatException(std::string(what) + " is too large");
    }
    const std::uint64_t length = sizeof(HeaderStructureHeader) + RpmIndexEntrySize * intro._IndexCount + intro._DataSize;
    _MainBytes = ReadRange(_File, _MainHeaderOffset, length, what);
    // As rpm reads a package's main header: its region covers all of it.
    RpmHeaderIndex::Rules rules;
    rules._RefuseOverlap = true;
    rules._Strict = true;
    rules._RegionTag = MainTagHeaderImmutable;
    rules._ExactRegion = true;
    _MainIndex = std::make_unique<RpmHeaderIndex>(std::span(_MainBytes).subspan(sizeof(HeaderStructureHeader)),
                                                  intro._IndexCount, intro._DataSize, what, rules);
}
