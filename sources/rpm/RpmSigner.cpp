#include "rpm/RpmSigner.h"

#include <array>

#include "support/ByteReader.h"
#include "crypto/Digest.h"
#include "crypto/DigestPipeline.h"
#include "support/Exceptions.h"
#include "rpm/RpmLayout.h"

RpmSigner::~RpmSigner() = default;

ProcessingResult RpmSigner::Process(bool /*first*/, bool writeThrough, std::string& message) {
    if (writeThrough && _OutputFile == nullptr) {
        throw ArgumentException("Function RpmSigner::Process needs an output file in write-through mode");
    }
    try {
        std::uint64_t mainHeaderOffset = 0;
        std::unique_ptr<RpmSignature> signature = ParseSignature(mainHeaderOffset, writeThrough);
        signature->RecordInto(_Record);
        if (writeThrough) {
            _OutputFile->AddBlankArea(signature->GetSignedSize());
        }
        PassDigestsToSignature(*signature, mainHeaderOffset, writeThrough);
        return signature->Verify(message);
    } catch (const std::exception& e) {
        if (_Record != nullptr) {
            _Record->_Raised = e.what();
        }
        throw;
    }
}

void RpmSigner::BuildContentInfo() {
    throw NotImplementedException("RpmSigner::BuildContentInfo() is not implemented");
}

void RpmSigner::RequireInsideFile(std::uint64_t offset, std::uint64_t length, const char* what) const {
    const std::uint64_t fileSize = _InputFile->GetSize();
    if (offset > fileSize || length > fileSize - offset) {
        throw DataFormatException(std::string(what) + " runs past the end of the file");
    }
}

HeaderStructureHeader RpmSigner::ReadHeaderIntroAt(std::uint64_t offset, const char* what) const {
    RequireInsideFile(offset, sizeof(HeaderStructureHeader), what);
    std::array<std::uint8_t, sizeof(HeaderStructureHeader)> bytes{};
    if (_InputFile->Read(bytes.data(), offset, bytes.size()) != bytes.size()) {
        throw DataFormatException(std::string(what) + " runs past the end of the file");
    }
    ByteReader reader(bytes.data(), bytes.size());
    return ReadHeaderIntro(reader, what);
}

void RpmSigner::RequireRegionEntry(const HeaderStructureHeader& structure) const {
    // A header without entries has none.
    if (structure._IndexCount == 0 ||
        !IsSignatureRegionEntry(ByteReader(_SignatureHeader.get(), RpmIndexEntrySize), structure._DataSize)) {
        throw DataFormatException("RPM signature header region entry (tag 62) is malformed");
    }
}

