#include "openpgp/PgpKeyring.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "support/Base.h"
#include "support/BigEndian.h"
#include "crypto/Digest.h"
#include "crypto/PgpHashAlgorithm.h"
#include "support/Exceptions.h"
#include "openpgp/PgpArmor.h"
#include "openpgp/PgpPacketReader.h"
#include "openpgp/PgpPacketTag.h"
#include "openpgp/PgpPublicKeyAlgorithm.h"
#include "openpgp/PgpSignature.h"
#include "openpgp/TrustedKey.h"

namespace {

enum SignatureType : std::uint8_t {
    FirstCertification = 0x10,
    LastCertification = 0x13,
    SubkeyBinding = 0x18,
    PrimaryKeyBinding = 0x19,
    DirectKey = 0x1F,
    KeyRevocation = 0x20,
    SubkeyRevocation = 0x28,
};

constexpr std::uint8_t SigningFlag = 0x02;

// ---------------------------------------------------------------------------------------------
// Self-signatures

// The signature names no issuer at all: it can still be checked against the one key it must be
// made by.
bool NamesNoIssuer(const PgpSignatureData& signature) {
    return !signature._HasIssuerID && signature._IssuerFingerprint.empty();
}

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
    return current == nullptr || candidate._CreationTime.value_or(0) >= current->_CreationTime.value_or(0);
}

std::uint32_t DigestLengthOf(std::uint8_t hashAlgorithm) {
    const auto digest = CreatePgpHashDigest(hashAlgorithm);
    return digest ? digest->GetLength() : 0;
}

}  // namespace

PgpKeyring::PgpKeyring(std::span<const std::uint8_t> keyFile) {
    if (keyFile.empty()) {
        throw DataFormatException("PGP public key is not found");
    }
    TrustedKey::RequireReadable(keyFile.size(), KeyFileReading::Modern());
    if (PgpArmor::HoldsPackets(keyFile)) {
        ReadPackets(keyFile);
    } else {
        ReadPackets(PgpArmor::Decode(keyFile, KeyFileReading::Modern()));
    }
    Evaluate();
}

void PgpKeyring::ReadPackets(std::span<const std::uint8_t> data) {
    PgpPacketReader reader(data);
    // Where a signature belongs: the entry it follows, and the user ID (or user attribute) it
    // follows within a primary key.
    std::optional<std::size_t> entry;
    std::optional<std::size_t> userId;
    bool afterUserAttribute = false;
    std::optional<std::size_t> primary;
    while (std::optional<PgpRawPacket> packet = reader.Next()) {
        switch (static_cast<PgpPacketTag>(packet->_Tag)) {
        case PgpPacketTag::PublicKey:
        case PgpPacketTag::PublicSubkey: {
            const bool isSubkey = static_cast<PgpPacketTag>(packet->_Tag) == PgpPacketTag::PublicSubkey;
            if (isSubkey && !primary) {
                // A subkey before any primary key belongs to nothing.
                entry.reset();
                break;
            }
            PgpKeyringEntry added;
            added._IsSubkey = isSubkey;
            added._PrimaryIndex = isSubkey ? *primary : _Entries.size();
            try {
                added._Key = std::make_unique<PgpKey>(packet->Body());
            } catch (const EngineException& e) {
                added._Reason = e.what();
            }
            entry = _Entries.size();
            if (!isSubkey) primary = entry;
            _Entries.push_back(std::move(added));
            _Signatures.emplace_back();
            userId.reset();
            afterUserAttribute = false;
            break;
        }
        case PgpPacketTag::UserId:
            if (primary && entry == primary) {
                PgpKeyringEntry& owner = _Entries[*primary];
                const auto body = packet->Body();
                owner._UserIDs.emplace_back(body.begin(), body.end());
                owner._UserIDVerified.push_back(false);
                userId = owner._UserIDs.size() - 1;
                afterUserAttribute = false;
            }
            break;
        case PgpPacketTag::UserAttribute:
            userId.reset();
            afterUserAttribute = true;
            break;
        case PgpPacketTag::Signature: {
            std::unique_ptr<PgpSignatureData> signature;
            try {
                signature = std::make_unique<PgpSignatureData>(packet->Body(), PgpSignatureData::ModernReading{});
            } catch (const EngineException&) {
                // A signature that cannot be read certifies nothing; the rest of the key may still stand.
                break;
            }
            // A revocation needs no place: it names the key it revokes and verifies over it alone.
            // Published as a later block, or appended after the user IDs, it still revokes.
            if (signature->_SignatureType == KeyRevocation || signature->_SignatureType == SubkeyRevocation) {
                _Revocations.push_back({std::move(signature), primary});
                break;
            }
            if (!entry || afterUserAttribute) break;
            _Signatures[*entry].push_back({std::move(signature), userId});
            break;
        }
        case PgpPacketTag::Marker:
        case PgpPacketTag::Trust:
        default:
            // Nothing a verification needs (trust packets, markers, secret key material, ...).
            break;
        }
    }
}

