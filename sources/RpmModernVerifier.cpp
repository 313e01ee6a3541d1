#include "RpmModernVerifier.h"

#include <array>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "Base.h"
#include "ByteReader.h"
#include "Digest.h"
#include "DigestPipeline.h"
#include "Exceptions.h"
#include "PgpSignatureData.h"
#include "RpmHeaderIndex.h"
#include "RpmLayout.h"

namespace {

constexpr std::uint8_t LeadMajorVersion4 = 4;

constexpr std::uint32_t BinaryType = 7;
constexpr std::size_t Md5Length = 16;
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

// A whole header: its intro, then its index and data store, which are range-checked.
struct Header {
    HeaderStructureHeader _Intro{};
    std::vector<std::uint8_t> _Bytes;  // intro, index and store
    std::unique_ptr<RpmHeaderIndex> _Index;

    Header(FileHelper& file, std::uint64_t offset, const char* what) {
        const std::vector<std::uint8_t> introBytes = ReadRange(file, offset, sizeof(HeaderStructureHeader), what);
        ByteReader introReader(introBytes.data(), introBytes.size());
        _Intro = ReadHeaderIntro(introReader, what);
        if (_Intro._MagicAndVersion != RpmHeaderMagicAndVersion) {
            throw DataFormatException(std::string(what) + " does not start with the header magic");
        }
        if (_Intro._IndexCount > RpmHeaderMaxIndexCount || _Intro._DataSize > RpmHeaderMaxDataSize) {
            throw DataFormatException(std::string(what) + " is too large");
        }
        const std::uint64_t length =
            sizeof(HeaderStructureHeader) + RpmIndexEntrySize * _Intro._IndexCount + _Intro._DataSize;
        _Bytes = ReadRange(file, offset, length, what);
        _Index = std::make_unique<RpmHeaderIndex>(std::span(_Bytes).subspan(sizeof(HeaderStructureHeader)),
                                                  _Intro._IndexCount, _Intro._DataSize, what);
    }
};

// One OpenPGP signature of the package and the digest of what it signs. A packet that cannot be
// read keeps its failure until the signature's turn comes, so that the digests are compared first.
struct PendingSignature {
    std::unique_ptr<PgpSignatureData> _Packet;
    std::unique_ptr<DigestBase> _Digest;
    // The digest that the signature is checked against: its own, or one that it shares with the
    // other signatures over the same bytes.
    const DigestBase* _SignedData = nullptr;
    std::exception_ptr _Failure;

    explicit PendingSignature(const RpmHeaderEntry& entry) {
        try {
            _Packet = PgpSignatureData::ReadModern(entry._Data);
            _Digest = CreatePgpHashDigest(_Packet->_HashAlgorithmId);
            if (!_Digest) {
                throw DataFormatException(_Packet->_Unsupported.empty()
                                              ? "Signature hash algorithm " +
                                                    std::to_string(_Packet->_HashAlgorithmId) + " is not supported"
                                              : _Packet->_Unsupported);
            }
            _SignedData = _Digest.get();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            _Failure = std::current_exception();
            _Digest.reset();
        }
    }
};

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
        _Keyring = _TrustedKey ? _TrustedKey->Keyring() : std::make_shared<const PgpKeyring>(TrustedKey::ReadFile(_KeyPath));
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
    const Header signatureHeader(_Package, RpmSignatureHeaderOffset, "RPM signature header");
    const std::uint64_t signatureEnd = RpmSignatureHeaderOffset + signatureHeader._Bytes.size();
    const std::uint64_t mainHeaderOffset = (signatureEnd + 7) & ~std::uint64_t{7};
    const Header mainHeader(_Package, mainHeaderOffset, "RPM main header");
    const RpmHeaderIndex& signatures = *signatureHeader._Index;

