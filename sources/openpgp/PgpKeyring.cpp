#include "openpgp/PgpKeyring.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "support/Base.h"
#include "support/BigEndian.h"
#include "crypto/Digest.h"
#include "crypto/PgpHashAlgorithm.h"
#include "support/Exceptions.h"
#include "openpgp/PgpArmor.h"
#include "openpgp/PgpPacketReader.h"
#include "openpgp/PgpPacketTag.h"
#include "openpgp/PgpPublicKeyAlgorithm.h"
#include "openpgp/TrustedKey.h"

namespace {

// Unscoped, so that the values compare directly with the raw type octet of a signature.
// Certifications are a range of types, 0x10 to 0x13, tested by its two ends.
enum SignatureType : std::uint8_t {
    FirstCertification = 0x10,
    LastCertification = 0x13,
    SubkeyBinding = 0x18,
    PrimaryKeyBinding = 0x19,
    DirectKey = 0x1F,
    KeyRevocation = 0x20,
    SubkeyRevocation = 0x28,
};

// A mask for the first octet of meaning here: flags 0x03 contain it and allow signing, flags 0x0C
// do not.
constexpr std::uint8_t SigningFlag = 0x02;

// ---------------------------------------------------------------------------------------------
// Self-signatures

// The signature names no issuer at all: it can still be checked against the one key it must be
// made by.
bool NamesNoIssuer(const PgpSignatureData& signature) {
    return !signature._HasIssuerID && signature._IssuerFingerprint.empty();
}

// A cheap filter ahead of the public-key operation, not a proof. A signature without an issuer
// passes, and VerifiesOver then decides.
bool MadeBy(const PgpKey& key, const PgpSignatureData& signature) {
    return key.IsIssuerOf(signature) || NamesNoIssuer(signature);
}

// Whether signature, by signer, verifies over the primary key and then the user ID or the subkey.
bool VerifiesOver(const PgpKey& signer, const PgpSignatureData& signature, const PgpKey& primary,
                  const std::string* userId, const PgpKey* subkey) {
    if (!signer.CanVerify() || !signature._Unsupported.empty()) {
        return false;
    }
    // A version 6 signature's salt comes first.
    auto digest = signature.StartDigest();
    if (!digest) {
        return false;
    }
    primary.FeedAsHashed(*digest);
    if (userId != nullptr) {
        // Versions 4 and 6 frame the user ID with 0xB4 and a four-octet length; version 3 hashes
        // it bare.
        if (signature._Version == 4 || signature._Version == 6) {
            std::uint8_t frame[5] = {0xB4};
            StoreU32(frame + 1, static_cast<std::uint32_t>(userId->size()));
            digest->Update(frame, sizeof frame);
        }
        digest->Update(userId->data(), userId->size());
    }
    if (subkey != nullptr) {
        subkey->FeedAsHashed(*digest);
    }
    return signer.Verifies(signature, *digest);
}

// Of two valid self-signatures, the later one says what holds now.
bool IsNewer(const PgpSignatureData& candidate, const PgpSignatureData* current) {
    // A missing creation time counts as 0. On a tie the candidate wins, so of two signatures both
    // made at time 100 the one later in the file is kept.
    return current == nullptr || candidate._CreationTime.value_or(0) >= current->_CreationTime.value_or(0);
}

// The byte ranges of the primary keys (each with every packet up to the next primary key) that
// repeat an earlier one byte for byte, in file order.
std::vector<std::pair<std::size_t, std::size_t>> RepeatedKeys(std::span<const std::uint8_t> data) {
    std::vector<std::size_t> starts;
    PgpPacketReader reader(data);
    while (std::optional<PgpRawPacket> packet = reader.Next()) {
        if (static_cast<PgpPacketTag>(packet->_Tag) == PgpPacketTag::PublicKey) starts.push_back(packet->_Offset);
    }
    std::unordered_set<std::string_view> seen;
    std::vector<std::pair<std::size_t, std::size_t>> repeated;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : data.size();
        const std::string_view key(reinterpret_cast<const char*>(data.data()) + starts[i], end - starts[i]);
        if (!seen.insert(key).second) repeated.emplace_back(starts[i], end);
    }
    return repeated;
}

// Whether two entries hold the same key (a repeat that was not collapsed): one that did not verify
// a signature is not tried again.
bool SameKey(const PgpKeyringEntry& a, const PgpKeyringEntry& b) {
    return a._IsSubkey == b._IsSubkey && a._Key->_Fingerprint == b._Key->_Fingerprint &&
           a._Key->_Version == b._Key->_Version;
}

