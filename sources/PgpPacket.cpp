#include "PgpPacket.h"

#include "Exceptions.h"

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