std::unique_ptr<RpmSignature> RpmSigner::ParseSignature(std::uint64_t& mainHeaderOffset, bool writeThrough) {
    FileHelper& file = *_InputFile;
    // The signature type is tested before the lead's length, so that a file that ends inside the
    // lead's reserved bytes is still refused for its type; the bytes past the end read as zero.
    std::array<std::uint8_t, RpmLeadSize> leadBytes{};
    const std::uint64_t leadLength = file.Read(leadBytes.data(), 0, leadBytes.size());
    ByteReader leadReader(leadBytes.data(), leadBytes.size());
    if (leadLength >= RpmSignatureTypeOffset + 2 && ReadRpmLead(leadReader)._SignatureType != RpmHeaderSignatureType) {
        throw DataFormatException("Illegal signature type");
    }
    if (leadLength != RpmLeadSize) {
        throw DataFormatException("RPM lead runs past the end of the file");
    }

    const HeaderStructureHeader structure = ReadHeaderIntroAt(RpmSignatureHeaderOffset, "RPM signature header");
    // Magic and header version: without them rpm does not read the package at all.
    if (structure._MagicAndVersion != RpmHeaderMagicAndVersion) {
        throw DataFormatException("RPM signature header does not start with the header magic");
    }

    if (writeThrough) {
        file.CopyData(_OutputFile, 0, RpmLeadSize);
    }
    // The file is known to reach the first entry; a tag cut short reads as zero bytes.
    std::array<std::uint8_t, 4> firstTag{};
    file.Read(firstTag.data(), RpmFirstIndexEntryOffset, firstTag.size());
    ByteReader firstTagReader(firstTag.data(), firstTag.size());
    if (firstTagReader.U32("RPM signature header first tag") != SigTagHeaderSignatures) {
        throw DataFormatException("RPM signature is expected to be the 1-st header");
    }

    // Nothing is allocated for what the header merely claims: it must lie inside the file.
    _IndexCount = structure._IndexCount;
    const std::uint64_t indexBytes = RpmIndexEntrySize * structure._IndexCount;
    const std::uint64_t headerBytes = indexBytes + structure._DataSize;
    RequireInsideFile(RpmFirstIndexEntryOffset, headerBytes, "RPM signature header");
    // Every payload-signature entry costs a signature check, however few bytes it takes.
    if (structure._IndexCount > RpmSignatureHeaderMaxIndexCount || structure._DataSize > RpmSignatureHeaderMaxDataSize) {
        throw DataFormatException("RPM signature header is too large");
    }
    // The index is held; the store stays in the file, of which only the entries used are read.
    _SignatureHeader = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(indexBytes));
    if (file.Read(_SignatureHeader.get(), RpmFirstIndexEntryOffset, indexBytes) != indexBytes) {
        throw DataFormatException("RPM signature header runs past the end of the file");
    }
    RequireRegionEntry(structure);
    const RpmHeaderStore store(file, RpmFirstIndexEntryOffset + indexBytes, structure._DataSize);
    auto signature = std::make_unique<RpmSignature>(_SignatureHeader.get(), store, structure);
    RpmSignature::RefuseOverlappingEntries(_SignatureHeader.get(), store, structure._IndexCount);

    const std::uint64_t end = RpmFirstIndexEntryOffset + headerBytes;
    mainHeaderOffset = (end + 7) & ~std::uint64_t{7};
    return signature;
}

RpmSignature& RpmSigner::PassDigestsToSignature(RpmSignature& signature, std::uint64_t mainHeaderOffset,
                                                bool writeThrough) const {
    FileHelper& file = *_InputFile;
    const HeaderStructureHeader structure = ReadHeaderIntroAt(mainHeaderOffset, "RPM main header");
    const std::uint64_t headerLength = ClaimedHeaderLength(structure);
    RequireInsideFile(mainHeaderOffset, headerLength, "RPM main header");
    // Bounded as rpm bounds it; past the bounds a header could make the check read gigabytes.
    if (!IsWithinHeaderBounds(structure)) {
        throw DataFormatException("RPM main header is too large");
    }

    // The main header is read once, a block at a time: it feeds the header SHA-1, whose state then
    // seeds the payload SHA-1, and the payload MD5.
    auto headerSha1 = std::make_unique<Digest>(soapWrap::Sha1);
    auto payloadMd5 = std::make_unique<Digest>(soapWrap::Md5);
    DigestBase* const headerDigests[] = {headerSha1.get(), payloadMd5.get()};
    if (FeedFileRangeToDigests(file, mainHeaderOffset, headerLength, headerDigests,
                               writeThrough ? _OutputFile : nullptr) != headerLength) {
        throw DataFormatException("RPM main header runs past the end of the file");
    }
    std::unique_ptr<DigestBase> payloadSha1 = headerSha1->Copy();

    // The payload is read once and feeds both payload digests, in the order they were computed before.
    DigestBase* const payloadDigests[] = {payloadMd5.get(), payloadSha1.get()};
    signature.SetPayloadLength(
        FeedFileToDigests(file, mainHeaderOffset + headerLength, payloadDigests, writeThrough ? _OutputFile : nullptr));

    // The first digest is only borrowed by the table until the second arrives; from then on the
    // table owns all of them.
    signature.SetDigest(HeaderSha1Digest, headerSha1.get());
    signature.SetDigest(PayloadMd5Digest, payloadMd5.get());
    payloadMd5.release();
    headerSha1.release();
    signature.SetDigest(PayloadSha1Digest, payloadSha1.get());
    payloadSha1.release();
    return signature;
}