bool TriedAlready(const std::vector<const PgpKeyringEntry*>& tried, const PgpKeyringEntry& entry) {
    return std::any_of(tried.begin(), tried.end(), [&entry](const PgpKeyringEntry* t) { return SameKey(*t, entry); });
}

// 0 stands for a hash algorithm that has no digest here.
std::uint32_t DigestLengthOf(std::uint8_t hashAlgorithm) {
    const auto digest = CreatePgpHashDigest(hashAlgorithm);
    return digest ? digest->GetLength() : 0;
}


// ---------------------------------------------------------------------------------------------
// Reasons and their words

std::string HexText(std::span<const std::uint8_t> octets) {
    return Base::DumpBufferToString(octets.data(), octets.size(), true);
}

std::string KeyText(const PgpKeyringEntry& entry) {
    return (entry._IsSubkey ? "subkey " : "key ") + HexText(entry._Key->_KeyID);
}

// The words of each reason a key is not a candidate; detail is the words of the reading or of the
// key's support, for the reasons that carry them.
std::string KeyReasonText(PgpKeyReason why, bool isSubkey, std::string_view detail) {
    switch (why) {
    case PgpKeyReason::None: return {};
    case PgpKeyReason::Unreadable:
    case PgpKeyReason::Unsupported: return std::string(detail);
    case PgpKeyReason::PrimaryUnreadable: return "Its primary key cannot be read";
    case PgpKeyReason::PrimaryUnsupported: return "Its primary key cannot verify its binding: " + std::string(detail);
    case PgpKeyReason::Revoked: return isSubkey ? "The subkey is revoked" : "The key is revoked";
    case PgpKeyReason::PrimaryRevoked: return "Its primary key is revoked";
    case PgpKeyReason::NoSelfSignature:
        return isSubkey ? "No binding signature of the subkey verifies" : "No self-signature of the key verifies";
    case PgpKeyReason::NotForSigning: return "Its key flags do not allow signing";
    case PgpKeyReason::NoBackSignature: return "The signing subkey has no back-signature";
    case PgpKeyReason::BackSignatureDoesNotVerify: return "The back-signature of the signing subkey does not verify";
    }
    return {};
}

void SetReason(PgpKeyringEntry& entry, PgpKeyReason why, std::string_view detail = {}) {
    entry._Why = why;
    entry._Reason = KeyReasonText(why, entry._IsSubkey, detail);
}

// The UTC date and time of seconds since the epoch, computed here rather than with gmtime: a
// 32-bit time_t ends in 2038, OpenPGP's times in 2106 (and a sum of two of them later still).
std::string DateText(std::uint64_t seconds) {
    // Days to a civil date in the proleptic Gregorian calendar, in eras of 400 years from March 1st.
    const std::uint64_t days = seconds / 86400 + 719468;
    const std::uint64_t era = days / 146097;
    const std::uint64_t dayOfEra = days - era * 146097;
    const std::uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::uint64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const std::uint64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const std::uint64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const std::uint64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const std::uint64_t secondOfDay = seconds % 86400;
    char text[80];
    std::snprintf(text, sizeof text, "%04llu-%02llu-%02llu %02llu:%02llu:%02llu UTC", static_cast<unsigned long long>(year),
                  static_cast<unsigned long long>(month), static_cast<unsigned long long>(day),
                  static_cast<unsigned long long>(secondOfDay / 3600), static_cast<unsigned long long>(secondOfDay / 60 % 60),
                  static_cast<unsigned long long>(secondOfDay % 60));
    return text;
}

// What the words of a signature's reason are made of.
struct ReasonFacts {
    const PgpSignatureData& _Signature;
    const PgpSignatureRules& _Rules;
    // The key the reason names, where it names one.
    const PgpKeyringEntry* _Entry = nullptr;
    // The words of the reading or of the key, for the reasons that carry them.
    std::string_view _Detail = {};
    std::span<const std::uint8_t> _Issuer = {};
};

