#include "rpm/VerifySet.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "crypto/Digest.h"
#include "crypto/DigestPipeline.h"
#include "rpm/RpmEntryType.h"
#include "rpm/RpmPackage.h"
#include "rpm/VerifyPolicy.h"
#include "support/Base.h"
#include "support/Exceptions.h"

namespace {

// No digest is written in more than 128 digits, so a longer text cannot match and its first bytes
// tell it apart.
constexpr std::size_t DigestTextMaxRead = 256;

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

std::string HexOf(const DigestBase& digest) {
    std::unique_ptr<DigestBase> copy = digest.Copy();
    return Base::DumpBufferToString(copy->GetValue(), copy->GetLength(), false);
}

// The issuer as the signature names it: its fingerprint where it carries one, else its key ID.
void RecordIssuer(VerifyItem& item, const PgpSignatureData& packet) {
    if (!packet._IssuerFingerprint.empty()) {
        item._Issuer = packet._IssuerFingerprint;
        item._IssuerFingerprintVersion = packet._IssuerFingerprintVersion;
    } else if (packet._HasIssuerID) {
        item._Issuer.assign(std::begin(packet._IssuerID), std::end(packet._IssuerID));
    }
}

}  // namespace

DigestBase* RangeDigests::Of(VerifyRange range, std::uint8_t hash, std::span<const std::uint8_t> salt) {
    Key key(range, hash, std::vector<std::uint8_t>(salt.begin(), salt.end()));
    auto found = _Digests.find(key);
    if (found == _Digests.end()) {
        std::unique_ptr<DigestBase> digest = CreatePgpHashDigest(hash);
        if (digest && !salt.empty()) digest->Update(salt.data(), salt.size());
        found = _Digests.emplace(std::move(key), std::move(digest)).first;
    }
    return found->second.get();
}

std::uint64_t RangeDigests::Feed(const RpmPackage& package) {
    const std::span<const std::uint8_t> header = package.MainHeaderBytes();
    std::vector<DigestBase*> overPayload;
    for (const auto& [key, digest] : _Digests) {
        if (!digest) continue;
        const VerifyRange range = std::get<VerifyRange>(key);
        if (CoversHeader(range)) digest->Update(header.data(), header.size());
        if (CoversPayload(range)) overPayload.push_back(digest.get());
    }
    return FeedFileToDigests(package.File(), package.PayloadOffset(), overPayload);
}

VerifySet::VerifySet(const RpmPackage& package, const VerifyPolicy& policy,
                     const std::function<const PgpKeyring&()>& keyring)
    : _Package(package), _Policy(policy), _Keyring(keyring) {
    MakeItems();
}

void VerifySet::MakeItems() {
    const auto add = [this](const VerifyRow& row, const RpmHeaderEntry& entry) {
        VerifyItem& item = _Items.emplace_back();
        item._Row = &row;
        item._Entry = &entry;
    };
    const auto signsPayload = [](const VerifyRow& row) {
        return row._Kind == VerifyKind::Signature && CoversPayload(row._Range);
    };
    for (const VerifyRow& row : VerifyRows) {
        if (!_Policy.Counts(row._Tag) || signsPayload(row)) continue;
        const RpmHeaderIndex& header =
            row._Header == VerifyHeader::Main ? _Package.MainHeader() : _Package.SignatureHeader();
        if (const RpmHeaderEntry* entry = header.Find(row._Tag)) add(row, *entry);
    }
    // The header+payload signatures are verified as the signature header lists them.
    for (const RpmHeaderEntry& entry : _Package.SignatureHeader().Entries()) {
        const VerifyRow* row = FindVerifyRow(entry._Tag);
        if (row != nullptr && signsPayload(*row) && _Policy.Counts(row->_Tag)) add(*row, entry);
    }
}

bool VerifySet::HasHeaderDigest() const {
    std::size_t present = 0;
    for (const std::uint32_t tag : _Policy._HeaderDigestTags) {
        present += _Package.SignatureHeader().Find(tag) != nullptr ? 1 : 0;
    }
    return _Policy._NeedsEveryHeaderDigest ? present == _Policy._HeaderDigestTags.size() : present > 0;
}

// A binary digest's type and length, before any text is read.
void VerifySet::CheckBinaryShapes() const {
    for (const VerifyItem& item : _Items) {
        const VerifyRow& row = *item._Row;
        if (row._Kind != VerifyKind::Digest || row._Encoding != VerifyEncoding::Binary) continue;
        const std::string what = std::string("RPM ") + row._What + " entry is ";
        if (static_cast<RpmEntryType>(item._Entry->_Type) != RpmEntryType::Bin || item._Entry->_Length < row._MinSize) {
            throw DataFormatException(what + "shorter than " + std::to_string(row._MinSize) + " bytes");
        }
        if (item._Entry->_Length > row._MaxSize) {
            throw DataFormatException(what + "longer than " + std::to_string(row._MaxSize) + " bytes");
        }
    }
}

