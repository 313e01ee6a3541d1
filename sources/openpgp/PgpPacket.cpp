#include "openpgp/PgpPacket.h"

#include "support/Exceptions.h"

std::uint32_t PgpPacket::ParseLengthTag(const std::uint8_t* packet, std::uint32_t available,
                                        std::uint32_t& headerLength) {
    ByteReader reader(packet, available);
    const std::uint8_t tag = reader.U8("OpenPGP packet header");
    std::uint32_t bodyLength = 0;
    switch (tag & 0x03) {
    case 0:
        bodyLength = reader.U8("OpenPGP packet header");
        break;
    case 1:
        bodyLength = reader.U16("OpenPGP packet header");
        break;
    case 2:
        bodyLength = reader.U32("OpenPGP packet header");
        break;
    default:
        throw DataFormatException("OpenPGP packets with indeterminate length are not supported");
    }
    const auto header = static_cast<std::uint32_t>(reader.Position());
    // Checked before the sum is formed: a body length near 2^32 must not wrap around.
    reader.Require(bodyLength, "OpenPGP packet");
    headerLength = header;
    return header + bodyLength;
}

namespace {

// The name of a known algorithm, null for others.
const char* KnownPublicKeyAlgorithm(std::uint8_t algorithm) {
    switch (algorithm) {
    case 1:
        return "RSA";
    case 2:
        return "RSA encrypt-only";
    case 3:
        return "RSA sign-only";
    case 16:
        return "Elgamal";
    case 17:
        return "DSA";
    case 18:
        return "ECDH";
    case 19:
        return "ECDSA";
    case 22:
        return "EdDSA";
    case 25:
        return "X25519";
    case 26:
        return "X448";
    case 27:
        return "Ed25519";
    case 28:
        return "Ed448";
    // The composite and hash-based signature algorithms of the post-quantum OpenPGP drafts.
    case 30:
        return "ML-DSA-65+Ed25519";
    case 31:
        return "ML-DSA-87+Ed448";
    case 32:
        return "SLH-DSA-SHAKE-128s";
    case 33:
        return "SLH-DSA-SHAKE-128f";
    case 34:
        return "SLH-DSA-SHAKE-256s";
    default:
        return nullptr;
    }
}

const char* KnownHashAlgorithm(std::uint8_t algorithm) {
    switch (algorithm) {
    case 1:
        return "MD5";
    case 2:
        return "SHA1";
    case 3:
        return "RIPEMD160";
    case 8:
        return "SHA256";
    case 9:
        return "SHA384";
    case 10:
        return "SHA512";
    case 11:
        return "SHA224";
    case 12:
        return "SHA3-256";
    case 14:
        return "SHA3-512";
    default:
        return nullptr;
    }
}

// The known name, else the number, after `unknown_prefix`.
std::string NameOrNumber(const char* known, std::uint8_t algorithm, const char* unknown_prefix) {
    return known != nullptr ? known : unknown_prefix + std::to_string(algorithm);
}

}  // namespace

std::string PgpPacket::PublicKeyAlgorithmName(std::uint8_t algorithm) {
    return NameOrNumber(KnownPublicKeyAlgorithm(algorithm), algorithm, "algorithm ");
}

std::string PgpPacket::PublicKeyAlgorithmInText(std::uint8_t algorithm) {
    return NameOrNumber(KnownPublicKeyAlgorithm(algorithm), algorithm, "");
}

std::string PgpPacket::HashAlgorithmName(std::uint8_t algorithm) {
    return NameOrNumber(KnownHashAlgorithm(algorithm), algorithm, "algorithm ");
}

std::string PgpPacket::HashAlgorithmInText(std::uint8_t algorithm) {
    return NameOrNumber(KnownHashAlgorithm(algorithm), algorithm, "");
}

void PgpPacket::CheckPublicKeyAlgorithm(char algorithm) const {
    // 1 RSA encrypt or sign, 2 RSA encrypt-only, 3 RSA sign-only.
    if (algorithm != 1 && algorithm != 2 && algorithm != 3) {
        throw DataFormatException("Only RSA algorithm is supported");
    }
}

void PgpPacket::CheckHashAlgorithm(char algorithm) const {
    // Compared as a signed octet: 0 and the octets from 128 up pass with MD5, SHA-1 and RIPEMD-160.
    if (static_cast<std::int8_t>(algorithm) > 3) {
        throw DataFormatException("Hash algorithm is not supported");
    }
}

ByteReader PgpPacket::ReadBody(const std::uint8_t* packet, std::uint32_t available) {
    std::uint32_t headerLength = 0;
    _Length = ParseLengthTag(packet, available, headerLength);
    ByteReader whole(packet, _Length);
    whole.Skip(headerLength, "OpenPGP packet header");
    return whole.Take(whole.Remaining(), "OpenPGP packet body");
}