// The words of each reason a signature is not Verified.
std::string SignatureReasonText(PgpSignatureReason why, const ReasonFacts& facts) {
    const std::uint64_t made = facts._Signature._CreationTime.value_or(0);
    switch (why) {
    case PgpSignatureReason::None: return {};
    case PgpSignatureReason::Unreadable:
    case PgpSignatureReason::KeyRefusal: return std::string(facts._Detail);
    case PgpSignatureReason::TwoIssuers: return DataFormatException("OpenPGP signature names two different issuers").what();
    case PgpSignatureReason::Unsupported: return facts._Signature._Unsupported;
    case PgpSignatureReason::HashCutOff:
        return "Signature hash algorithm SHA1 is not taken in a signature made on or after " +
               DateText(facts._Rules._Cutoffs._Sha1DataSignaturesFrom) + " (made at " + DateText(made) + ")";
    case PgpSignatureReason::NotBinaryDocument:
        return std::string(PgpKeyring::NotBinaryDocumentReason);
    case PgpSignatureReason::NotVerified: return std::string(PgpKeyring::NotVerifiedReason);
    case PgpSignatureReason::MadeBeforeIssuer:
        return "The signature claims to be made at " + DateText(made) + ", before its issuer, " + KeyText(*facts._Entry) +
               ", was created";
    case PgpSignatureReason::MadeInFuture: return "The signature claims to be made at " + DateText(made) + ", in the future";
    case PgpSignatureReason::SignatureExpired:
        return "The signature expired at " + DateText(made + facts._Signature._SignatureExpirationTime.value_or(0));
    case PgpSignatureReason::IssuerUndersized:
        return "The issuer, " + KeyText(*facts._Entry) + ", is a key of " + std::to_string(facts._Entry->_Key->_Bits) +
               " bits (" + PgpPacket::PublicKeyAlgorithmName(facts._Entry->_Key->_Algorithm) +
               "): the policy takes RSA and DSA keys of " + std::to_string(facts._Rules._Cutoffs._MinimumRsaDsaBits) +
               " bits and more";
    case PgpSignatureReason::IssuerExpired: return "The signature was made after its issuer, " + KeyText(*facts._Entry) + ", had expired";
    case PgpSignatureReason::IssuerCannotVerify:
        return "The issuer, " + KeyText(*facts._Entry) + ", cannot verify signatures: " + facts._Entry->_Reason;
    case PgpSignatureReason::NoIssuer: return "The signature names no issuer";
    case PgpSignatureReason::IssuerNotInFile: return "The issuer " + HexText(facts._Issuer) + " is not in the key file";
    }
    return {};
}

void Refuse(PgpSignatureCheck& check, PgpSignatureStatus status, PgpSignatureReason why, const ReasonFacts& facts) {
    check._Status = status;
    check._Why = why;
    check._Reason = SignatureReasonText(why, facts);
}

// Why the signature was not alive at the rules' clock, made by the key of entry; None when it was.
PgpSignatureReason NotAlive(const PgpKeyringEntry& entry, const PgpSignatureData& signature, const PgpSignatureRules& rules) {
    // Without a creation time the policy refused the packet before; nothing is alive without one.
    const std::uint64_t made = signature._CreationTime.value_or(0);
    if (made == 0 || made < entry._Key->_CreationTime) return PgpSignatureReason::MadeBeforeIssuer;
    if (made > rules._Now + rules._FutureSkewSeconds) return PgpSignatureReason::MadeInFuture;
    const std::uint32_t lifetime = signature._SignatureExpirationTime.value_or(0);
    if (lifetime != 0 && made + lifetime <= rules._Now) return PgpSignatureReason::SignatureExpired;
    return PgpSignatureReason::None;
}

bool IsRsaOrDsa(std::uint8_t algorithm) {
    switch (static_cast<PgpPublicKeyAlgorithm>(algorithm)) {
    case PgpPublicKeyAlgorithm::Rsa:
    case PgpPublicKeyAlgorithm::RsaEncryptOnly:
    case PgpPublicKeyAlgorithm::RsaSignOnly:
    case PgpPublicKeyAlgorithm::Dsa:
        return true;
    default:
        return false;
    }
}

bool UnderMinimumSize(const PgpKey& key, const PgpCutoffs& cutoffs) {
    return cutoffs._MinimumRsaDsaBits != 0 && IsRsaOrDsa(key._Algorithm) && key._Bits < cutoffs._MinimumRsaDsaBits;
}

}  // namespace

PgpKeyring::PgpKeyring(std::span<const std::uint8_t> keyFile, Repeats repeats) {
    if (keyFile.empty()) {
        throw DataFormatException("PGP public key is not found");
    }
    TrustedKey::RequireReadable(keyFile.size(), KeyFileReading::Modern());
    if (PgpArmor::HoldsPackets(keyFile)) {
        ReadPackets(keyFile, repeats);
    } else {
        ReadPackets(PgpArmor::Decode(keyFile, KeyFileReading::Modern()), repeats);
    }
    _Judged = std::make_unique<std::once_flag[]>(_Entries.size());
}