// The few digest entries are small once their type is right; they are read now.
void VerifySet::ReadStoredDigests() {
    CheckBinaryShapes();
    for (VerifyItem& item : _Items) {
        const VerifyRow& row = *item._Row;
        if (row._Kind != VerifyKind::Digest) continue;
        if (row._Encoding == VerifyEncoding::Binary) {
            RpmHeaderEntry exact = *item._Entry;
            exact._Length = row._MaxSize;
            item._StoredBytes = _Package.SignatureHeader().Data(exact, (std::string("RPM ") + row._What + " entry").c_str());
        } else if (row._Header == VerifyHeader::Main) {
            item._StoredText = RpmHeaderIndex::FirstString(*item._Entry, (std::string("RPM ") + row._What).c_str());
            ReadPayloadDigestAlgorithm(item);
        } else {
            ReadStoredText(item);
        }
    }
}

void VerifySet::ReadStoredText(VerifyItem& item) const {
    const std::string what = std::string("RPM ") + item._Row->_What;
    RpmHeaderEntry prefix = *item._Entry;
    prefix._Length = std::min<std::size_t>(prefix._Length, DigestTextMaxRead);
    std::vector<std::uint8_t> bytes = _Package.SignatureHeader().Data(prefix, what.c_str());
    bytes.push_back(0);
    prefix._Data = bytes;
    item._StoredText = RpmHeaderIndex::FirstString(prefix, what.c_str());
    if (static_cast<RpmEntryType>(item._Entry->_Type) != RpmEntryType::String ||
        !IsHexText(item._StoredText, item._Row->_MaxSize)) {
        throw DataFormatException(what + " entry is not a string of " + std::to_string(item._Row->_MaxSize) +
                                  " hexadecimal digits");
    }
}

// The main header's payload digest names its algorithm beside it; without one it is the row's,
// SHA-256, which is what packages that name none carry.
void VerifySet::ReadPayloadDigestAlgorithm(VerifyItem& item) {
    const RpmHeaderEntry* algorithmEntry = _Package.MainHeader().Find(MainTagPayloadDigestAlgorithm);
    const std::uint32_t algorithm =
        algorithmEntry == nullptr ? static_cast<std::uint32_t>(*item._Row->_Hash)
                                  : RpmHeaderIndex::FirstInt32(*algorithmEntry, "RPM payload digest algorithm");
    std::unique_ptr<DigestBase> probe;
    if (algorithm <= 0xFF) probe = CreatePgpHashDigest(static_cast<std::uint8_t>(algorithm));
    if (!probe) {
        throw DataFormatException("RPM payload digest algorithm " + std::to_string(algorithm) + " is not supported");
    }
    item._Hash = static_cast<std::uint8_t>(algorithm);
    _PayloadDigestCovers = _Policy.PayloadDigestCovers(algorithm);
}

// A signature that cannot be read, or that the policy refuses, records why; its turn comes after
// the digests are compared.
void VerifySet::ReadSignature(VerifyItem& item) const {
    const std::string what = "RPM signature header entry " + std::to_string(item._Entry->_Tag);
    try {
        if (item._Entry->_Length > item._Row->_MaxSize) {
            throw DataFormatException(what + " is too large for a signature packet");
        }
        std::unique_ptr<PgpSignatureData> packet =
            PgpSignatureData::ReadModern(_Package.SignatureHeader().Data(*item._Entry, what.c_str()));
        const std::string refusal = _Policy.PackageSignatureRefusal(packet->_PublicKeyAlgorithm);
        if (!refusal.empty()) throw DataFormatException(refusal);
        if (!CreatePgpHashDigest(packet->_HashAlgorithmId)) {
            throw DataFormatException(packet->_Unsupported.empty() ? "Signature hash algorithm " +
                                                                         std::to_string(packet->_HashAlgorithmId) +
                                                                         " is not supported"
                                                                   : packet->_Unsupported);
        }
        item._Hash = packet->_HashAlgorithmId;
        item._Salt = packet->_Salt;
        RecordIssuer(item, *packet);
        if (!CoversPayload(item._Row->_Range)) item._Packet = std::move(packet);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        item._Status = ItemStatus::Failed;
        item._Reason = e.what();
    }
}

