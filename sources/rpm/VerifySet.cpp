#include "rpm/VerifySet.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "crypto/Digest.h"
#include "crypto/DigestPipeline.h"
#include "rpm/RpmEntryType.h"
#include "rpm/RpmOpenPgpEntry.h"
#include "rpm/RpmPackage.h"
#include "rpm/VerifyPolicy.h"
#include "support/Base.h"
#include "support/Exceptions.h"

namespace {

// No digest is written in more than 128 digits, so a longer text cannot match and its first bytes
// tell it apart.
constexpr std::size_t DigestTextMaxRead = 256;

constexpr std::size_t Base64Length(std::size_t octets) { return (octets + 2) / 3 * 4; }
constexpr std::size_t OpenPgpElementMaxText =
    Base64Length(RpmSignatureEntryMaxSize) + 2 * ((Base64Length(RpmSignatureEntryMaxSize) + 63) / 64);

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
    item._Issuer = packet.NamedIssuer(item._IssuerFingerprintVersion);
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
    std::vector<DigestBase*> overHeader;
    std::vector<DigestBase*> overPayload;
    for (const auto& [key, digest] : _Digests) {
        if (!digest) continue;
        const VerifyRange range = std::get<VerifyRange>(key);
        if (CoversHeader(range)) overHeader.push_back(digest.get());
        if (CoversPayload(range)) overPayload.push_back(digest.get());
    }
    package.FeedMainHeader(overHeader);
    return FeedFileToDigests(package.File(), package.PayloadOffset(), overPayload);
}

VerifySet::VerifySet(const RpmPackage& package, const VerifyPolicy& policy,
                     const std::function<const PgpKeyring&()>& keyring, std::uint64_t now)
    : _Package(package), _Policy(policy), _Keyring(keyring), _Rules(policy.SignatureRules(package.IsFormat6(), now)) {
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
        const RpmHeaderEntry* entry = header.Find(row._Tag);
        if (entry == nullptr) continue;
        if (row._Encoding == VerifyEncoding::OpenPgpBase64Array) {
            AddElements(row, *entry);
        } else {
            add(row, *entry);
        }
    }
    // The header+payload signatures are verified as the signature header lists them.
    for (const RpmHeaderEntry& entry : _Package.SignatureHeader().Entries()) {
        const VerifyRow* row = FindVerifyRow(entry._Tag);
        if (row != nullptr && signsPayload(*row) && _Policy.Counts(row->_Tag)) add(*row, entry);
    }
}

// One item per element of a signature array; an element that is not base64 cannot be read.
void VerifySet::AddElements(const VerifyRow& row, const RpmHeaderEntry& entry) {
    const std::string what = "RPM signature header entry " + std::to_string(entry._Tag);
    if (entry._Count > RpmOpenPgpMaxSignatures) {
        throw DataFormatException(what + " holds more than " + std::to_string(RpmOpenPgpMaxSignatures) +
                                  " signatures");
    }
    // Each element's text is at most the base64 of the largest packet, with a line break every 64
    // characters (the decoder skips them): a larger entry holds a packet too large, and is refused
    // by its size before any of it is read.
    if (entry._Length > std::size_t{entry._Count} * (OpenPgpElementMaxText + 1)) {
        throw DataFormatException(what + " is too large for a signature packet");
    }
    std::vector<RpmOpenPgpElement> elements =
        SplitOpenPgpEntry(_Package.SignatureHeader().Data(entry, what.c_str()), entry._Count);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        VerifyItem& item = _Items.emplace_back();
        item._Row = &row;
        item._Entry = &entry;
        item._Element = i;
        item._ElementPacket = std::move(elements[i]._Packet);
        if (!elements[i]._IsBase64) {
            item._Status = ItemStatus::Failed;
            item._Reason = DataFormatException(what + " element " + std::to_string(i) + " is not base64").what();
        }
    }
}

// A package of the v6 format has its signature tags sorted, each once, none past the policy's
// last but the late ones it names (the region entry, checked by the index, comes first).
std::optional<Format6Break> VerifySet::FindFormat6Break() const {
    if (_Policy._Format6MaxSignatureTag == 0 || !_Package.IsFormat6()) return std::nullopt;
    const std::vector<RpmHeaderEntry>& entries = _Package.SignatureHeader().Entries();
    const std::span<const std::uint32_t> late = _Policy._Format6LateSignatureTags;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const std::uint32_t tag = entries[i]._Tag;
        if (tag > _Policy._Format6MaxSignatureTag && std::find(late.begin(), late.end(), tag) == late.end()) {
            return Format6Break{Format6Break::Kind::PastLastTag, tag, _Policy._Format6MaxSignatureTag};
        }
        if (i == 1 || tag > entries[i - 1]._Tag) continue;
        const auto kind = tag == entries[i - 1]._Tag ? Format6Break::Kind::Repeated : Format6Break::Kind::Unsorted;
        return Format6Break{kind, tag, entries[i - 1]._Tag};
    }
    return std::nullopt;
}