PgpKeyring::PgpKeyring(std::vector<std::uint8_t>&& keyFile, Repeats repeats) {
    if (keyFile.empty()) {
        throw DataFormatException("PGP public key is not found");
    }
    TrustedKey::RequireReadable(keyFile.size(), KeyFileReading::Modern());
    std::vector<std::uint8_t> packets = std::move(keyFile);
    if (!PgpArmor::HoldsPackets(packets)) PgpArmor::DecodeInPlace(packets, KeyFileReading::Modern());
    ReadPackets(packets, repeats);
    _Judged = std::make_unique<std::once_flag[]>(_Entries.size());
}

void PgpKeyring::ReadPackets(std::span<const std::uint8_t> data, Repeats repeats) {
    const std::vector<std::pair<std::size_t, std::size_t>> repeated =
        repeats == Repeats::Collapsed ? RepeatedKeys(data) : std::vector<std::pair<std::size_t, std::size_t>>{};
    auto nextRepeat = repeated.begin();
    PgpPacketReader reader(data);
    ReadingPlace place;
    while (std::optional<PgpRawPacket> packet = reader.Next()) {
        while (nextRepeat != repeated.end() && packet->_Offset >= nextRepeat->second) ++nextRepeat;
        if (nextRepeat != repeated.end() && packet->_Offset >= nextRepeat->first) continue;
        switch (static_cast<PgpPacketTag>(packet->_Tag)) {
        case PgpPacketTag::PublicKey:
        case PgpPacketTag::PublicSubkey:
            AddKey(*packet, place);
            break;
        case PgpPacketTag::UserId:
            if (place._Primary && place._Entry == place._Primary) {
                PgpKeyringEntry& owner = _Entries[*place._Primary];
                const auto body = packet->Body();
                owner._UserIDs.emplace_back(body.begin(), body.end());
                owner._UserIDVerified.push_back(false);
                place._UserID = owner._UserIDs.size() - 1;
                place._AfterUserAttribute = false;
            }
            break;
        case PgpPacketTag::UserAttribute:
            place._UserID.reset();
            place._AfterUserAttribute = true;
            break;
        case PgpPacketTag::Signature:
            AddSignature(*packet, place);
            break;
        default:
            // Nothing a verification needs (trust packets, markers, secret key material, ...).
            break;
        }
    }
}

void PgpKeyring::AddKey(const PgpRawPacket& packet, ReadingPlace& place) {
    const bool isSubkey = static_cast<PgpPacketTag>(packet._Tag) == PgpPacketTag::PublicSubkey;
    if (isSubkey && !place._Primary) {
        // A subkey before any primary key belongs to nothing.
        place._Entry.reset();
        return;
    }
    PgpKeyringEntry added;
    added._IsSubkey = isSubkey;
    added._PrimaryIndex = isSubkey ? *place._Primary : _Entries.size();
    try {
        added._Key = std::make_unique<PgpKey>(packet.Body());
    } catch (const EngineException& e) {
        SetReason(added, PgpKeyReason::Unreadable, e.what());
    }
    place._Entry = _Entries.size();
    if (!isSubkey) place._Primary = place._Entry;
    _Entries.push_back(std::move(added));
    _Signatures.emplace_back();
    place._UserID.reset();
    place._AfterUserAttribute = false;
}

void PgpKeyring::AddSignature(const PgpRawPacket& packet, const ReadingPlace& place) {
    std::unique_ptr<PgpSignatureData> signature;
    try {
        signature = std::make_unique<PgpSignatureData>(packet.Body(), PgpSignatureData::ModernReading{});
    } catch (const EngineException&) {
        // A signature that cannot be read certifies nothing; the rest of the key may still stand.
        return;
    }
    // A revocation needs no place: it names the key it revokes and verifies over it alone.
    // Published as a later block, or appended after the user IDs, it still revokes.
    if (signature->_SignatureType == KeyRevocation || signature->_SignatureType == SubkeyRevocation) {
        _Revocations.push_back({std::move(signature), place._Primary});
        return;
    }
    if (!place._Entry || place._AfterUserAttribute) return;
    _Signatures[*place._Entry].push_back({std::move(signature), place._UserID});
}