// The main header feeds the digests over it, and starts those that run on over the payload; the
// payload is then read once for all of them. Answers the payload's length.
std::uint64_t VerifySet::FeedDigests() {
    for (VerifyItem& item : _Items) {
        if (item._Row->_Kind == VerifyKind::Digest && !item._Hash) item._Hash = static_cast<std::uint8_t>(*item._Row->_Hash);
        if (item._Hash) item._Digest = _Digests.Of(item._Row->_Range, *item._Hash, item._Salt);
    }
    return _Digests.Feed(_Package);
}

// Every digest present must match, before any signature is looked at.
std::optional<Verdict> VerifySet::CompareDigests() {
    for (VerifyItem& item : _Items) {
        if (item._Row->_Kind != VerifyKind::Digest) continue;
        bool same = false;
        if (item._Row->_Encoding == VerifyEncoding::Binary) {
            std::unique_ptr<DigestBase> copy = item._Digest->Copy();
            same = copy->GetLength() == item._StoredBytes.size() &&
                   std::memcmp(copy->GetValue(), item._StoredBytes.data(), item._StoredBytes.size()) == 0;
        } else {
            same = SameHex(HexOf(*item._Digest), item._StoredText);
        }
        item._Status = same ? ItemStatus::Good : ItemStatus::Bad;
        if (!same) return Verdict{InvalidHash, &item};
    }
    return std::nullopt;
}

void VerifySet::VerifySignature(VerifyItem& item) {
    std::unique_ptr<PgpSignatureData> reread;
    const PgpSignatureData* packet = item._Packet.get();
    if (packet == nullptr) {
        const std::string what = "RPM signature header entry " + std::to_string(item._Entry->_Tag);
        reread = PgpSignatureData::ReadModern(_Package.SignatureHeader().Data(*item._Entry, what.c_str()));
        if (reread->_HashAlgorithmId != item._Hash) {
            throw DataFormatException("RPM signature header changed while it was read");
        }
        packet = reread.get();
    }
    const ProcessingResult result = _Keyring().Verify(*packet, *item._Digest, item._Detail);
    item._Status = result == Signed ? ItemStatus::Good : ItemStatus::Bad;
    // Over the payload, a signature that no key of the file made is a bad one.
    item._Result = result == NotSigned && CoversPayload(item._Row->_Range) ? InvalidSignature : result;
    item._Packet.reset();
}

// Each signature present over range must verify, as rpm verifies each; a packet's own failure
// comes before anything about the key file.
std::optional<Verdict> VerifySet::VerifySignatures(VerifyRange range) {
    for (VerifyItem& item : _Items) {
        if (item._Row->_Kind != VerifyKind::Signature || item._Row->_Range != range) continue;
        if (item._Status == ItemStatus::Failed) return Verdict{InternalError, &item};
        VerifySignature(item);
        if (item._Status == ItemStatus::Bad) return Verdict{item._Result, &item};
    }
    return std::nullopt;
}

Verdict VerifySet::Run() {
    if (!HasHeaderDigest()) return {InvalidStructure};
    ReadStoredDigests();
    for (VerifyItem& item : _Items) {
        if (item._Row->_Kind == VerifyKind::Signature) ReadSignature(item);
    }
    const std::uint64_t payloadLength = FeedDigests();
    if (std::optional<Verdict> verdict = CompareDigests()) return *verdict;
    // Once the digests match: without payload, the payload digests would cover the main header alone.
    if (payloadLength == 0) return {InvalidStructure};
    const auto signs = [this](VerifyRange range) {
        return std::any_of(_Items.begin(), _Items.end(), [range](const VerifyItem& item) {
            return item._Row->_Kind == VerifyKind::Signature && item._Row->_Range == range;
        });
    };
    if (!signs(VerifyRange::Header)) return {NotSigned};
    if (std::optional<Verdict> verdict = VerifySignatures(VerifyRange::Header)) return *verdict;
    if (std::optional<Verdict> verdict = VerifySignatures(VerifyRange::HeaderAndPayload)) return *verdict;
    // Whatever else covers the payload, a header+payload signature present must verify.
    if (signs(VerifyRange::HeaderAndPayload)) return {Signed};
    return {_PayloadDigestCovers ? Signed : NotSigned};
}

std::string VerifySet::Word(const Verdict& verdict) {
    if (verdict._Item == nullptr) return {};
    const VerifyItem& item = *verdict._Item;
    if (item._Status == ItemStatus::Failed) return item._Reason;
    if (item._Row->_Kind == VerifyKind::Digest) return std::string("Invalid value of ") + item._Row->_ValueName;
    return std::string(item._Row->_ValueName) + " is not valid." + item._Detail;
}