    const RpmHeaderEntry* sha1Entry = signatures.Find(SigTagSha1);
    const RpmHeaderEntry* sha256Entry = signatures.Find(SigTagSha256);
    if (sha1Entry == nullptr && sha256Entry == nullptr) {
        return InvalidStructure;
    }
    const RpmHeaderEntry* md5Entry = signatures.Find(SigTagMd5);
    if (md5Entry != nullptr && (md5Entry->_Type != BinaryType || md5Entry->_Data.size() < Md5Length)) {
        throw DataFormatException("RPM MD5 entry is shorter than 16 bytes");
    }

    // The header signature: RSA in its own tag, EdDSA and DSA in the other one.
    const RpmHeaderEntry* headerSignatureEntry = signatures.Find(SigTagRsa);
    if (headerSignatureEntry == nullptr) {
        headerSignatureEntry = signatures.Find(SigTagDsa);
    }
    std::unique_ptr<PendingSignature> headerSignature;
    if (headerSignatureEntry != nullptr) {
        headerSignature = std::make_unique<PendingSignature>(*headerSignatureEntry);
    }
    std::vector<PendingSignature> payloadSignatures;
    for (const RpmHeaderEntry& entry : signatures.Entries()) {
        if (entry._Tag == SigTagPgp || entry._Tag == SigTagGpg) {
            payloadSignatures.emplace_back(entry);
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
    if (headerSignature && headerSignature->_Digest) {
        overHeader.push_back(headerSignature->_Digest.get());
    }
    // Payload signatures of one hash algorithm sign the same bytes, so one digest serves them all:
    // a package of thousands of entries is still hashed once per algorithm.
    std::map<std::uint8_t, const DigestBase*> payloadDigestByHash;
    for (PendingSignature& signature : payloadSignatures) {
        if (!signature._Digest) continue;
        const auto [shared, added] =
            payloadDigestByHash.try_emplace(signature._Packet->_HashAlgorithmId, signature._Digest.get());
        if (added) {
            overHeader.push_back(signature._Digest.get());
            overPayload.push_back(signature._Digest.get());
        } else {
            signature._Digest.reset();
            signature._SignedData = shared->second;
        }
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
    if (sha1Entry != nullptr && HexOf(*headerSha1) != RpmHeaderIndex::FirstString(*sha1Entry, "RPM SHA1 header hash")) {
        message = "Invalid value of SHA1 header hash";
        return InvalidHash;
    }
    if (sha256Entry != nullptr &&
        HexOf(*headerSha256) != RpmHeaderIndex::FirstString(*sha256Entry, "RPM SHA256 header hash")) {
        message = "Invalid value of SHA256 header hash";
        return InvalidHash;
    }
    if (md5 && std::memcmp(md5->GetValue(), md5Entry->_Data.data(), Md5Length) != 0) {
        message = "Invalid value of MD5 hash";
        return InvalidHash;
    }
    if (payloadDigest && HexOf(*payloadDigest) != storedPayloadDigest) {
        message = "Invalid value of payload digest";
        return InvalidHash;
    }
    // Once the digests match: without payload, the payload digests would cover the main header alone.
    if (payloadLength == 0) {
        return InvalidStructure;
    }

    if (!headerSignature) {
        return NotSigned;
    }
    // The packet's own failure comes before anything about the key file.
    const auto verify = [this](const PendingSignature& signature, std::string& details) {
        if (signature._Failure) {
            std::rethrow_exception(signature._Failure);
        }
        return Keyring().Verify(*signature._Packet, *signature._SignedData, details);
    };
    const ProcessingResult headerResult = verify(*headerSignature, message);
    if (headerResult != Signed) {
        message = "Header signature is not valid." + message;
        return headerResult;
    }

    // A header+payload signature that is present must verify, whatever else covers the payload;
    // one of several is enough.
    if (!payloadSignatures.empty()) {
        ProcessingResult result = NotSigned;
        for (const PendingSignature& signature : payloadSignatures) {
            std::string details;
            result = verify(signature, details);
            if (result == Signed) {
                return Signed;
            }
            message = details;
        }
        message = "PGP signature is not valid." + message;
        return result == NotSigned ? InvalidSignature : result;
    }
    return payloadDigestCovers ? Signed : NotSigned;
}