void PgpKeyring::Judge(std::size_t index) const {
    std::call_once(_Judged[index], [this, index] {
        const std::size_t primary = _Entries[index]._PrimaryIndex;
        if (primary != index) Judge(primary);
        Evaluate(index);
        ++_JudgedKeys;
    });
}

void PgpKeyring::Evaluate(std::size_t index) const {
    PgpKeyringEntry& entry = _Entries[index];
    if (!entry._Key) return;  // its reason is already recorded
    const PgpKey& key = *entry._Key;
    const PgpKeyringEntry& primaryEntry = _Entries[entry._PrimaryIndex];
    if (!primaryEntry._Key) {
        SetReason(entry, PgpKeyReason::PrimaryUnreadable);
        return;
    }
    if (!primaryEntry._Key->CanVerify()) {
        SetReason(entry, entry._IsSubkey ? PgpKeyReason::PrimaryUnsupported : PgpKeyReason::Unsupported,
                  primaryEntry._Key->_Unsupported);
        return;
    }
    // A judging that a failure cut short starts again from nothing.
    entry._BindingHashAlgorithms.clear();

    entry._Revoked = IsRevoked(index);
    const NewestSignatures newest = VerifySelfSignatures(index);
    // A version 6 key states its own properties (flags, expiry) in the direct-key signature
    // (RFC 9580 10.1); a user ID certification of the same moment, without them, does not
    // lift them.
    const PgpSignatureData* properties = key._Version == 6 && newest._DirectKey != nullptr ? newest._DirectKey : newest._Any;
    if (properties != nullptr) entry._KeyFlags = properties->_KeyFlags;
    if (properties != nullptr && properties->_KeyExpirationTime.value_or(0) != 0) {
        entry._ExpiresAt = std::uint64_t{key._CreationTime} + *properties->_KeyExpirationTime;
    }
    const PgpKeyReason why = Refusal(entry, newest._Any);
    SetReason(entry, why, why == PgpKeyReason::Unsupported ? std::string_view(key._Unsupported) : std::string_view());
    entry._IsCandidate = entry._Reason.empty();
}

PgpKeyring::NewestSignatures PgpKeyring::VerifySelfSignatures(std::size_t index) const {
    PgpKeyringEntry& entry = _Entries[index];
    const PgpKey& primary = *_Entries[entry._PrimaryIndex]._Key;
    NewestSignatures newest;
    const auto verified = [&entry, &newest](const PgpSignatureData& signature) {
        entry._BindingHashAlgorithms.push_back(signature._HashAlgorithmId);
        if (IsNewer(signature, newest._Any)) newest._Any = &signature;
    };
    for (const PendingSignature& pending : _Signatures[index]) {
        const PgpSignatureData& signature = *pending._Signature;
        const std::uint8_t type = signature._SignatureType;
        if (!MadeBy(primary, signature)) continue;
        if (entry._IsSubkey) {
            if (type == SubkeyBinding && VerifiesOver(primary, signature, primary, nullptr, entry._Key.get())) {
                verified(signature);
            }
        } else if (type >= FirstCertification && type <= LastCertification && pending._UserID) {
            if (VerifiesOver(primary, signature, primary, &entry._UserIDs[*pending._UserID], nullptr)) {
                entry._UserIDVerified[*pending._UserID] = true;
                verified(signature);
            }
        } else if (type == DirectKey && !pending._UserID && VerifiesOver(primary, signature, primary, nullptr, nullptr)) {
            verified(signature);
            if (IsNewer(signature, newest._DirectKey)) newest._DirectKey = &signature;
        }
    }
    return newest;
}

PgpKeyReason PgpKeyring::Refusal(const PgpKeyringEntry& entry, const PgpSignatureData* newest) const {
    const PgpKey& key = *entry._Key;
    if (!key.CanVerify()) return PgpKeyReason::Unsupported;
    if (entry._Revoked) return PgpKeyReason::Revoked;
    if (entry._IsSubkey && _Entries[entry._PrimaryIndex]._Revoked) return PgpKeyReason::PrimaryRevoked;
    if (newest == nullptr) return PgpKeyReason::NoSelfSignature;
    if (entry._KeyFlags && (*entry._KeyFlags & SigningFlag) == 0) return PgpKeyReason::NotForSigning;
    if (!entry._IsSubkey) return PgpKeyReason::None;
    // A subkey that may sign must itself consent to the binding, or anyone could bind somebody
    // else's signing key to their own primary key.
    const PgpSignatureData* back = newest->_EmbeddedSignature.get();
    if (back == nullptr || back->_SignatureType != PrimaryKeyBinding) return PgpKeyReason::NoBackSignature;
    if (!MadeBy(key, *back) || !VerifiesOver(key, *back, *_Entries[entry._PrimaryIndex]._Key, nullptr, &key)) {
        return PgpKeyReason::BackSignatureDoesNotVerify;
    }
    return PgpKeyReason::None;
}