void PgpKeyring::Evaluate() {
    for (std::size_t index = 0; index < _Entries.size(); ++index) {
        PgpKeyringEntry& entry = _Entries[index];
        if (!entry._Key) continue;  // its reason is already recorded
        const PgpKey& key = *entry._Key;
        PgpKeyringEntry& primaryEntry = _Entries[entry._PrimaryIndex];
        if (!primaryEntry._Key) {
            entry._Reason = "Its primary key cannot be read";
            continue;
        }
        const PgpKey& primary = *primaryEntry._Key;
        if (!primary.CanVerify()) {
            entry._Reason = entry._IsSubkey ? "Its primary key cannot verify its binding: " + primary._Unsupported
                                            : primary._Unsupported;
            continue;
        }

        entry._Revoked = IsRevoked(index);
        const PgpSignatureData* newest = nullptr;
        const PgpSignatureData* newestDirectKey = nullptr;
        for (const PendingSignature& pending : _Signatures[index]) {
            const PgpSignatureData& signature = *pending._Signature;
            const std::uint8_t type = signature._SignatureType;
            if (!MadeBy(primary, signature)) continue;
            if (!entry._IsSubkey) {
                if (type >= FirstCertification && type <= LastCertification && pending._UserID) {
                    const std::string& userId = entry._UserIDs[*pending._UserID];
                    if (VerifiesOver(primary, signature, primary, &userId, nullptr)) {
                        entry._UserIDVerified[*pending._UserID] = true;
                        entry._BindingHashAlgorithms.push_back(signature._HashAlgorithmId);
                        if (IsNewer(signature, newest)) newest = &signature;
                    }
                } else if (type == DirectKey && !pending._UserID &&
                           VerifiesOver(primary, signature, primary, nullptr, nullptr)) {
                    entry._BindingHashAlgorithms.push_back(signature._HashAlgorithmId);
                    if (IsNewer(signature, newest)) newest = &signature;
                    if (IsNewer(signature, newestDirectKey)) newestDirectKey = &signature;
                }
            } else {
                if (type == SubkeyBinding && VerifiesOver(primary, signature, primary, nullptr, &key)) {
                    entry._BindingHashAlgorithms.push_back(signature._HashAlgorithmId);
                    if (IsNewer(signature, newest)) newest = &signature;
                }
            }
        }
        // A version 6 key states its own properties (flags, expiry) in the direct-key signature
        // (RFC 9580 10.1); a user ID certification of the same moment, without them, does not
        // lift them.
        const PgpSignatureData* properties = key._Version == 6 && newestDirectKey != nullptr ? newestDirectKey : newest;
        if (properties != nullptr) entry._KeyFlags = properties->_KeyFlags;
        if (properties != nullptr && properties->_KeyExpirationTime.value_or(0) != 0) {
            entry._ExpiresAt = std::uint64_t{key._CreationTime} + *properties->_KeyExpirationTime;
        }

        if (!key.CanVerify()) {
            entry._Reason = key._Unsupported;
        } else if (entry._Revoked) {
            entry._Reason = entry._IsSubkey ? "The subkey is revoked" : "The key is revoked";
        } else if (entry._IsSubkey && primaryEntry._Revoked) {
            entry._Reason = "Its primary key is revoked";
        } else if (newest == nullptr) {
            entry._Reason = entry._IsSubkey ? "No binding signature of the subkey verifies"
                                            : "No self-signature of the key verifies";
        } else if (entry._KeyFlags && (*entry._KeyFlags & SigningFlag) == 0) {
            entry._Reason = "Its key flags do not allow signing";
        } else if (entry._IsSubkey) {
            // A subkey that may sign must itself consent to the binding, or anyone could bind
            // somebody else's signing key to their own primary key.
            const PgpSignatureData* back = newest->_EmbeddedSignature.get();
            if (back == nullptr || back->_SignatureType != PrimaryKeyBinding) {
                entry._Reason = "The signing subkey has no back-signature";
            } else if (!MadeBy(key, *back) || !VerifiesOver(key, *back, primary, nullptr, &key)) {
                entry._Reason = "The back-signature of the signing subkey does not verify";
            }
        }
        entry._IsCandidate = entry._Reason.empty();
    }
}

