#include "rpm/RpmModernVerifier.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "support/Base.h"
#include "support/ByteReader.h"
#include "crypto/Digest.h"
#include "crypto/DigestPipeline.h"
#include "support/Exceptions.h"
#include "openpgp/PgpSignatureData.h"
#include "rpm/RpmHeaderIndex.h"
#include "rpm/RpmLayout.h"

namespace {

constexpr std::uint8_t LeadMajorVersion4 = 4;

constexpr std::uint32_t BinaryType = 7;
constexpr std::size_t Md5Length = 16;
constexpr std::size_t DigestTextMaxRead = 256;
constexpr std::uint8_t RsaSignOnlyAlgorithm = 3;
constexpr std::uint8_t PgpHashSha256 = 8;
constexpr std::uint8_t PgpHashSha384 = 9;
constexpr std::uint8_t PgpHashSha512 = 10;

void RequireInsideFile(FileHelper& file, std::uint64_t offset, std::uint64_t length, const char* what) {
    const std::uint64_t fileSize = file.GetSize();
    if (offset > fileSize || length > fileSize - offset) {
        throw DataFormatException(std::string(what) + " runs past the end of the file");
    }
}

std::vector<std::uint8_t> ReadRange(FileHelper& file, std::uint64_t offset, std::uint64_t length, const char* what) {
    RequireInsideFile(file, offset, length, what);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (length != 0 && file.Read(bytes.data(), offset, length) != length) {
        throw DataFormatException(std::string(what) + " runs past the end of the file");
    }
    return bytes;
}

HeaderStructureHeader ReadIntro(FileHelper& file, std::uint64_t offset, const char* what) {
    const std::vector<std::uint8_t> introBytes = ReadRange(file, offset, sizeof(HeaderStructureHeader), what);
    ByteReader introReader(introBytes.data(), introBytes.size());
    const HeaderStructureHeader intro = ReadHeaderIntro(introReader, what);
    if (intro._MagicAndVersion != RpmHeaderMagicAndVersion) {
        throw DataFormatException(std::string(what) + " does not start with the header magic");
    }
    return intro;
}

// The main header, held whole: it is digested and signed as it stands.
struct MainHeader {
    HeaderStructureHeader _Intro{};
    std::vector<std::uint8_t> _Bytes;  // intro, index and store
    std::unique_ptr<RpmHeaderIndex> _Index;

    MainHeader(FileHelper& file, std::uint64_t offset) {
        constexpr const char* what = "RPM main header";
        _Intro = ReadIntro(file, offset, what);
        if (_Intro._IndexCount > RpmHeaderMaxIndexCount || _Intro._DataSize > RpmHeaderMaxDataSize) {
            throw DataFormatException(std::string(what) + " is too large");
        }
        const std::uint64_t length =
            sizeof(HeaderStructureHeader) + RpmIndexEntrySize * _Intro._IndexCount + _Intro._DataSize;
        _Bytes = ReadRange(file, offset, length, what);
        // As rpm reads a package's main header: its region covers all of it.
        RpmHeaderIndex::Rules rules;
        rules._RefuseOverlap = true;
        rules._Strict = true;
        rules._RegionTag = MainTagHeaderImmutable;
        rules._ExactRegion = true;
        _Index = std::make_unique<RpmHeaderIndex>(std::span(_Bytes).subspan(sizeof(HeaderStructureHeader)),
                                                  _Intro._IndexCount, _Intro._DataSize, what, rules);
    }
};

// The signature header: its index is held, its store left in the file. Only the few entries that
// the check uses are read from it, each when its turn comes.
struct SignatureHeader {
    HeaderStructureHeader _Intro{};
    std::uint64_t _Length = 0;  // intro, index and store
    std::unique_ptr<RpmHeaderIndex> _Index;

