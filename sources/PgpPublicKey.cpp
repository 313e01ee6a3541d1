/*
 * Parses an RSA public key packet body in wire order: version, creation time, algorithm, modulus,
 * exponent.
 */
#include "PgpPublicKey.h"

#include "ByteReader.h"
#include "Exceptions.h"

PgpPublicKey::PgpPublicKey(const std::uint8_t* packet, std::uint32_t available) {
    ByteReader body = ReadBody(packet, available);
    // Every version with the bit of value 4 set is read in the version 4 layout.
    if ((body.U8("Public key version") & 0x04) == 0) {
        throw DataFormatException("This vesion of OpenPGP public key is not supported");
    }
    body.Skip(4, "Public key creation time");
    CheckPublicKeyAlgorithm(static_cast<char>(body.U8("Public key algorithm")));
    _Modulus = std::make_unique<MPI>(body.Current(), body.Remaining());
    // The two extra octets are the bit count before the number: a 2048-bit modulus takes 2 + 256 =
    // 258.
    body.Skip(static_cast<std::size_t>(2 + _Modulus->GetLengthInBytes()), "RSA modulus");
    _Exponent = std::make_unique<MPI>(body.Current(), body.Remaining());
}