bool PgpKeyring::IsRevoked(std::size_t index) const {
    const PgpKeyringEntry& entry = _Entries[index];
    const PgpKey& primary = *_Entries[entry._PrimaryIndex]._Key;
    const std::uint8_t wanted = entry._IsSubkey ? SubkeyRevocation : KeyRevocation;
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

bool PgpKeyring::HasCandidates() const {
    return std::any_of(_Entries.begin(), _Entries.end(), [](const PgpKeyringEntry& e) { return e._IsCandidate; });
}

ProcessingResult PgpKeyring::Verify(const PgpSignatureData& signature, const DigestBase& signedDataDigest,
                                    std::string& message) const {
    if (!signature._Unsupported.empty()) {
        throw DataFormatException(signature._Unsupported);
    }
    if (!HasCandidates()) {
        throw DataFormatException("No key of the PGP public key file can verify signatures");
    }
    if (signedDataDigest.GetLength() != DigestLengthOf(signature._HashAlgorithmId)) {
        throw ArgumentException("The digest of the signed data is not of the signature's hash algorithm");
    }
    if (signature._SignatureType != PgpSignatureData::BinaryDocumentType) {
        message += PgpSignatureData::NotBinaryDocumentReason;
        return InvalidSignature;
    }
    bool issuerFound = false;
    bool issuerExpired = false;
    for (const PgpKeyringEntry& entry : _Entries) {
        if (!entry._IsCandidate || !entry._Key->IsIssuerOf(signature)) continue;
        if (HadExpired(entry, signature)) {
            issuerExpired = true;
            continue;
        }
        issuerFound = true;
        const std::unique_ptr<DigestBase> digest = signedDataDigest.Copy();
        if (entry._Key->Verifies(signature, *digest)) {
            return Signed;
        }
    }
    PgpSignature::AppendReason(message, issuerFound     ? NotVerifiedReason
                                        : issuerExpired ? ExpiredKeyReason
                                                        : PgpSignature::DifferentKeyReason);
    return InvalidSignature;
}

namespace {

std::string HexText(std::span<const std::uint8_t> octets) {
    return Base::DumpBufferToString(octets.data(), octets.size(), true);
}

std::string KeyText(const PgpKeyringEntry& entry) {
    return (entry._IsSubkey ? "subkey " : "key ") + HexText(entry._Key->_KeyID);
}

std::string RefusedBy(const PgpKeyringEntry& entry) {
    return "The issuer, " + KeyText(entry) + ", cannot verify signatures: " + entry._Reason;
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

// Why the signature was not alive at the rules' clock, made by the key of entry; empty when it was.
std::string NotAliveReason(const PgpKeyringEntry& entry, const PgpSignatureData& signature,
                           const PgpSignatureRules& rules) {
    // Without a creation time the policy refused the packet before; nothing is alive without one.
    const std::uint64_t made = signature._CreationTime.value_or(0);
    if (made == 0 || made < entry._Key->_CreationTime) {
        return "The signature claims to be made at " + DateText(made) + ", before its issuer, " + KeyText(entry) +
               ", was created";
    }
    if (made > rules._Now + rules._FutureSkewSeconds) {
        return "The signature claims to be made at " + DateText(made) + ", in the future";
    }
    const std::uint32_t lifetime = signature._SignatureExpirationTime.value_or(0);
    if (lifetime != 0 && made + lifetime <= rules._Now) {
        return "The signature expired at " + DateText(made + lifetime);
    }
    return {};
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

// Whether a trusted key is named by the key ID while the fingerprint names another key.
bool NamesTwoIssuers(const PgpKey& key, const PgpSignatureData& signature) {
    return signature._HasIssuerID && !signature._IssuerFingerprint.empty() && !key.IsIssuerOf(signature) &&
           std::equal(key._KeyID.begin(), key._KeyID.end(), std::begin(signature._IssuerID));
}

}  // namespace

PgpSignatureCheck PgpKeyring::Check(std::shared_ptr<const PgpSignatureData> signature,
                                    const DigestBase& signedDataDigest, const PgpSignatureRules& rules) const {
    PgpSignatureCheck check;
    check._Signature = signature;
    if (!signature->_IssuerFingerprint.empty()) {
        check._Issuer = signature->_IssuerFingerprint;
        check._IssuerFingerprintVersion = signature->_IssuerFingerprintVersion;
    } else if (signature->_HasIssuerID) {
        check._Issuer.assign(std::begin(signature->_IssuerID), std::end(signature->_IssuerID));
    }
    for (const PgpKeyringEntry& entry : _Entries) {
        if (entry._IsCandidate && NamesTwoIssuers(*entry._Key, *signature)) {
            check._Status = PgpSignatureStatus::Unreadable;
            check._Reason = DataFormatException("OpenPGP signature names two different issuers").what();
            return check;
        }
    }
    const PgpKeyringEntry* expired = nullptr;
    const PgpKeyringEntry* undersized = nullptr;
    std::string notAlive;
    for (const PgpKeyringEntry& entry : _Entries) {
        if (!entry._Key || !entry._Key->IsIssuerOf(*signature)) continue;
        if (check._Entry == nullptr) check._Entry = &entry;
        if (!entry._IsCandidate) continue;
        if (HadExpired(entry, *signature)) {
            if (expired == nullptr) expired = &entry;
            continue;
        }
        if (rules._RequiresLive && notAlive.empty()) notAlive = NotAliveReason(entry, *signature, rules);
        if (!notAlive.empty()) {
            check._Entry = &entry;
            continue;
        }
        if (UnderMinimumSize(*entry._Key, rules._Cutoffs)) {
            if (undersized == nullptr) undersized = &entry;
            continue;
        }
        // A trusted issuer: from here on the signature must verify.
        check._Entry = &entry;
        if (!signature->_Unsupported.empty()) {
            check._Status = PgpSignatureStatus::Bad;
            check._Reason = signature->_Unsupported;
            continue;
        }
        const std::uint32_t sha1From = rules._Cutoffs._Sha1DataSignaturesFrom;
        if (sha1From != 0 && static_cast<PgpHashAlgorithm>(signature->_HashAlgorithmId) == PgpHashAlgorithm::Sha1 &&
            signature->_CreationTime.value_or(0) >= sha1From) {
            check._Status = PgpSignatureStatus::Bad;
            check._RefusedByRules = true;
            check._Reason = "Signature hash algorithm SHA1 is not taken in a signature made on or after " +
                            DateText(sha1From) + " (made at " + DateText(signature->_CreationTime.value_or(0)) + ")";
            continue;
        }
        if (signedDataDigest.GetLength() != DigestLengthOf(signature->_HashAlgorithmId)) {
            throw ArgumentException("The digest of the signed data is not of the signature's hash algorithm");
        }
        if (signature->_SignatureType != PgpSignatureData::BinaryDocumentType) {
            check._Status = PgpSignatureStatus::Bad;
            check._Reason = "The signature is not one of a binary document";
            continue;
        }
        const std::unique_ptr<DigestBase> digest = signedDataDigest.Copy();
        if (entry._Key->Verifies(*signature, *digest)) {
            check._Status = PgpSignatureStatus::Verified;
            check._Reason.clear();
            return check;
        }
        check._Status = PgpSignatureStatus::Bad;
        check._Reason = NotVerifiedReason;
    }
    if (check._Status == PgpSignatureStatus::Bad) {
        return check;
    }
    check._Status = PgpSignatureStatus::Ignored;
    if (!notAlive.empty()) {
        check._Reason = notAlive;
    } else if (undersized != nullptr) {
        check._Entry = undersized;
        check._Reason = "The issuer, " + KeyText(*undersized) + ", is a key of " +
                        std::to_string(undersized->_Key->_Bits) + " bits (" +
                        PgpPacket::PublicKeyAlgorithmName(undersized->_Key->_Algorithm) +
                        "): the policy takes RSA and DSA keys of " + std::to_string(rules._Cutoffs._MinimumRsaDsaBits) +
                        " bits and more";
    } else if (expired != nullptr) {
        check._Entry = expired;
        check._Reason = "The signature was made after its issuer, " + std::string(expired->_IsSubkey ? "subkey " : "key ") +
                        HexText(expired->_Key->_KeyID) + ", had expired";
    } else if (check._Entry != nullptr) {
        check._Reason = RefusedBy(*check._Entry);
    } else {
        check._Reason = check._Issuer.empty() ? "The signature names no issuer"
                                              : "The issuer " + HexText(check._Issuer) + " is not in the key file";
    }
    return check;
}

PgpSignatureCheck PgpKeyring::Check(std::span<const std::uint8_t> packet, std::span<const std::uint8_t> signedData) const {
    std::shared_ptr<const PgpSignatureData> signature;
    try {
        signature = PgpSignatureData::ReadModern(packet);
    } catch (const EngineException& e) {
        PgpSignatureCheck unreadable;
        unreadable._Status = PgpSignatureStatus::Unreadable;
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
