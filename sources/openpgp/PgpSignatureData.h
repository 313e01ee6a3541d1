#pragma once
// An OpenPGP signature packet (tag 2) of version 3 or 4: what verifying it against a digest and a
// key needs. Two readings: the legacy one (RSA only, hash identifiers up to 3, old-format header,
// unhashed issuer only) and the modern one (any header format, RSA and EdDSA, the SHA-2 family,
// issuer fingerprint and key ID in either area, critical subpackets honoured).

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

    // Version 3: the hashed material (signature type and creation time). Version 4: the hashed
    // subpacket area alone; the octets that precede it and the trailer are recorded below.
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
    // EdDSA: the second integer, s (the first, r, is in _Signature).
    std::unique_ptr<MPI> _SignatureS;
    // The type of the first critical subpacket that the reading does not know.
    std::optional<std::uint8_t> _UnknownCriticalSubpacket;
    // Why the modern policy cannot evaluate this signature (PgpPolicy::SignatureRefusal); empty
    // when it can.
    std::string _Unsupported;

    // Finishes digest with the hashed material of the packet: the 5 octets of version 3, or the
    // leading octets, hashed subpackets and trailer of version 4.
    void FeedHashedMaterial(DigestBase& digest) const;

private:
    PgpSignatureData() = default;
    void ParseModern(ByteReader& body, int depth);
    void ParseModernSubpackets(ByteReader area, bool hashed, int depth);
    void ReadModernSignatureValue(ByteReader& body);
    void ParseVersion3(ByteReader& body);
    void ParseVersion4(ByteReader& body);
    // Walks the subpackets that start in the first areaLength bytes of area, the rest of the body.
    void ParseUnhashedSubpackets(ByteReader area, std::size_t areaLength);
    void ReadSignatureValue(ByteReader& body);
};
