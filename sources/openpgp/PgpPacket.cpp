/*
 * Measures old-format packets, cuts out their bodies, and names or refuses algorithms.
 * ReadLengthTag is the base of both ParseLengthTag and ReadBody: it consumes the header and
 * returns only after checking that the whole body is present. ReadBody then records the total
 * length and gives the packet parser a reader limited to the body.
 */
#include "openpgp/PgpPacket.h"

#include "crypto/PgpHashAlgorithm.h"
#include "openpgp/PgpPacketReader.h"
#include "openpgp/PgpPublicKeyAlgorithm.h"
#include "support/Exceptions.h"

std::uint32_t PgpPacket::ParseLengthTag(const std::uint8_t* packet, std::uint32_t available,
                                        std::uint32_t& headerLength) {
    ByteReader reader(packet, available);
    const std::uint32_t bodyLength = ReadLengthTag(reader);
    // The body is there, so the sum is at most available: it cannot wrap around.
    headerLength = static_cast<std::uint32_t>(reader.Position());
    // For a header of 0x99 0x01 0x0D the header length is 3 and the body length 269, so the total
    // is 272.
    return headerLength + bodyLength;
}

std::uint32_t PgpPacket::ReadLengthTag(ByteReader& packets) {
    const std::uint8_t tag = packets.U8("OpenPGP packet header");
    // The low two bits of the tag octet choose the width of the length: 0x88 has 0 there, so one
    // octet follows, and 0x99 has 1, so two follow. A value of 3 gives no length and is refused
    // below. The new-format bit is not examined here; PgpMessage::ParsePacket rejects such headers
    // before it calls this.
    const std::optional<std::uint32_t> length = PgpPacketReader::OldFormatLength(tag, packets, "OpenPGP packet header");
    if (!length) {
        throw DataFormatException("OpenPGP packets with indeterminate length are not supported");
    }
    // Checked before any sum is formed: a body length near 2^32 must not wrap around.
    packets.Require(*length, "OpenPGP packet");
    return *length;
}

namespace {

// The name of a known algorithm, null for others.
const char* KnownPublicKeyAlgorithm(std::uint8_t algorithm) {
    // These names serve message text only, and listing an algorithm here does not make it
    // accepted. An identifier without a case yields null, which NameOrNumber turns into its
    // number.
    switch (static_cast<PgpPublicKeyAlgorithm>(algorithm)) {
    case PgpPublicKeyAlgorithm::Rsa:
        return "RSA";
    case PgpPublicKeyAlgorithm::RsaEncryptOnly:
        return "RSA encrypt-only";
    case PgpPublicKeyAlgorithm::RsaSignOnly:
        return "RSA sign-only";
    case PgpPublicKeyAlgorithm::Elgamal:
        return "Elgamal";
    case PgpPublicKeyAlgorithm::Dsa:
        return "DSA";
    case PgpPublicKeyAlgorithm::Ecdh:
        return "ECDH";
    case PgpPublicKeyAlgorithm::Ecdsa:
        return "ECDSA";
    case PgpPublicKeyAlgorithm::EdDsaLegacy:
        return "EdDSA";
    case PgpPublicKeyAlgorithm::X25519:
        return "X25519";
    case PgpPublicKeyAlgorithm::X448:
        return "X448";
    case PgpPublicKeyAlgorithm::Ed25519:
        return "Ed25519";
    case PgpPublicKeyAlgorithm::Ed448:
        return "Ed448";
    // The composite and hash-based signature algorithms of the post-quantum OpenPGP drafts.
    case PgpPublicKeyAlgorithm::MlDsa65Ed25519:
        return "ML-DSA-65+Ed25519";
    case PgpPublicKeyAlgorithm::MlDsa87Ed448:
        return "ML-DSA-87+Ed448";
    case PgpPublicKeyAlgorithm::SlhDsaShake128s:
        return "SLH-DSA-SHAKE-128s";
    case PgpPublicKeyAlgorithm::SlhDsaShake128f:
        return "SLH-DSA-SHAKE-128f";
    case PgpPublicKeyAlgorithm::SlhDsaShake256s:
        return "SLH-DSA-SHAKE-256s";
    default:
        return nullptr;
    }
}

// The known name, else the number, after `unknown_prefix`.
std::string NameOrNumber(const char* known, std::uint8_t algorithm, const char* unknown_prefix) {
    // std::to_string takes the octet as an integer, so an unknown 99 reads "algorithm 99" or, with
    // an empty prefix, "99", not a character.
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
    // Kept in a local because NameOrNumber gets a bare pointer into it; the string must live until
    // the result has been built. An empty name is passed as null and so falls back to the number.
    const std::string known = PgpHashAlgorithmCompactName(algorithm);
    return NameOrNumber(known.empty() ? nullptr : known.c_str(), algorithm, "algorithm ");
}

std::string PgpPacket::HashAlgorithmInText(std::uint8_t algorithm) {
    const std::string known = PgpHashAlgorithmCompactName(algorithm);
    return NameOrNumber(known.empty() ? nullptr : known.c_str(), algorithm, "");
}

void PgpPacket::CheckPublicKeyAlgorithm(char algorithm) const {
    // Goes through an unsigned octet first, because char may be signed and an identifier from 128
    // up would otherwise turn negative before the comparison.
    const auto named = static_cast<PgpPublicKeyAlgorithm>(static_cast<std::uint8_t>(algorithm));
    if (named != PgpPublicKeyAlgorithm::Rsa && named != PgpPublicKeyAlgorithm::RsaEncryptOnly &&
        named != PgpPublicKeyAlgorithm::RsaSignOnly) {
        throw DataFormatException("Only RSA algorithm is supported");
    }
}

void PgpPacket::CheckHashAlgorithm(char algorithm) const {
    // Compared as a signed octet: 0 and the octets from 128 up pass with MD5, SHA-1 and RIPEMD-160.
    if (static_cast<std::int8_t>(algorithm) > static_cast<std::int8_t>(PgpHashAlgorithm::Ripemd160)) {
        throw DataFormatException("Hash algorithm is not supported");
    }
}

ByteReader PgpPacket::ReadBody(const std::uint8_t* packet, std::uint32_t available) {
    ByteReader packets(packet, available);
    return ReadBody(packets);
}

ByteReader PgpPacket::ReadBody(ByteReader& packets) {
    // The reader may already be deep in a packet sequence, so the header length is the distance
    // moved from here, not the absolute position.
    const std::size_t start = packets.Position();
    const std::uint32_t bodyLength = ReadLengthTag(packets);
    // Summed in 64 bits: a five-octet header with a body of 4294967295 octets makes 4294967300,
    // which would wrap to 4 in 32 bits.
    const std::uint64_t length = std::uint64_t{packets.Position() - start} + bodyLength;
    // The legacy reading walks at most 2^32 - 1 octets, so no packet of it is longer.
    if (length > UINT32_MAX) throw DataFormatException("OpenPGP packet is longer than the legacy reading takes");
    _Length = static_cast<std::uint32_t>(length);
    // Taking the body also moves the caller's reader past the packet, whether or not the packet
    // parser later reads every octet of the body.
    return packets.Take(bodyLength, "OpenPGP packet body");
}