// The entry's primary key must have been parsed, which Evaluate checks before calling. One
// verified revocation is enough: neither its date nor a later self-signature is weighed against
// it.
bool PgpKeyring::IsRevoked(std::size_t index) const {
    const PgpKeyringEntry& entry = _Entries[index];
    const PgpKey& primary = *_Entries[entry._PrimaryIndex]._Key;
    const std::uint8_t wanted = entry._IsSubkey ? SubkeyRevocation : KeyRevocation;
    // Hashing the subkey ties the revocation to it, so one made for a sibling subkey does not
    // verify here.
    const PgpKey* subkey = entry._IsSubkey ? entry._Key.get() : nullptr;
    for (const PendingRevocation& revocation : _Revocations) {
        const PgpSignatureData& signature = *revocation._Signature;
        if (signature._SignatureType != wanted) continue;
        // One that names no issuer can only be taken as made by the primary key it stands with.
        const bool byPrimary = primary.IsIssuerOf(signature) ||
                               (NamesNoIssuer(signature) && revocation._Primary == entry._PrimaryIndex);
        if (byPrimary && VerifiesOver(primary, signature, primary, nullptr, subkey)) {
            return true;
        }
    }
    return false;
}

bool PgpKeyring::HadExpired(const PgpKeyringEntry& entry, const PgpSignatureData& signature) const {
    const PgpKeyringEntry& primary = _Entries[entry._PrimaryIndex];
    if (!entry._ExpiresAt && !primary._ExpiresAt) {
        return false;
    }
    // Without a creation time the signature cannot show that it was made in time.
    if (!signature._CreationTime) {
        return true;
    }
    const std::uint64_t made = *signature._CreationTime;
    return (entry._ExpiresAt && made >= *entry._ExpiresAt) || (primary._ExpiresAt && made >= *primary._ExpiresAt);
}

const std::vector<PgpKeyringEntry>& PgpKeyring::Entries() const {
    for (std::size_t index = 0; index < _Entries.size(); ++index) Judge(index);
    return _Entries;
}

// Keys are judged in file order up to the first candidate.
bool PgpKeyring::HasCandidates() const {
    std::call_once(_CandidatesFound, [this] {
        for (std::size_t index = 0; index < _Entries.size() && !_HasCandidates; ++index) {
            Judge(index);
            _HasCandidates = _Entries[index]._IsCandidate;
        }
    });
    return _HasCandidates;
}

bool PgpKeyring::MayJudge(const std::shared_ptr<const PgpSignatureData>& signature, const PgpSignatureRules& rules) const {
    bool trusted = false;
    Weigh(signature, nullptr, rules, &trusted, TwoIssuers::Refused);
    return trusted;
}

ProcessingResult PgpKeyring::Verify(const PgpSignatureData& signature, const DigestBase& signedDataDigest,
                                    std::string& message, PgpSignatureCheck* weighed) const {
    if (!signature._Unsupported.empty()) {
        throw DataFormatException(signature._Unsupported);
    }
    if (!HasCandidates()) {
        throw DataFormatException("No key of the PGP public key file can verify signatures");
    }
    if (signedDataDigest.GetLength() != DigestLengthOf(signature._HashAlgorithmId)) {
        throw ArgumentException("The digest of the signed data is not of the signature's hash algorithm");
    }
    // Answered before any issuer is looked for.
    if (signature._SignatureType != PgpSignatureData::BinaryDocumentType) {
        message += PgpSignatureData::NotBinaryDocumentReason;
        if (weighed != nullptr) {
            *weighed = PgpSignatureCheck();
            Refuse(*weighed, PgpSignatureStatus::Bad, PgpSignatureReason::NotBinaryDocument, {signature, PgpSignatureRules{}});
        }
        return InvalidSignature;
    }
    // Borrowed for the check alone: an empty owner, so nothing is released.
    const std::shared_ptr<const PgpSignatureData> borrowed(std::shared_ptr<const PgpSignatureData>(), &signature);
    const PgpSignatureCheck check = Weigh(borrowed, &signedDataDigest, {}, nullptr, TwoIssuers::ByFingerprint);
    if (weighed != nullptr) {
        *weighed = check;
        weighed->_Signature.reset();  // the packet was only borrowed
    }
    // Without rules a Bad check is a key refusal or a signature that does not verify, worded as
    // they are; every Ignored one but an expired issuer reads as a signature by another key.
    switch (check._Status) {
    case PgpSignatureStatus::Verified:
        return Signed;
    case PgpSignatureStatus::Bad:
        AppendReason(message, check._Reason);
        break;
    default:
        AppendReason(message, check._Why == PgpSignatureReason::IssuerExpired ? ExpiredKeyReason : DifferentKeyReason);
        break;
    }
    return InvalidSignature;
}

