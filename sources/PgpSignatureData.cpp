#include "PgpSignatureData.h"

#include <algorithm>
#include <span>
#include <string>

#include "ByteReader.h"
#include "Exceptions.h"

namespace {

constexpr std::uint8_t IssuerSubpacketType = 16;
// A version 3 signature hashes exactly its type and creation time. Any other length would let
// octets of the signed data move from the package into the packet unnoticed.
constexpr std::uint8_t Version3HashedLength = 5;
// The type octet and the 8-octet key ID.
constexpr std::uint32_t IssuerSubpacketLength = 9;

std::unique_ptr<std::uint8_t[]> CopyBytes(const std::uint8_t* bytes, std::size_t count) {
    auto copy = std::make_unique<std::uint8_t[]>(count);
    std::copy(bytes, bytes + count, copy.get());
    return copy;
}

}  // namespace

PgpSignatureData::PgpSignatureData(const std::uint8_t* packet, std::uint32_t available) {
    ByteReader body = ReadBody(packet, available);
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
    _HashedData = CopyBytes(body.Bytes(_HashedLength, "Hashed material"), _HashedLength);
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
    _HashedData = CopyBytes(body.Bytes(_HashedLength, "Hashed subpackets"), _HashedLength);
    const std::uint16_t unhashedLength = body.U16("Length of the unhashed subpackets");
    ParseUnhashedSubpackets(body.Take(unhashedLength, "Unhashed subpackets"));
    ReadSignatureValue(body);
}

void PgpSignatureData::ParseUnhashedSubpackets(ByteReader area) {
    while (!area.AtEnd()) {
        // The one-, two- and five-octet length forms; the length counts the type octet and the data.
        const std::uint8_t first = area.U8("Subpacket length");
        std::uint32_t length = first;
        if (first >= 192 && first < 255) {
            length = ((std::uint32_t{first} - 192) << 8) + area.U8("Subpacket length") + 192;
        } else if (first == 255) {
            length = area.U32("Subpacket length");
        }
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