    explicit SignatureHeader(FileHelper& file) {
        constexpr const char* what = "RPM signature header";
        _Intro = ReadIntro(file, RpmSignatureHeaderOffset, what);
        if (_Intro._IndexCount > RpmSignatureHeaderMaxIndexCount || _Intro._DataSize > RpmSignatureHeaderMaxDataSize) {
            throw DataFormatException(std::string(what) + " is too large");
        }
        const std::uint64_t indexBytes = RpmIndexEntrySize * _Intro._IndexCount;
        _Length = sizeof(HeaderStructureHeader) + indexBytes + _Intro._DataSize;
        RequireInsideFile(file, RpmSignatureHeaderOffset, _Length, what);
        const std::vector<std::uint8_t> index = ReadRange(file, RpmFirstIndexEntryOffset, indexBytes, what);
        const RpmHeaderStore store(file, RpmFirstIndexEntryOffset + indexBytes, _Intro._DataSize);
        // Entries after the region are let through: rpm reads them too.
        RpmHeaderIndex::Rules rules;
        rules._RefuseOverlap = true;
        rules._Strict = true;
        rules._RegionTag = SigTagHeaderSignatures;
        _Index = std::make_unique<RpmHeaderIndex>(index, store, _Intro._IndexCount, what, rules);
        CheckEntries();
    }

