#include "openpgp/PgpSignatureData.h"

#include <algorithm>
#include <span>
#include <string>

#include "support/BigEndian.h"
#include "support/ByteReader.h"
#include "crypto/Digest.h"
#include "crypto/DigestBase.h"
#include "crypto/PgpHashAlgorithm.h"
#include "support/Exceptions.h"
#include "openpgp/PgpPacketReader.h"
#include "openpgp/PgpPolicy.h"
#include "openpgp/PgpPublicKeyAlgorithm.h"

namespace {

constexpr std::uint8_t IssuerSubpacketType = 16;
// A version 3 signature hashes exactly its type and creation time. Any other length would let
// octets of the signed data move from the package into the packet unnoticed.
constexpr std::uint8_t Version3HashedLength = 5;
// The type octet and the 8-octet key ID.
constexpr std::uint32_t IssuerSubpacketLength = 9;

std::unique_ptr<std::uint8_t[]> CopyBytes(std::span<const std::uint8_t> bytes) {
    auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

// The one-, two- and five-octet length forms; the length counts the type octet and the data.
std::uint32_t ReadSubpacketLength(ByteReader& area) {
    const std::uint8_t first = area.U8("Subpacket length");
    if (first >= 192 && first < 255) {
        return ((std::uint32_t{first} - 192) << 8) + area.U8("Subpacket length") + 192;
    }
    if (first == 255) {
        return area.U32("Subpacket length");
    }
    return first;
}

}  // namespace

PgpSignatureData::PgpSignatureData(const std::uint8_t* packet, std::uint32_t available) {
    ByteReader packets(packet, available);
    ReadLegacy(packets);
}

PgpSignatureData::PgpSignatureData(ByteReader& packets) { ReadLegacy(packets); }

void PgpSignatureData::ReadLegacy(ByteReader& packets) {
    ByteReader body = ReadBody(packets);
    _Version = body.U8("Signature version");
    switch (_Version) {
    case 3:
        ParseVersion3(body);
        break;
    case 4:
        ParseVersion4(body);
        break;
    default:
        throw DataFormatException("Version " + std::to_string(_Version) + " of signature packets is not supported");
    }
}

void PgpSignatureData::ParseVersion3(ByteReader& body) {
    _HashedLength = body.U8("Length of the hashed material");
    if (_HashedLength != Version3HashedLength) {
        throw DataFormatException("Length of the hashed material of a version 3 signature is not 5");
    }
    _HashedData = CopyBytes(body.Take(_HashedLength, "Hashed material").Rest());
    _SignatureType = _HashedData[0];
    body.CopyInto(std::span(_IssuerID), "Issuer key ID");
    _PublicKeyAlgorithm = body.U8("Signature public key algorithm");
    CheckPublicKeyAlgorithm(static_cast<char>(_PublicKeyAlgorithm));
    _HashAlgorithmId = body.U8("Signature hash algorithm");
    CheckHashAlgorithm(static_cast<char>(_HashAlgorithmId));
    _HashAlgorithm = static_cast<std::int8_t>(_HashAlgorithmId) - 1;
    ReadSignatureValue(body);
}

void PgpSignatureData::ParseVersion4(ByteReader& body) {
    _SignatureType = body.U8("Signature type");
    _PublicKeyAlgorithm = body.U8("Signature public key algorithm");
    _HashAlgorithmId = body.U8("Signature hash algorithm");
    CheckPublicKeyAlgorithm(static_cast<char>(_PublicKeyAlgorithm));
    CheckHashAlgorithm(static_cast<char>(_HashAlgorithmId));
    _HashedLength = body.U16("Length of the hashed subpackets");
    _HashedData = CopyBytes(body.Take(_HashedLength, "Hashed subpackets").Rest());
    const std::uint16_t unhashedLength = body.U16("Length of the unhashed subpackets");
    body.Require(unhashedLength, "Unhashed subpackets");
    // The area's length says where subpackets start and where the fields after them begin. A
    // subpacket that starts inside the area is read to its end, which the packet alone bounds.
    ParseUnhashedSubpackets(body.Slice(body.Position(), body.Remaining(), "Unhashed subpackets"), unhashedLength);
    body.Skip(unhashedLength, "Unhashed subpackets");
    ReadSignatureValue(body);
}

void PgpSignatureData::ParseUnhashedSubpackets(ByteReader area, std::size_t areaLength) {
    while (area.Position() < areaLength) {
        const std::uint32_t length = ReadSubpacketLength(area);
        ByteReader subpacket = area.Take(length, "Subpacket");
        // A subpacket without even a type octet carries nothing to look at.
        if (subpacket.AtEnd()) {
            continue;
        }
        if (subpacket.U8("Subpacket type") != IssuerSubpacketType) {
            continue;
        }
        if (length != IssuerSubpacketLength) {
            throw DataFormatException("Wrong size of IssuerID");
        }
        subpacket.CopyInto(std::span(_IssuerID), "Issuer key ID");
    }
}

void PgpSignatureData::ReadSignatureValue(ByteReader& body) {
    body.CopyInto(std::span(_HashLeft16), "Left 16 bits of the hash");
    _Signature = ReadMpi(body);
    // Octets after the signature value are left unread, as they always were.
}

// Both readings hash the same material.
void PgpSignatureData::FeedHashedMaterial(DigestBase& digest) const {
    if (_Version == 6) {
        // As version 4, with a four-octet length of the hashed subpackets (RFC 9580 5.2.4).
        std::uint8_t head[8] = {_Version, _SignatureType, _PublicKeyAlgorithm, _HashAlgorithmId};
        StoreU32(head + 4, _HashedLength);
        digest.Update(head, sizeof head);
        digest.Update(_HashedData.get(), _HashedLength);
        std::uint8_t trailer[6] = {0x06, 0xFF};
        StoreU32(trailer + 2, static_cast<std::uint32_t>(sizeof head + _HashedLength));
        digest.Update(trailer, sizeof trailer);
        return;
    }
    if (_Version != 4) {
        digest.Update(_HashedData.get(), _HashedLength);
        return;
    }
    std::uint8_t head[6] = {_Version, _SignatureType, _PublicKeyAlgorithm, _HashAlgorithmId};
    StoreU16(head + 4, static_cast<std::uint16_t>(_HashedLength));
    digest.Update(head, sizeof head);
    digest.Update(_HashedData.get(), _HashedLength);
    std::uint8_t trailer[6] = {0x04, 0xFF};
    StoreU32(trailer + 2, static_cast<std::uint32_t>(sizeof head + _HashedLength));
    digest.Update(trailer, sizeof trailer);
}

std::unique_ptr<DigestBase> PgpSignatureData::StartDigest() const {
    std::unique_ptr<DigestBase> digest = CreatePgpHashDigest(_HashAlgorithmId);
    if (digest && !_Salt.empty()) {
        digest->Update(_Salt.data(), _Salt.size());
    }
    return digest;
}

// ---------------------------------------------------------------------------------------------
// Modern reading

namespace {

enum SubpacketType : std::uint8_t {
    CreationTimeSubpacket = 2,
    SignatureExpirationSubpacket = 3,
    ExportableSubpacket = 4,
    TrustSubpacket = 5,
    RevocableSubpacket = 7,
    KeyExpirationSubpacket = 9,
    PreferredSymmetricSubpacket = 11,
    RevocationKeySubpacket = 12,
    IssuerKeyIdSubpacket = 16,
    NotationSubpacket = 20,
    PreferredHashSubpacket = 21,
    PreferredCompressionSubpacket = 22,
    KeyServerPreferencesSubpacket = 23,
    PreferredKeyServerSubpacket = 24,
    PrimaryUserIdSubpacket = 25,
    PolicyUriSubpacket = 26,
    KeyFlagsSubpacket = 27,
    SignersUserIdSubpacket = 28,
    RevocationReasonSubpacket = 29,
    FeaturesSubpacket = 30,
    EmbeddedSignatureSubpacket = 32,
    IssuerFingerprintSubpacket = 33,
};

// The subpackets whose meaning is known here, so that a critical one does not void the signature.
// Some are read, the others carry nothing that a package check depends on (a signature's own
// expiration time is not enforced: the reference verifier of the field does not enforce it
// either; the key expiration time is, by the keyring).
bool IsUnderstood(std::uint8_t type) {
    switch (type) {
    case CreationTimeSubpacket:
    case SignatureExpirationSubpacket:
    case ExportableSubpacket:
    case TrustSubpacket:
    case RevocableSubpacket:
    case KeyExpirationSubpacket:
    case PreferredSymmetricSubpacket:
    case RevocationKeySubpacket:
    case IssuerKeyIdSubpacket:
    case PreferredHashSubpacket:
    case PreferredCompressionSubpacket:
    case KeyServerPreferencesSubpacket:
    case PreferredKeyServerSubpacket:
    case PrimaryUserIdSubpacket:
    case PolicyUriSubpacket:
    case KeyFlagsSubpacket:
    case SignersUserIdSubpacket:
    case RevocationReasonSubpacket:
    case FeaturesSubpacket:
    case EmbeddedSignatureSubpacket:
    case IssuerFingerprintSubpacket:
        return true;
    default:
        return false;
    }
}

// An embedded signature is read one level deep; one embedded in that is not looked at.
constexpr int MaxEmbeddingDepth = 1;

// The salt size of a version 6 signature, which its hash algorithm sets (RFC 9580 9.5); 0 for a
// hash without one.
std::size_t SaltSize(std::uint8_t algorithm) {
    switch (static_cast<PgpHashAlgorithm>(algorithm)) {
    case PgpHashAlgorithm::Sha256:
    case PgpHashAlgorithm::Sha224:
    case PgpHashAlgorithm::Sha3_256:
        return 16;
    case PgpHashAlgorithm::Sha384:
        return 24;
    case PgpHashAlgorithm::Sha512:
    case PgpHashAlgorithm::Sha3_512:
        return 32;
    default:
        return 0;
    }
}

// Octets of the native signature values (RFC 9580 5.2.3.3, 5.2.3.4).
constexpr std::size_t Ed25519SignatureLength = 64;
constexpr std::size_t Ed448SignatureLength = 114;

}  // namespace

PgpSignatureData::PgpSignatureData(std::span<const std::uint8_t> body, ModernReading) {
    _Length = static_cast<std::uint32_t>(body.size());
    ByteReader reader(body.data(), body.size());
    ParseModern(reader, 0);
}

std::unique_ptr<PgpSignatureData> PgpSignatureData::ReadModern(std::span<const std::uint8_t> data) {
    PgpPacketReader packets(data);
    std::optional<PgpRawPacket> packet = packets.Next();
    if (!packet) {
        throw DataFormatException("OpenPGP signature packet is missing");
    }
    if (packet->_Tag != 2) {
        throw DataFormatException("OpenPGP packet of tag " + std::to_string(packet->_Tag) +
                                  " where a signature packet was expected");
    }
    std::unique_ptr<PgpSignatureData> signature(new PgpSignatureData());
    const std::span<const std::uint8_t> body = packet->Body();
    signature->_Length = static_cast<std::uint32_t>(body.size());
    ByteReader reader(body.data(), body.size());
    signature->ParseModern(reader, 0);
    // Once the value is read, anything after it is no part of the signature: an extra integer or
    // stray octets are refused, as rpm refuses them, rather than carried along unread.
    if ((signature->_Signature || !signature->_SignatureOctets.empty()) && !reader.AtEnd()) {
        throw DataFormatException("OpenPGP signature packet has octets after its last field");
    }
    // A version 4 fingerprint ends in the key ID, a version 6 one begins with it: a packet whose
    // key ID names another key than its fingerprint has been tampered with, and rpm, which reads
    // the key ID, would find no key.
    const std::vector<std::uint8_t>& fingerprint = signature->_IssuerFingerprint;
    const std::uint8_t version = signature->_IssuerFingerprintVersion;
    const bool ofItsLength = (version == 4 && fingerprint.size() == 20) || (version == 6 && fingerprint.size() == 32);
    if (signature->_HasIssuerID && ofItsLength &&
        !std::ranges::equal(*KeyIDOf(fingerprint), std::span(signature->_IssuerID))) {
        throw DataFormatException("OpenPGP signature names two different issuers");
    }
    if (packets.Next()) {
        throw DataFormatException("OpenPGP signature is followed by another packet");
    }
    return signature;
}

void PgpSignatureData::ParseModern(ByteReader& body, int depth) {
    _Version = body.U8("Signature version");
    if (_Version == 3) {
        // The signature type and the creation time, nothing else: RFC 4880 5.2.2.
        _HashedLength = body.U8("Length of the hashed material");
        if (_HashedLength != 5) {
            throw DataFormatException("Length of the hashed material of a version 3 signature is not 5");
        }
        _HashedData = CopyBytes(body.Take(_HashedLength, "Hashed material").Rest());
        _SignatureType = _HashedData[0];
        _CreationTime = (std::uint32_t{_HashedData[1]} << 24) | (std::uint32_t{_HashedData[2]} << 16) |
                        (std::uint32_t{_HashedData[3]} << 8) | _HashedData[4];
        body.CopyInto(std::span(_IssuerID), "Issuer key ID");
        _HasIssuerID = true;
        _PublicKeyAlgorithm = body.U8("Signature public key algorithm");
        _HashAlgorithmId = body.U8("Signature hash algorithm");
        body.CopyInto(std::span(_HashLeft16), "Left 16 bits of the hash");
    } else if (_Version == 4 || _Version == 6) {
        ParseModernSubpacketVersion(body, depth);
    } else {
        throw DataFormatException("Version " + std::to_string(_Version) + " of signature packets is not supported");
    }
    // The reading records what the packet holds; whether that can be evaluated is the policy's.
    _Unsupported = PgpPolicy::ModernReading().SignatureRefusal(*this);
    ReadModernSignatureValue(body);
    // Octets after the signature value are left unread, as the legacy reading leaves them.
}

void PgpSignatureData::ParseModernSubpacketVersion(ByteReader& body, int depth) {
    // Version 6 is version 4 with four-octet area lengths and a salt after the hash prefix
    // (RFC 9580 5.2.3).
    const bool version6 = _Version == 6;
    auto areaLength = [&](const char* what) { return version6 ? body.U32(what) : std::uint32_t{body.U16(what)}; };
    _SignatureType = body.U8("Signature type");
    _PublicKeyAlgorithm = body.U8("Signature public key algorithm");
    _HashAlgorithmId = body.U8("Signature hash algorithm");
    _HashedLength = areaLength("Length of the hashed subpackets");
    ByteReader hashed = body.Take(_HashedLength, "Hashed subpackets");
    _HashedData = CopyBytes(hashed.Rest());
    ParseModernSubpackets(hashed, true, depth);
    ParseModernSubpackets(body.Take(areaLength("Length of the unhashed subpackets"), "Unhashed subpackets"), false, depth);
    body.CopyInto(std::span(_HashLeft16), "Left 16 bits of the hash");
    if (!version6) {
        return;
    }
    const std::uint8_t saltSize = body.U8("Salt size");
    const std::span<const std::uint8_t> salt = body.Take(saltSize, "Salt").Rest();
    _Salt.assign(salt.begin(), salt.end());
    // A hash without a salt size of its own is refused below by name; one whose size is wrong is
    // not a version 6 signature.
    const std::size_t expected = SaltSize(_HashAlgorithmId);
    if (expected != 0 && saltSize != expected) {
        throw DataFormatException("Salt of the version 6 signature is not of its hash algorithm's size");
    }
}

void PgpSignatureData::ParseModernSubpackets(ByteReader area, bool hashed, int depth) {
    while (!area.AtEnd()) {
        const std::uint32_t length = ReadSubpacketLength(area);
        ByteReader subpacket = area.Take(length, "Subpacket");
        const std::uint8_t type = ReadSubpacketType(subpacket);
        NoteMalformed(LengthFault(type, subpacket.Remaining(), hashed));
        switch (type) {
        case CreationTimeSubpacket:
        case SignatureExpirationSubpacket:
        case KeyExpirationSubpacket:
            ReadTimeSubpacket(type, subpacket, hashed);
            break;
        case IssuerKeyIdSubpacket:
            if (subpacket.Remaining() != sizeof _IssuerID) {
                throw DataFormatException("Wrong size of IssuerID");
            }
            if (!_HasIssuerID) {
                subpacket.CopyInto(std::span(_IssuerID), "Issuer key ID");
                _HasIssuerID = true;
            }
            break;
        case IssuerFingerprintSubpacket:
            // The first one names the issuer; every one is checked, so that a reader that takes
            // another finds nothing the first one hides.
            if (_IssuerFingerprint.empty()) {
                _IssuerFingerprintVersion = subpacket.U8("Issuer fingerprint version");
                const std::span<const std::uint8_t> fingerprint = subpacket.Rest();
                if (fingerprint.empty()) {
                    throw DataFormatException("Issuer fingerprint is empty");
                }
                _IssuerFingerprint.assign(fingerprint.begin(), fingerprint.end());
                NoteFingerprintLength(_IssuerFingerprintVersion, _IssuerFingerprint.size(), hashed);
            } else if (!subpacket.AtEnd()) {
                const std::uint8_t version = subpacket.U8("Issuer fingerprint version");
                const std::span<const std::uint8_t> fingerprint = subpacket.Rest();
                NoteFingerprintLength(version, fingerprint.size(), hashed);
                if (version != _IssuerFingerprintVersion ||
                    !std::equal(fingerprint.begin(), fingerprint.end(), _IssuerFingerprint.begin(),
                                _IssuerFingerprint.end())) {
                    NoteMalformed("OpenPGP signature names two different issuers");
                }
            }
            break;
        case KeyFlagsSubpacket:
            // Key flags say what the signer grants, so only the hashed ones count; an empty
            // subpacket grants nothing. The flags of signing are in the first octet; the later
            // octets hold others and are left unread.
            if (hashed && !_KeyFlags) {
                _KeyFlags = subpacket.AtEnd() ? std::uint8_t{0} : subpacket.U8("Key flags");
            }
            break;
        case EmbeddedSignatureSubpacket:
            ReadEmbeddedSignature(subpacket, depth);
            break;
        default:
            break;
        }
    }
}

// The type of the subpacket, read from its first octet; an unknown one marked critical is noted,
// the first of them.
std::uint8_t PgpSignatureData::ReadSubpacketType(ByteReader& subpacket) {
    const std::uint8_t typeOctet = subpacket.U8("Subpacket type");
    const bool critical = (typeOctet & 0x80) != 0;
    const std::uint8_t type = typeOctet & 0x7F;
    if (critical && !IsUnderstood(type) && !_UnknownCriticalSubpacket) {
        _UnknownCriticalSubpacket = type;
    }
    return type;
}

// The signature's creation and expiration times and the key's expiration time: only the hashed
// area's are the signer's word.
void PgpSignatureData::ReadTimeSubpacket(std::uint8_t type, ByteReader& subpacket, bool hashed) {
    if (type == CreationTimeSubpacket) {
        // Only the hashed area's creation time is covered by the signature. Octets after the
        // four of the time are left unread: no signer writes them. A later one that differs
        // leaves readers to pick one, and they do not pick the same.
        if (hashed && !_CreationTime) {
            _CreationTime = subpacket.U32("Signature creation time");
        } else if (hashed && subpacket.Remaining() >= 4 &&
                   subpacket.U32("Signature creation time") != *_CreationTime) {
            NoteMalformed("OpenPGP signature holds two different creation times in its hashed area");
        }
    } else if (type == SignatureExpirationSubpacket) {
        if (hashed && subpacket.Remaining() >= 4) {
            const std::uint32_t time = subpacket.U32("Signature expiration time");
            if (!_SignatureExpirationTime) {
                _SignatureExpirationTime = time;
            } else if (*_SignatureExpirationTime != time) {
                NoteMalformed("OpenPGP signature holds two different signature expiration times in its hashed area");
            }
        }
    } else if (type == KeyExpirationSubpacket) {
        // Octets after the four are left unread.
        if (hashed && !_KeyExpirationTime) {
            _KeyExpirationTime = subpacket.U32("Key expiration time");
        }
    }
}

// The first embedded signature, read as a signature of its own, to a bounded depth.
void PgpSignatureData::ReadEmbeddedSignature(ByteReader& subpacket, int depth) {
    if (depth < MaxEmbeddingDepth && !_EmbeddedSignature) {
        std::unique_ptr<PgpSignatureData> embedded(new PgpSignatureData());
        ByteReader inner = subpacket.Take(subpacket.Remaining(), "Embedded signature");
        embedded->ParseModern(inner, depth + 1);
        _EmbeddedSignature = std::move(embedded);
    }
}

// RFC 9580 5.2.3.7: the length of each known subpacket is fixed by its type; the issuer key ID's
// is refused at once, the others, every occurrence, are noted for a policy that reads to the
// letter.
std::string PgpSignatureData::LengthFault(std::uint8_t type, std::size_t length, bool hashed) {
    const std::string area = hashed ? "hashed" : "unhashed";
    const auto fault = [&](const char* what, std::size_t expected) {
        return length == expected ? std::string()
                                  : std::string(what) + " subpacket of the " + area + " area is " +
                                        std::to_string(length) + " octets long, not " + std::to_string(expected);
    };
    switch (type) {
    case CreationTimeSubpacket: return fault("Signature creation time", 4);
    case SignatureExpirationSubpacket: return fault("Signature expiration time", 4);
    case KeyExpirationSubpacket: return fault("Key expiration time", 4);
    case IssuerFingerprintSubpacket:
        // A version octet and the fingerprint: 21 octets for a version 4 key, 33 for a version 6
        // one; NoteFingerprintLength judges any that holds a version.
        return length != 0 ? std::string()
                           : "Issuer fingerprint subpacket of the " + area + " area is 0 octets long, not 21 or 33";
    default: return {};
    }
}

// The issuer fingerprint's length is set by its key version: 20 octets for 4, 32 for 6.
void PgpSignatureData::NoteFingerprintLength(std::uint8_t version, std::size_t length, bool hashed) {
    if (!_Malformed.empty()) return;
    const std::size_t expected = version == 4 ? 20 : version == 6 ? 32 : 0;
    if (expected != 0 && length != expected) {
        _Malformed = "Issuer fingerprint subpacket of the " + std::string(hashed ? "hashed" : "unhashed") +
                     " area holds " + std::to_string(length) + " octets for a version " + std::to_string(version) +
                     " key, not " + std::to_string(expected);
    }
}

void PgpSignatureData::NoteMalformed(std::string what) {
    if (_Malformed.empty()) _Malformed = std::move(what);
}

void PgpSignatureData::NoteMpi(const MPI& mpi, const char* what) {
    if (_Malformed.empty() && !mpi.IsCanonical()) {
        _Malformed = std::string(what) + " has a bit count of " + std::to_string(mpi.GetLengthInBits()) +
                     " that does not match its value";
    }
}

void PgpSignatureData::ReadModernSignatureValue(ByteReader& body) {
    switch (static_cast<PgpPublicKeyAlgorithm>(_PublicKeyAlgorithm)) {
    case PgpPublicKeyAlgorithm::Rsa:
    case PgpPublicKeyAlgorithm::RsaSignOnly:
        _Signature = ReadMpi(body);
        NoteMpi(*_Signature, "RSA signature value");
        return;
    case PgpPublicKeyAlgorithm::Dsa:
    case PgpPublicKeyAlgorithm::Ecdsa:
    case PgpPublicKeyAlgorithm::EdDsaLegacy:
        _Signature = ReadMpi(body);
        _SignatureS = ReadMpi(body);
        NoteMpi(*_Signature, "Signature value r");
        NoteMpi(*_SignatureS, "Signature value s");
        return;
    case PgpPublicKeyAlgorithm::Ed25519: {
        const std::span<const std::uint8_t> value = body.Take(Ed25519SignatureLength, "Ed25519 signature").Rest();
        _SignatureOctets.assign(value.begin(), value.end());
        return;
    }
    case PgpPublicKeyAlgorithm::Ed448: {
        const std::span<const std::uint8_t> value = body.Take(Ed448SignatureLength, "Ed448 signature").Rest();
        _SignatureOctets.assign(value.begin(), value.end());
        return;
    }
    default: {
        // Kept whole, so that an inspection can show it and a provider that knows the algorithm
        // could take it; nothing here checks it.
        const std::span<const std::uint8_t> value = body.Take(body.Remaining(), "Signature value").Rest();
        _SignatureOctets.assign(value.begin(), value.end());
        return;
    }
    }
}

std::vector<std::uint8_t> PgpSignatureData::NamedIssuer(std::uint8_t& fingerprintVersion) const {
    fingerprintVersion = 0;
    if (!_IssuerFingerprint.empty()) {
        fingerprintVersion = _IssuerFingerprintVersion;
        return _IssuerFingerprint;
    }
    if (_HasIssuerID) return {std::begin(_IssuerID), std::end(_IssuerID)};
    return {};
}

std::optional<std::array<std::uint8_t, 8>> PgpSignatureData::KeyIDOfIssuer(std::span<const std::uint8_t> issuer,
                                                                           std::uint8_t fingerprintVersion) {
    std::array<std::uint8_t, 8> id{};
    if (issuer.size() < id.size()) return std::nullopt;
    const bool leading = fingerprintVersion == 6 || issuer.size() == 32;
    std::copy_n(leading ? issuer.begin() : issuer.end() - id.size(), id.size(), id.begin());
    if (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    return id;
}

std::optional<std::array<std::uint8_t, 8>> PgpSignatureData::KeyIDOf(std::span<const std::uint8_t> fingerprint) {
    std::array<std::uint8_t, 8> id{};
    if (fingerprint.size() == 32) {
        std::copy_n(fingerprint.begin(), id.size(), id.begin());
    } else if (fingerprint.size() == 20) {
        std::copy(fingerprint.end() - 8, fingerprint.end(), id.begin());
    } else {
        return std::nullopt;
    }
    return id;
}
