#pragma once
// An OpenPGP signature packet (tag 2): what verifying it against a digest and a key needs. Two
// readings: the legacy one (versions 3 and 4, RSA only, hash identifiers up to 3, old-format
// header, unhashed issuer only) and the modern one (versions 3, 4 and 6 of RFC 9580, any header
// format, RSA, DSA, ECDSA, EdDSA, Ed25519 and Ed448, the SHA-2 and SHA-3 families, issuer fingerprint
// and key ID in either area, critical subpackets honoured).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "openpgp/MPI.h"
#include "openpgp/PgpPacket.h"

class DigestBase;

class PgpSignatureData : public PgpPacket {
public:
    // Parses the packet at packet, of which the caller holds available bytes (legacy reading).
    PgpSignatureData(const std::uint8_t* packet, std::uint32_t available);
    // The same for the packet at the reader's position; the reader moves past it.
    explicit PgpSignatureData(ByteReader& packets);

    // The modern reading of a signature packet body (the packet header already taken off).
    // Malformed data raises DataFormatException; an algorithm or critical subpacket that the
    // modern policy cannot evaluate is recorded in _Unsupported rather than refused, so that a key
    // file can be read past it and an inspection can show it.
    struct ModernReading {};
    PgpSignatureData(std::span<const std::uint8_t> body, ModernReading);

    // The one signature packet that data holds (either header format), in the modern reading.
    // Anything else - no packet, another packet, a second packet, octets after the signature
    // value - raises DataFormatException.
    static std::unique_ptr<PgpSignatureData> ReadModern(std::span<const std::uint8_t> data);

    // Version 3: the hashed material (signature type and creation time). Versions 4 and 6: the
    // hashed subpacket area alone; the octets that precede it and the trailer are recorded below.
    std::uint32_t _HashedLength = 0;
    std::unique_ptr<std::uint8_t[]> _HashedData;
    // Key ID of the signer in packet order; all zero when a version 4 packet names none.
    std::uint8_t _IssuerID[8] = {};
    // Version 3: the hash algorithm identifier minus one; version 4: 0.
    std::int32_t _HashAlgorithm = 0;
    std::uint8_t _HashLeft16[2] = {};
    std::unique_ptr<MPI> _Signature;

    // The first body octets as stored, which a version 4 signature hashes along with the hashed
    // subpackets. The signature type of a version 3 packet is the first octet of its hashed
    // material.
    std::uint8_t _Version = 0;
    std::uint8_t _SignatureType = 0;
    // A package is a binary document: a signature of any other type signs other bytes than the
    // package's (a type 0xFF of version 3 can stand for the trailer of a version 4 signature), so
    // it never verifies a package. The reason a verification appends for it:
    static constexpr std::uint8_t BinaryDocumentType = 0x00;
    static constexpr char NotBinaryDocumentReason[] = " The signature is not one of a binary document";
    std::uint8_t _PublicKeyAlgorithm = 0;
    std::uint8_t _HashAlgorithmId = 0;