    // The entries that the check reads, as rpm takes them: one of each tag at most (rpm would read
    // the first, this check used to read the last: either is a place to hide one), signatures in
    // binary entries, digests of their exact type and length.
    void CheckEntries() const {
        std::map<std::uint32_t, int> seen;
        for (const RpmHeaderEntry& entry : _Index->Entries()) {
            const std::string what = "RPM signature header entry " + std::to_string(entry._Tag);
            switch (entry._Tag) {
                case SigTagDsa:
                case SigTagRsa:
                case SigTagPgp:
                case SigTagGpg:
                    if (entry._Type != BinaryType) {
                        throw DataFormatException(what + " is not of the binary type");
                    }
                    break;
                case SigTagSha1:
                case SigTagSha256:
                case SigTagMd5: break;
                default: continue;
            }
            if (++seen[entry._Tag] > 1) {
                throw DataFormatException("RPM signature header holds more than one entry of tag " +
                                          std::to_string(entry._Tag));
            }
        }
    }
};

// A digest text as rpm takes it: a string entry of exactly the digest's hexadecimal digits, in
// either case.
bool IsHexText(const std::string& text, std::size_t digits) {
    return text.size() == digits &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool SameHex(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The signature packet of a signature entry, read from the store; an entry larger than any
// signature packet is refused unread.
std::unique_ptr<PgpSignatureData> ReadSignatureEntry(const RpmHeaderIndex& index, const RpmHeaderEntry& entry) {
    const std::string what = "RPM signature header entry " + std::to_string(entry._Tag);
    if (entry._Length > RpmSignatureEntryMaxSize) {
        throw DataFormatException(what + " is too large for a signature packet");
    }
    return PgpSignatureData::ReadModern(index.Data(entry, what.c_str()));
}

// A signature's failure to be read is kept until its turn comes, so that the digests are compared
// first.
struct SignatureReading {
    std::unique_ptr<PgpSignatureData> _Packet;
    std::exception_ptr _Failure;
};

SignatureReading ReadSignature(const RpmHeaderIndex& index, const RpmHeaderEntry& entry) {
    SignatureReading reading;
    try {
        reading._Packet = ReadSignatureEntry(index, entry);
        // No package tool writes the deprecated RSA sign-only identifier, and rpm refuses it; a
        // version 3 signature does not sign that octet, so it could be relabelled at will.
        if (reading._Packet->_PublicKeyAlgorithm == RsaSignOnlyAlgorithm) {
            throw DataFormatException("Signature public key algorithm " +
                                      PgpPacket::PublicKeyAlgorithmName(RsaSignOnlyAlgorithm) + " is not supported");
        }
        if (!CreatePgpHashDigest(reading._Packet->_HashAlgorithmId)) {
            throw DataFormatException(reading._Packet->_Unsupported.empty()
                                          ? "Signature hash algorithm " +
                                                std::to_string(reading._Packet->_HashAlgorithmId) + " is not supported"
                                          : reading._Packet->_Unsupported);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        reading._Failure = std::current_exception();
        reading._Packet.reset();
    }
    return reading;
}

std::string HexOf(DigestBase& digest) {
    std::unique_ptr<DigestBase> copy = digest.Copy();
    return Base::DumpBufferToString(copy->GetValue(), copy->GetLength(), false);
}

}  // namespace

RpmModernVerifier::RpmModernVerifier(FileHelper& package, std::string keyPath)
    : _Package(package), _KeyPath(std::move(keyPath)) {}

RpmModernVerifier::RpmModernVerifier(FileHelper& package, std::shared_ptr<const TrustedKey> key)
    : _Package(package), _KeyPath(key->Path()), _TrustedKey(std::move(key)) {}

RpmModernVerifier::~RpmModernVerifier() = default;

const PgpKeyring& RpmModernVerifier::Keyring() {
    if (!_Keyring) {
        _Keyring = _TrustedKey ? _TrustedKey->Keyring() : std::make_shared<const PgpKeyring>(TrustedKey::ReadFile(_KeyPath, KeyFileReading::Modern()));
    }
    return *_Keyring;
}

bool RpmModernVerifier::IsPackage(FileHelper& file) {
    if (file.IsFolder()) {
        return false;
    }
    // A file shorter than a lead reads as if zero bytes followed it, and so is not a package.
    std::array<std::uint8_t, RpmLeadSize> bytes{};
    file.Read(bytes.data(), 0, bytes.size());
    ByteReader reader(bytes.data(), bytes.size());
    const RpmLead lead = ReadRpmLead(reader);
    return lead._Magic == RpmLeadMagic &&
           (lead._MajorVersion == RpmLeadMajorVersion || lead._MajorVersion == LeadMajorVersion4);
}

ProcessingResult RpmModernVerifier::Verify(std::string& message) {
    {
        const std::vector<std::uint8_t> leadBytes = ReadRange(_Package, 0, RpmLeadSize, "RPM lead");
        ByteReader leadReader(leadBytes.data(), leadBytes.size());
        if (ReadRpmLead(leadReader)._SignatureType != RpmHeaderSignatureType) {
            throw DataFormatException("Illegal signature type");
        }
    }
    const SignatureHeader signatureHeader(_Package);
    const std::uint64_t signatureEnd = RpmSignatureHeaderOffset + signatureHeader._Length;
    const std::uint64_t mainHeaderOffset = (signatureEnd + 7) & ~std::uint64_t{7};
    const MainHeader mainHeader(_Package, mainHeaderOffset);
    const RpmHeaderIndex& signatures = *signatureHeader._Index;

    const RpmHeaderEntry* sha1Entry = signatures.Find(SigTagSha1);
    const RpmHeaderEntry* sha256Entry = signatures.Find(SigTagSha256);
    if (sha1Entry == nullptr && sha256Entry == nullptr) {
        return InvalidStructure;
    }
    const RpmHeaderEntry* md5Entry = signatures.Find(SigTagMd5);
    if (md5Entry != nullptr && (md5Entry->_Type != BinaryType || md5Entry->_Length < Md5Length)) {
        throw DataFormatException("RPM MD5 entry is shorter than 16 bytes");
    }
    if (md5Entry != nullptr && md5Entry->_Length != Md5Length) {
        throw DataFormatException("RPM MD5 entry is longer than 16 bytes");
    }
    // The few digest entries are small once their type is right; they are read now.
    // No digest is written in more than 128 digits, so a longer text cannot match and its first
    // bytes tell it apart.
    const auto readText = [&signatures](const RpmHeaderEntry& entry, const char* what) {
        RpmHeaderEntry prefix = entry;
        prefix._Length = std::min<std::size_t>(entry._Length, DigestTextMaxRead);
        std::vector<std::uint8_t> bytes = signatures.Data(prefix, what);
        bytes.push_back(0);
        prefix._Data = bytes;
        return RpmHeaderIndex::FirstString(prefix, what);
    };
    const auto readDigest = [&](const RpmHeaderEntry* entry, const char* what, std::size_t digits) {
        if (entry == nullptr) return std::string();
        const std::string text = readText(*entry, what);
        if (entry->_Type != HshString || !IsHexText(text, digits)) {
            throw DataFormatException(std::string(what) + " entry is not a string of " + std::to_string(digits) +
                                      " hexadecimal digits");
        }
        return text;
    };
    const std::string storedSha1 = readDigest(sha1Entry, "RPM SHA1 header hash", 40);
    const std::string storedSha256 = readDigest(sha256Entry, "RPM SHA256 header hash", 64);
    std::vector<std::uint8_t> storedMd5;
    if (md5Entry != nullptr) {
        RpmHeaderEntry first16 = *md5Entry;
        first16._Length = Md5Length;
        storedMd5 = signatures.Data(first16, "RPM MD5 entry");
    }

    // The header signatures: RSA in its own tag, EdDSA and DSA in the other one. Each one present
    // must verify, as rpm verifies each.
    struct HeaderSignature {
        const RpmHeaderEntry* _Entry;
        SignatureReading _Reading;
        std::unique_ptr<DigestBase> _Digest;
    };
    std::vector<HeaderSignature> headerSignatures;
    for (const std::uint32_t tag : {SigTagRsa, SigTagDsa}) {
        if (const RpmHeaderEntry* entry = signatures.Find(tag)) {
            HeaderSignature signature{entry, ReadSignature(signatures, *entry), nullptr};
            if (signature._Reading._Packet) {
                // Started by the signature itself: a version 6 salt precedes the signed data.
                signature._Digest = signature._Reading._Packet->StartDigest();
            }
            headerSignatures.push_back(std::move(signature));
        }
    }
    // Payload signatures are read one at a time: here for their hash algorithms, again when they
    // are verified. Those of one hash algorithm sign the same bytes, so one digest serves them all.
    std::vector<const RpmHeaderEntry*> payloadSignatures;
    std::map<std::uint8_t, std::unique_ptr<DigestBase>> payloadDigestByHash;
    for (const RpmHeaderEntry& entry : signatures.Entries()) {
        if (entry._Tag != SigTagPgp && entry._Tag != SigTagGpg) continue;
        payloadSignatures.push_back(&entry);
        const SignatureReading reading = ReadSignature(signatures, entry);
        if (reading._Packet && !payloadDigestByHash.contains(reading._Packet->_HashAlgorithmId)) {
            payloadDigestByHash.emplace(reading._Packet->_HashAlgorithmId,
                                        CreatePgpHashDigest(reading._Packet->_HashAlgorithmId));
        }
    }

    // The payload digest that the main header carries, and whether its algorithm is strong enough
    // to stand for the payload on its own.
    const RpmHeaderIndex& main = *mainHeader._Index;
    std::string storedPayloadDigest;
    std::unique_ptr<DigestBase> payloadDigest;
    bool payloadDigestCovers = false;
    if (const RpmHeaderEntry* entry = main.Find(MainTagPayloadDigest)) {
        storedPayloadDigest = RpmHeaderIndex::FirstString(*entry, "RPM payload digest");
        // Without an algorithm entry the digest is SHA-256, which is what packages that name none carry.
        const RpmHeaderEntry* algorithmEntry = main.Find(MainTagPayloadDigestAlgorithm);
        const std::uint32_t algorithm =
            algorithmEntry == nullptr ? PgpHashSha256
                                      : RpmHeaderIndex::FirstInt32(*algorithmEntry, "RPM payload digest algorithm");
        if (algorithm <= 0xFF) {
            payloadDigest = CreatePgpHashDigest(static_cast<std::uint8_t>(algorithm));
        }
        if (!payloadDigest) {
            throw DataFormatException("RPM payload digest algorithm " + std::to_string(algorithm) +
                                      " is not supported");
        }
        payloadDigestCovers =
            algorithm == PgpHashSha256 || algorithm == PgpHashSha384 || algorithm == PgpHashSha512;
    }

    // The main header feeds the header digests and the header signature's digest, and starts the
    // digests that run on over the payload; the payload is then read once for all of them.
    const std::span<const std::uint8_t> headerBytes(mainHeader._Bytes);
    std::unique_ptr<DigestBase> headerSha1;
    std::unique_ptr<DigestBase> headerSha256;
    if (sha1Entry != nullptr) {
        headerSha1 = std::make_unique<Digest>(soapWrap::Sha1);
    }
    if (sha256Entry != nullptr) {
        headerSha256 = CreatePgpHashDigest(PgpHashSha256);
    }
    std::unique_ptr<DigestBase> md5;
    if (md5Entry != nullptr) {
        md5 = std::make_unique<Digest>(soapWrap::Md5);
    }
    std::vector<DigestBase*> overHeader;
    std::vector<DigestBase*> overPayload;
    for (DigestBase* digest : {headerSha1.get(), headerSha256.get()}) {
        if (digest != nullptr) overHeader.push_back(digest);
    }
    for (const HeaderSignature& signature : headerSignatures) {
        if (signature._Digest) overHeader.push_back(signature._Digest.get());
    }
    for (const auto& [hash, digest] : payloadDigestByHash) {
        overHeader.push_back(digest.get());
        overPayload.push_back(digest.get());
    }
    if (md5) {
        overHeader.push_back(md5.get());
        overPayload.push_back(md5.get());
    }
    if (payloadDigest) {
        overPayload.push_back(payloadDigest.get());
    }
    for (DigestBase* digest : overHeader) {
        digest->Update(headerBytes.data(), headerBytes.size());
    }
    const std::uint64_t payloadOffset = mainHeaderOffset + headerBytes.size();
    const std::uint64_t payloadLength = FeedFileToDigests(_Package, payloadOffset, overPayload);

    // Every digest present must match, before any signature is looked at.
    if (sha1Entry != nullptr && !SameHex(HexOf(*headerSha1), storedSha1)) {
        message = "Invalid value of SHA1 header hash";
        return InvalidHash;
    }
    if (sha256Entry != nullptr && !SameHex(HexOf(*headerSha256), storedSha256)) {
        message = "Invalid value of SHA256 header hash";
        return InvalidHash;
    }
    if (md5 && std::memcmp(md5->GetValue(), storedMd5.data(), Md5Length) != 0) {
        message = "Invalid value of MD5 hash";
        return InvalidHash;
    }
    if (payloadDigest && !SameHex(HexOf(*payloadDigest), storedPayloadDigest)) {
        message = "Invalid value of payload digest";
        return InvalidHash;
    }
    // Once the digests match: without payload, the payload digests would cover the main header alone.
    if (payloadLength == 0) {
        return InvalidStructure;
    }

    if (headerSignatures.empty()) {
        return NotSigned;
    }
    for (HeaderSignature& signature : headerSignatures) {
        // The packet's own failure comes before anything about the key file.
        if (signature._Reading._Failure) {
            std::rethrow_exception(signature._Reading._Failure);
        }
        const ProcessingResult headerResult = Keyring().Verify(*signature._Reading._Packet, *signature._Digest, message);
        if (headerResult != Signed) {
            message = "Header signature is not valid." + message;
            return headerResult;
        }
        signature._Reading = {};
    }

    // Each header+payload signature present must verify, whatever else covers the payload.
    for (const RpmHeaderEntry* entry : payloadSignatures) {
        const SignatureReading reading = ReadSignature(signatures, *entry);
        if (reading._Failure) {
            std::rethrow_exception(reading._Failure);
        }
        const auto digest = payloadDigestByHash.find(reading._Packet->_HashAlgorithmId);
        if (digest == payloadDigestByHash.end()) {
            throw DataFormatException("RPM signature header changed while it was read");
        }
        std::string details;
        const ProcessingResult result = Keyring().Verify(*reading._Packet, *digest->second, details);
        if (result != Signed) {
            message = "PGP signature is not valid." + details;
            return result == NotSigned ? InvalidSignature : result;
        }
    }
    if (!payloadSignatures.empty()) {
        return Signed;
    }
    return payloadDigestCovers ? Signed : NotSigned;
}