void PgpKeyring::AppendReason(std::string& message, std::string_view reason) {
    message += ' ';
    message += reason;
}

PgpSignatureCheck PgpKeyring::Check(std::shared_ptr<const PgpSignatureData> signature,
                                    const DigestBase& signedDataDigest, const PgpSignatureRules& rules) const {
    return Weigh(signature, &signedDataDigest, rules, nullptr, TwoIssuers::Refused);
}

bool PgpKeyring::NamesTwoIssuers(const PgpSignatureData& signature) const {
    if (!signature._HasIssuerID || signature._IssuerFingerprint.empty()) return false;
    for (std::size_t index = 0; index < _Entries.size(); ++index) {
        const PgpKeyringEntry& entry = _Entries[index];
        if (!entry._Key || entry._Key->IsIssuerOf(signature) ||
            !std::equal(entry._Key->_KeyID.begin(), entry._Key->_KeyID.end(), std::begin(signature._IssuerID))) {
            continue;
        }
        Judge(index);
        if (entry._IsCandidate) return true;
    }
    return false;
}

namespace {

// The trusted issuers a signature met that could not judge it, the first of each kind.
struct PassedOver {
    const PgpKeyringEntry* _Expired = nullptr;
    const PgpKeyringEntry* _Undersized = nullptr;
    PgpSignatureReason _NotAlive = PgpSignatureReason::None;
    std::string _NotAliveText;
};

// Whether a candidate that had not expired may judge the signature under the rules: alive at their
// clock and not under their cut-off size. Once one was not alive, none is.
bool Admits(const PgpKeyringEntry& entry, const PgpSignatureData& signature, const PgpSignatureRules& rules,
            PassedOver& passed, PgpSignatureCheck& check) {
    if (rules._RequiresLive && passed._NotAlive == PgpSignatureReason::None) {
        passed._NotAlive = NotAlive(entry, signature, rules);
        passed._NotAliveText = SignatureReasonText(passed._NotAlive, {signature, rules, &entry});
    }
    if (passed._NotAlive != PgpSignatureReason::None) {
        check._Entry = &entry;
        return false;
    }
    if (UnderMinimumSize(*entry._Key, rules._Cutoffs)) {
        if (passed._Undersized == nullptr) passed._Undersized = &entry;
        return false;
    }
    return true;
}

// No trusted issuer judged the signature: why, the most telling reason first.
void Ignore(PgpSignatureCheck& check, const PassedOver& passed, const PgpSignatureData& signature,
            const PgpSignatureRules& rules) {
    const PgpSignatureStatus ignored = PgpSignatureStatus::Ignored;
    if (passed._NotAlive != PgpSignatureReason::None) {
        check._Status = ignored;
        check._Why = passed._NotAlive;
        check._Reason = passed._NotAliveText;
    } else if (passed._Undersized != nullptr || passed._Expired != nullptr) {
        check._Entry = passed._Undersized != nullptr ? passed._Undersized : passed._Expired;
        Refuse(check, ignored,
               passed._Undersized != nullptr ? PgpSignatureReason::IssuerUndersized : PgpSignatureReason::IssuerExpired,
               {signature, rules, check._Entry});
    } else if (check._Entry != nullptr) {
        Refuse(check, ignored, PgpSignatureReason::IssuerCannotVerify, {signature, rules, check._Entry});
    } else {
        Refuse(check, ignored, check._Issuer.empty() ? PgpSignatureReason::NoIssuer : PgpSignatureReason::IssuerNotInFile,
               {signature, rules, nullptr, {}, check._Issuer});
    }
}

}  // namespace

