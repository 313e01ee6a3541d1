#pragma once
// An OpenPGP signature packet (tag 2) of version 3 or 4 carrying an RSA signature: what verifying
// it against a digest and a key needs.

#include <cstdint>
#include <memory>

#include "MPI.h"
#include "PgpPacket.h"

class PgpSignatureData : public PgpPacket {
public:
    // Parses the packet at packet, of which the caller holds available bytes.
    PgpSignatureData(const std::uint8_t* packet, std::uint32_t available);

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
    std::uint8_t _PublicKeyAlgorithm = 0;
    std::uint8_t _HashAlgorithmId = 0;

private:
    void ParseVersion3(ByteReader& body);
    void ParseVersion4(ByteReader& body);
    void ParseUnhashedSubpackets(ByteReader area);
    void ReadSignatureValue(ByteReader& body);
};