    // Modern reading only.
    bool _HasIssuerID = false;
    // Issuer fingerprint subpacket (33): its key version octet and the fingerprint.
    std::uint8_t _IssuerFingerprintVersion = 0;
    std::vector<std::uint8_t> _IssuerFingerprint;
    std::optional<std::uint32_t> _CreationTime;
    // First octet of the key flags subpacket (27) of the hashed area.
    std::optional<std::uint8_t> _KeyFlags;
    // An embedded signature (32) of a subkey binding: the primary key binding back-signature.
    std::unique_ptr<PgpSignatureData> _EmbeddedSignature;
    // DSA, ECDSA and legacy EdDSA: the second integer, s (the first, r, is in _Signature).
    std::unique_ptr<MPI> _SignatureS;
    // Ed25519 and Ed448 (27, 28): the signature in the curve's own encoding. An algorithm that is
    // not read here (ML-DSA, SLH-DSA, ...): the rest of the body, as a provider would take it.
    std::vector<std::uint8_t> _SignatureOctets;
    // Version 6: the salt, hashed before the signed data; its size is set by the hash algorithm.
    std::vector<std::uint8_t> _Salt;
    // Key expiration time subpacket (9) of the hashed area: seconds after the key's creation at
    // which it expires; 0 means never.
    std::optional<std::uint32_t> _KeyExpirationTime;
    // Signature expiration time subpacket (3) of the hashed area: seconds after the signature's
    // creation at which it expires; 0 means never.
    std::optional<std::uint32_t> _SignatureExpirationTime;
    // What is malformed to the letter of RFC 9580 but read past here, the first found: a known
    // subpacket of another length than its own (any occurrence, in either area), two different
    // creation or signature expiration times in the hashed area, a later issuer fingerprint naming
    // another key, or an integer whose bit count does not match its value (leading zero bits).
    // Empty when nothing is. A policy says whether it counts.
    std::string _Malformed;
    // The type of the first critical subpacket that the reading does not know.
    std::optional<std::uint8_t> _UnknownCriticalSubpacket;
    // Why the modern policy cannot evaluate this signature (PgpPolicy::SignatureRefusal); empty
    // when it can.
    std::string _Unsupported;

    // The issuer as the signature names it: its fingerprint (version in fingerprintVersion) when
    // it carries one, else its key ID (8 octets); empty when it names none.
    std::vector<std::uint8_t> NamedIssuer(std::uint8_t& fingerprintVersion) const;
    // The key ID within a fingerprint: a version 4 fingerprint (20 octets) ends in it, a version 6
    // one (32 octets) begins with it; nothing for other lengths.
    static std::optional<std::array<std::uint8_t, 8>> KeyIDOf(std::span<const std::uint8_t> fingerprint);
    // The key ID within an issuer as NamedIssuer gives it: the key ID itself, a version 6 (or
    // 32-octet) fingerprint's first 8 octets, another fingerprint's last 8; nothing for an issuer
    // shorter than a key ID, or one of zeros.
    static std::optional<std::array<std::uint8_t, 8>> KeyIDOfIssuer(std::span<const std::uint8_t> issuer,
                                                                    std::uint8_t fingerprintVersion);

    // A digest of the signature's hash algorithm, started as the signature's signed data begins:
    // with the salt of a version 6 signature, empty otherwise. Null for a hash algorithm that has
    // no digest here.
    std::unique_ptr<DigestBase> StartDigest() const;

    // Finishes digest with the hashed material of the packet: the 5 octets of version 3, or the
    // leading octets, hashed subpackets and trailer of versions 4 and 6.
    void FeedHashedMaterial(DigestBase& digest) const;

private:
    PgpSignatureData() = default;
    void ReadLegacy(ByteReader& packets);
    void ParseModern(ByteReader& body, int depth);
    void ParseModernSubpackets(ByteReader area, bool hashed, int depth);
    std::uint8_t ReadSubpacketType(ByteReader& subpacket);
    void ReadTimeSubpacket(std::uint8_t type, ByteReader& subpacket, bool hashed);
    void ReadEmbeddedSignature(ByteReader& subpacket, int depth);
    // Versions 4 and 6, from the signature type on.
    void ParseModernSubpacketVersion(ByteReader& body, int depth);
    void ReadModernSignatureValue(ByteReader& body);
    static std::string LengthFault(std::uint8_t type, std::size_t length, bool hashed);
    void NoteFingerprintLength(std::uint8_t version, std::size_t length, bool hashed);
    void NoteMalformed(std::string what);
    void NoteMpi(const MPI& mpi, const char* what);
    void ParseVersion3(ByteReader& body);
    void ParseVersion4(ByteReader& body);
    // Walks the subpackets that start in the first areaLength bytes of area, the rest of the body.
    void ParseUnhashedSubpackets(ByteReader area, std::size_t areaLength);
    void ReadSignatureValue(ByteReader& body);
};