std::optional<std::uint32_t> VerifySet::MissingHeaderDigest() const {
    const std::span<const std::uint32_t> tags = _Policy._HeaderDigestTags;
    const auto present = [this](std::uint32_t tag) { return _Package.SignatureHeader().Find(tag) != nullptr; };
    if (_Policy._NeedsEveryHeaderDigest) {
        const auto missing = std::find_if_not(tags.begin(), tags.end(), present);
        return missing == tags.end() ? std::nullopt : std::optional<std::uint32_t>(*missing);
    }
    if (std::any_of(tags.begin(), tags.end(), present)) return std::nullopt;
    return tags.empty() ? 0 : tags.front();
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
            ReadMainHeaderText(item);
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

// A main-header digest: one whose hash another entry names is taken as it stands (as rpm takes
// 5092); the others must be their hash's hexadecimal digits.
void VerifySet::ReadMainHeaderText(VerifyItem& item) const {
    const std::string what = std::string("RPM ") + item._Row->_What;
    item._StoredText = RpmHeaderIndex::FirstString(*item._Entry, what.c_str());
    if (item._Row->_HashTag != 0) {
        ReadPayloadDigestAlgorithm(item);
    } else if (!IsHexText(item._StoredText, item._Row->_MaxSize)) {
        throw DataFormatException(what + " entry is not a string of " + std::to_string(item._Row->_MaxSize) +
                                  " hexadecimal digits");
    }
}

// The main header's payload digest names its algorithm beside it; without one it is the row's,
// SHA-256, which is what packages that name none carry.
void VerifySet::ReadPayloadDigestAlgorithm(VerifyItem& item) const {
    const RpmHeaderEntry* algorithmEntry = _Package.MainHeader().Find(item._Row->_HashTag);
    const std::uint32_t algorithm =
        algorithmEntry == nullptr ? static_cast<std::uint32_t>(*item._Row->_Hash)
                                  : RpmHeaderIndex::FirstInt32(*algorithmEntry, "RPM payload digest algorithm");
    std::unique_ptr<DigestBase> probe;
    if (algorithm <= 0xFF) probe = CreatePgpHashDigest(static_cast<std::uint8_t>(algorithm));
    if (!probe) {
        throw DataFormatException("RPM payload digest algorithm " + std::to_string(algorithm) + " is not supported");
    }
    item._Hash = static_cast<std::uint8_t>(algorithm);
}

// Whether a payload digest of the signed main header, of a hash the policy accepts, covers the
// payload.
bool VerifySet::PayloadDigestCovers() const {
    return std::any_of(_Items.begin(), _Items.end(), [this](const VerifyItem& item) {
        return item._Row->_Kind == VerifyKind::Digest && item._Row->_Range == VerifyRange::Payload && item._Hash &&
               _Policy.PayloadDigestCovers(*item._Hash);
    });
}

// A signature that cannot be read, or that the policy refuses, records why; its turn comes after
// the digests are compared.
void VerifySet::ReadSignature(VerifyItem& item) const {
    if (item._Status == ItemStatus::Failed) return;
    const std::string what = "RPM signature header entry " + std::to_string(item._Entry->_Tag);
    const bool element = item._Row->_Encoding == VerifyEncoding::OpenPgpBase64Array;
    try {
        if ((element ? item._ElementPacket.size() : item._Entry->_Length) > item._Row->_MaxSize) {
            throw DataFormatException(what + " is too large for a signature packet");
        }
        std::unique_ptr<PgpSignatureData> packet = PgpSignatureData::ReadModern(
            element ? item._ElementPacket : _Package.SignatureHeader().Data(*item._Entry, what.c_str()));
        const std::string malformed = _Policy._Pgp.MalformedSignature(*packet);
        if (!malformed.empty()) throw DataFormatException(malformed);
        if (_Policy._Pgp.RefusesInPackage(packet->_PublicKeyAlgorithm)) {
            throw PolicyException(_Policy.AlgorithmRefusal(packet->_PublicKeyAlgorithm, packet->_HashAlgorithmId,
                                                           packet->_Version));
        }
        if (!CreatePgpHashDigest(packet->_HashAlgorithmId)) {
            const std::string refusal =
                _Policy.AlgorithmRefusal(packet->_PublicKeyAlgorithm, packet->_HashAlgorithmId, packet->_Version);
            if (!refusal.empty()) throw PolicyException(refusal);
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

// The keyring when it can be read and holds a candidate; null otherwise, and the weighing raises
// what reading it raised, in its turn.
const PgpKeyring* VerifySet::KeyringThatCanJudge() {
    try {
        _WeighingKeyring = &_Keyring();
    } catch (const EngineException&) {
        _KeyringFailure = std::current_exception();
        return nullptr;
    }
    return _WeighingKeyring->HasCandidates() ? _WeighingKeyring : nullptr;
}

const PgpKeyring& VerifySet::WeighingKeyring() const {
    if (_KeyringFailure) std::rethrow_exception(_KeyringFailure);
    return _WeighingKeyring != nullptr ? *_WeighingKeyring : _Keyring();
}

// The main header feeds the digests over it, and starts those that run on over the payload; the
// payload is then read once for all of them. Answers the payload's length. The signature header is
// the attacker's, and a version 6 signature's salt makes its digest one of its own: a header
// signature has one only when a trusted key names itself its issuer, and none after one that
// cannot be read (which answers first).
std::uint64_t VerifySet::FeedDigests() {
    const auto weighed = [](const VerifyItem& item) {
        return item._Row->_Kind == VerifyKind::Signature && item._Row->_Range == VerifyRange::Header;
    };
    const bool anyWeighed = std::any_of(_Items.begin(), _Items.end(), [&weighed](const VerifyItem& item) {
        return weighed(item) && item._Packet;
    });
    const PgpKeyring* keyring = anyWeighed ? KeyringThatCanJudge() : nullptr;
    bool answered = false;
    for (VerifyItem& item : _Items) {
        if (item._Row->_Kind == VerifyKind::Digest && !item._Hash) item._Hash = static_cast<std::uint8_t>(*item._Row->_Hash);
        if (weighed(item)) {
            answered = answered || item._Status == ItemStatus::Failed;
            if (answered || keyring == nullptr || !item._Packet || !keyring->MayJudge(item._Packet, _Rules)) continue;
        }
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
    if (_Policy._WeighsPayloadSignatures) {
        CheckSignature(item, reread ? std::shared_ptr<const PgpSignatureData>(std::move(reread)) : item._Packet);
        return;
    }
    // The keyring's own words beside the verdict's, for an explanation.
    PgpSignatureCheck check;
    const ProcessingResult result = _Keyring().Verify(*packet, *item._Digest, item._Detail, &check);
    item._Check = check._Status;
    item._Reason = check._Reason;
    item._Status = result == Signed ? ItemStatus::Good : ItemStatus::Bad;
    // Over the payload, a signature that no key of the file made is a bad one.
    item._Result = result == NotSigned && CoversPayload(item._Row->_Range) ? InvalidSignature : result;
    item._Packet.reset();
}

// One signature against the keyring: verified, ignored (no trusted key can judge it, or it is not
// alive), or bad (its trusted issuer does not verify it).
void VerifySet::CheckSignature(VerifyItem& item, std::shared_ptr<const PgpSignatureData> packet) {
    const PgpKeyring& keyring = WeighingKeyring();
    // A key file in which no key can verify is refused whatever the package holds.
    if (!keyring.HasCandidates()) throw DataFormatException("No key of the PGP public key file can verify signatures");
    // A signature that no trusted key can judge has no digest, and Check reads none for it.
    std::unique_ptr<DigestBase> unread;
    if (item._Digest == nullptr) unread = CreatePgpHashDigest(*item._Hash);
    const PgpSignatureCheck check = keyring.Check(packet, item._Digest != nullptr ? *item._Digest : *unread, _Rules);
    item._Check = check._Status;
    // What the policy does not take, in a trusted issuer's signature, is refused as before: the
    // item fails with the refusal, which the verdict raises.
    if (check._Status == PgpSignatureStatus::Bad && (check._RefusedByRules || !packet->_Unsupported.empty())) {
        const std::string refusal =
            check._RefusedByRules
                ? check._Reason + " under the " + std::string(_Policy._Name) + " policy"
                : _Policy.AlgorithmRefusal(packet->_PublicKeyAlgorithm, packet->_HashAlgorithmId, packet->_Version);
        item._Status = ItemStatus::Failed;
        item._Result = InternalError;
        item._Reason = refusal.empty() ? DataFormatException(packet->_Unsupported).what() : PolicyException(refusal).what();
        if (CoversPayload(item._Row->_Range)) item._Packet.reset();
        return;
    }
    switch (check._Status) {
        case PgpSignatureStatus::Verified: item._Status = ItemStatus::Good; break;
        case PgpSignatureStatus::Ignored: item._Status = ItemStatus::Ignored; break;
        case PgpSignatureStatus::Bad: item._Status = ItemStatus::Bad; break;
        case PgpSignatureStatus::Unreadable: item._Status = ItemStatus::Failed; break;
    }
    item._Result = item._Status == ItemStatus::Good ? Signed : InvalidSignature;
    item._Reason = check._Reason;
    if (item._Status == ItemStatus::Bad) item._Detail = " " + check._Reason;
    // A header+payload signature is read again when verified; none is kept past its turn.
    if (CoversPayload(item._Row->_Range)) item._Packet.reset();
}

// The header signatures (268, 267 and each element of 278) weighed together, in that order: one
// that cannot be read is the engine's error, one whose trusted issuer does not verify it refuses
// the package, those that no trusted key can judge are ignored; at least one must verify. The
// first unreadable or bad one answers, before anything about the key file when it comes first.
std::optional<Verdict> VerifySet::WeighHeaderSignatures() {
    const VerifyItem* firstIgnored = nullptr;
    bool verified = false;
    for (VerifyItem& item : _Items) {
        if (item._Row->_Kind != VerifyKind::Signature || item._Row->_Range != VerifyRange::Header) continue;
        if (item._Status != ItemStatus::Failed) CheckSignature(item, item._Packet);
        if (item._Status == ItemStatus::Failed) return Verdict{InternalError, &item};
        if (item._Status == ItemStatus::Bad) return Verdict{InvalidSignature, &item};
        verified = verified || item._Status == ItemStatus::Good;
        if (item._Status == ItemStatus::Ignored && firstIgnored == nullptr) firstIgnored = &item;
    }
    if (verified) return std::nullopt;
    return Verdict{InvalidSignature, firstIgnored};
}

// Each signature present over range must verify, as rpm verifies each; a packet's own failure
// comes before anything about the key file.
std::optional<Verdict> VerifySet::VerifySignatures(VerifyRange range) {
    for (VerifyItem& item : _Items) {
        if (item._Row->_Kind != VerifyKind::Signature || item._Row->_Range != range) continue;
        if (item._Status == ItemStatus::Failed) return Verdict{InternalError, &item};
        VerifySignature(item);
        if (item._Status == ItemStatus::Failed) return Verdict{InternalError, &item};
        if (item._Status == ItemStatus::Bad) return Verdict{item._Result, &item};
    }
    return std::nullopt;
}

bool VerifySet::LacksFormat6PayloadDigest() const {
    return _Policy._Format6NeedsPayloadDigest && _Package.IsFormat6() && !HasPayloadDigest();
}

bool VerifySet::HasPayloadDigest() const {
    return std::any_of(_Items.begin(), _Items.end(), [](const VerifyItem& item) {
        return item._Row->_Kind == VerifyKind::Digest && item._Row->_Range == VerifyRange::Payload;
    });
}

Verdict VerifySet::Run() {
    if (FindFormat6Break() || MissingHeaderDigest()) return {InvalidStructure};
    ReadStoredDigests();
    for (VerifyItem& item : _Items) {
        if (item._Row->_Kind == VerifyKind::Signature) ReadSignature(item);
    }
    const std::uint64_t payloadLength = FeedDigests();
    if (std::optional<Verdict> verdict = CompareDigests()) return *verdict;
    // Once the digests match: without payload, the payload digests would cover the main header alone.
    if (payloadLength == 0) return {InvalidStructure};
    if (LacksFormat6PayloadDigest()) return {InvalidStructure};
    const auto signs = [this](VerifyRange range) {
        return std::any_of(_Items.begin(), _Items.end(), [range](const VerifyItem& item) {
            return item._Row->_Kind == VerifyKind::Signature && item._Row->_Range == range;
        });
    };
    if (!signs(VerifyRange::Header)) return {NotSigned};
    if (std::optional<Verdict> verdict = WeighHeaderSignatures()) return *verdict;
    if (std::optional<Verdict> verdict = VerifySignatures(VerifyRange::HeaderAndPayload)) return *verdict;
    // Whatever else covers the payload, a header+payload signature present must verify (where they
    // are weighed, one that no trusted key can judge is ignored and leaves the payload to the digest).
    const bool payloadSigned = std::any_of(_Items.begin(), _Items.end(), [](const VerifyItem& item) {
        return item._Row->_Kind == VerifyKind::Signature && item._Row->_Range == VerifyRange::HeaderAndPayload &&
               item._Status == ItemStatus::Good;
    });
    if (payloadSigned) return {Signed};
    return {PayloadDigestCovers() ? Signed : NotSigned};
}

std::string VerifySet::Word(const Verdict& verdict) {
    if (verdict._Item == nullptr) return {};
    const VerifyItem& item = *verdict._Item;
    if (item._Status == ItemStatus::Failed) return item._Reason;
    if (item._Row->_Kind == VerifyKind::Digest) return std::string("Invalid value of ") + item._Row->_ValueName;
    return std::string(item._Row->_ValueName) + " is not valid." + item._Detail;
}