PgpSignatureCheck PgpKeyring::Weigh(const std::shared_ptr<const PgpSignatureData>& signature,
                                    const DigestBase* signedDataDigest, const PgpSignatureRules& rules,
                                    bool* trustedIssuer, TwoIssuers twoIssuers) const {
    PgpSignatureCheck check;
    check._Signature = signature;
    check._Issuer = signature->NamedIssuer(check._IssuerFingerprintVersion);
    if (twoIssuers == TwoIssuers::Refused && NamesTwoIssuers(*signature)) {
        Refuse(check, PgpSignatureStatus::Unreadable, PgpSignatureReason::TwoIssuers, {*signature, rules});
        return check;
    }
    PassedOver passed;
    // Keys that did not verify it: a copy of one is not tried again.
    std::vector<const PgpKeyringEntry*> tried;
    for (std::size_t index = 0; index < _Entries.size(); ++index) {
        const PgpKeyringEntry& entry = _Entries[index];
        if (!entry._Key || !entry._Key->IsIssuerOf(*signature)) continue;
        if (check._Entry == nullptr) check._Entry = &entry;
        if (TriedAlready(tried, entry)) continue;
        Judge(index);
        if (!entry._IsCandidate) continue;
        if (HadExpired(entry, *signature)) {
            if (passed._Expired == nullptr) passed._Expired = &entry;
            continue;
        }
        if (!Admits(entry, *signature, rules, passed, check)) continue;
        // A trusted issuer: from here on the signature must verify.
        if (signedDataDigest == nullptr) {
            *trustedIssuer = true;
            return check;
        }
        check._Entry = &entry;
        tried.push_back(&entry);
        if (VerifyWith(entry, *signature, *signedDataDigest, rules, check)) return check;
    }
    if (check._Status != PgpSignatureStatus::Bad) Ignore(check, passed, *signature, rules);
    return check;
}

bool PgpKeyring::VerifyWith(const PgpKeyringEntry& entry, const PgpSignatureData& signature, const DigestBase& digest,
                            const PgpSignatureRules& rules, PgpSignatureCheck& check) {
    const PgpSignatureStatus bad = PgpSignatureStatus::Bad;
    if (!signature._Unsupported.empty()) {
        Refuse(check, bad, PgpSignatureReason::Unsupported, {signature, rules, &entry});
        return false;
    }
    const std::uint32_t sha1From = rules._Cutoffs._Sha1DataSignaturesFrom;
    if (sha1From != 0 && static_cast<PgpHashAlgorithm>(signature._HashAlgorithmId) == PgpHashAlgorithm::Sha1 &&
        signature._CreationTime.value_or(0) >= sha1From) {
        check._RefusedByRules = true;
        Refuse(check, bad, PgpSignatureReason::HashCutOff, {signature, rules, &entry});
        return false;
    }
    if (digest.GetLength() != DigestLengthOf(signature._HashAlgorithmId)) {
        throw ArgumentException("The digest of the signed data is not of the signature's hash algorithm");
    }
    if (signature._SignatureType != PgpSignatureData::BinaryDocumentType) {
        Refuse(check, bad, PgpSignatureReason::NotBinaryDocument, {signature, rules, &entry});
        return false;
    }
    if (const std::string refusal = entry._Key->SignatureRefusal(signature); !refusal.empty()) {
        Refuse(check, bad, PgpSignatureReason::KeyRefusal, {signature, rules, &entry, refusal});
        return false;
    }
    if (entry._Key->Verifies(signature, *digest.Copy())) {
        Refuse(check, PgpSignatureStatus::Verified, PgpSignatureReason::None, {signature, rules});
        return true;
    }
    Refuse(check, bad, PgpSignatureReason::NotVerified, {signature, rules, &entry});
    return false;
}

PgpSignatureCheck PgpKeyring::Check(std::span<const std::uint8_t> packet, std::span<const std::uint8_t> signedData) const {
    std::shared_ptr<const PgpSignatureData> signature;
    try {
        signature = PgpSignatureData::ReadModern(packet);
    } catch (const EngineException& e) {
        PgpSignatureCheck unreadable;
        unreadable._Status = PgpSignatureStatus::Unreadable;
        unreadable._Why = PgpSignatureReason::Unreadable;
        unreadable._Reason = e.what();
        return unreadable;
    }
    std::unique_ptr<DigestBase> digest = signature->StartDigest();
    if (!digest) {
        // No digest to check with: the answer still depends on who the issuer is, with any digest.
        digest = CreatePgpHashDigest(static_cast<std::uint8_t>(PgpHashAlgorithm::Sha256));
    }
    digest->Update(signedData.data(), signedData.size());
    return Check(std::move(signature), *digest);
}
