#include "openpgp/PgpPublicKey.h"

#include "support/ByteReader.h"
#include "support/Exceptions.h"

PgpPublicKey::PgpPublicKey(const std::uint8_t* packet, std::uint32_t available) {
    ByteReader packets(packet, available);
    Read(packets);
}

PgpPublicKey::PgpPublicKey(ByteReader& packets) { Read(packets); }

void PgpPublicKey::Read(ByteReader& packets) {
    ByteReader body = ReadBody(packets);
    // Every version with the bit of value 4 set is read in the version 4 layout.
    if ((body.U8("Public key version") & 0x04) == 0) {
        throw DataFormatException("This vesion of OpenPGP public key is not supported");
    }
    body.Skip(4, "Public key creation time");
    CheckPublicKeyAlgorithm(static_cast<char>(body.U8("Public key algorithm")));
    _Modulus = ReadMpi(body);
    _Exponent = ReadMpi(body);
    // Octets after the exponent are left unread: nothing of the key depends on them.
}
