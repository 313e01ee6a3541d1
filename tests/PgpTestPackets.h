/*
 * Builds OpenPGP packets from plain octet vectors: the body builders lay out the fields, operator+
 * joins the pieces, and Packet puts the header in front. Default arguments give RSA with SHA-1,
 * and a test passes others to change one field at a time. The integers are filler, fit for parsing
 * but not for verifying.
 */
#pragma once
// Builders of small OpenPGP packets for the packet tests, and a reader of fixture files.

#include <cstdint>
#include <string>
#include <vector>

#include "support/Base64.h"
#include "TestFiles.h"
#include "openpgp/PgpKeyring.h"

namespace pgptest {

using Bytes = std::vector<std::uint8_t>;

// Bytes is a std::vector, so argument-dependent lookup does not search pgptest, and code outside
// it needs the using directive. The left operand is taken by value and stays unchanged.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An old-format packet with the shortest length type that holds the body.
inline Bytes Packet(std::uint8_t tag, const Bytes& body) {
    const std::size_t n = body.size();
    Bytes out;
    if (n < 0x100) {
        out = {static_cast<std::uint8_t>(0x80 | (tag << 2)), static_cast<std::uint8_t>(n)};
    } else if (n < 0x10000) {
        // Tag 2 with 277 octets gives 0x81 | 0x08 = 0x89, then 0x01 and 0x15.
        out = {static_cast<std::uint8_t>(0x81 | (tag << 2)), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    } else {
        out = {static_cast<std::uint8_t>(0x82 | (tag << 2)), static_cast<std::uint8_t>(n >> 24),
               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    }
    return out + body;
}

inline Bytes Mpi(std::uint16_t bits, std::uint8_t fill = 0xA5) {
    Bytes out = {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    // Rounds up to whole octets: 255 bits take 32 and 2048 take 256.
    out.resize(2 + (bits + 7) / 8, fill);
    return out;
}

inline Bytes PublicKeyBody(std::uint8_t version = 4, std::uint8_t algorithm = 1) {
    // The last five octets are the exponent: 17 bits, value 65537.
    return Bytes{version, 0x5F, 0x00, 0x00, 0x01, algorithm} + Mpi(2048) + Bytes{0x00, 0x11, 0x01, 0x00, 0x01};
}

inline const Bytes KeyId = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// The hash comes first in the parameters but second in the packet, so (8, 17) means SHA-256 with
// DSA.
inline Bytes V3SignatureBody(std::uint8_t hashAlgorithm = 2, std::uint8_t publicKeyAlgorithm = 1) {
    return Bytes{3, 5, 0x00, 0x5F, 0x10, 0x20, 0x30} + KeyId + Bytes{publicKeyAlgorithm, hashAlgorithm, 0xAB, 0xCD} +
           Mpi(2048);
}

// The 9 is the type octet plus the key ID, so keyId must have eight octets.
inline Bytes IssuerSubpacket(const Bytes& keyId = KeyId) { return Bytes{9, 16} + keyId; }

inline Bytes V4SignatureBody(const Bytes& unhashed, std::uint8_t hashAlgorithm = 2,
                             std::uint8_t publicKeyAlgorithm = 1) {
    const Bytes hashed = {5, 2, 0x5F, 0x10, 0x20, 0x30};  // signature creation time
    return Bytes{4, 0x00, publicKeyAlgorithm, hashAlgorithm, 0, static_cast<std::uint8_t>(hashed.size())} + hashed +
           Bytes{static_cast<std::uint8_t>(unhashed.size() >> 8), static_cast<std::uint8_t>(unhashed.size())} +
           unhashed + Bytes{0xAB, 0xCD} + Mpi(2048);
}

inline Bytes ReadFixture(const std::string& name) { return ReadBytes(FixturePath(name)); }

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The packets as one armored public key block, as gpg writes it: 64 columns and the CRC-24 line.
inline Bytes Armored(const Bytes& packets) {
    const std::uint32_t crc = ArmorCrc24(packets);
    // The checksum has 24 bits, so the top octet of crc is left out.
    const std::uint8_t crcOctets[3] = {static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 8),
                                       static_cast<std::uint8_t>(crc)};
    const auto base64 = [](const std::uint8_t* data, std::size_t size) {
        std::uint32_t length = 0;
        const auto text = Base64::Encode(data, static_cast<std::uint32_t>(size), length);
        return std::string(reinterpret_cast<const char*>(text.get()), length);
    };
    const std::string body = base64(packets.data(), packets.size());
    std::string text = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n";
    // substr stops at the end of the text, so 100 characters give lines of 64 and 36.
    for (std::size_t at = 0; at < body.size(); at += 64) text += body.substr(at, 64) + "\n";
    text += "=" + base64(crcOctets, sizeof crcOctets) + "\n-----END PGP PUBLIC KEY BLOCK-----\n";
    return Text(text);
}

}  // namespace pgptest
