#pragma once
// A version 4 OpenPGP public key packet (tag 6) holding an RSA key: only the modulus and the public
// exponent are kept.

#include <cstdint>
#include <memory>

#include "openpgp/MPI.h"
#include "openpgp/PgpPacket.h"

class PgpPublicKey : public PgpPacket {
public:
    // Parses the packet at packet, of which the caller holds available bytes.
    PgpPublicKey(const std::uint8_t* packet, std::uint32_t available);
    // The same for the packet at the reader's position; the reader moves past it.
    explicit PgpPublicKey(ByteReader& packets);

    // Declared in this order so that the modulus is released first.
    std::unique_ptr<MPI> _Exponent;
    std::unique_ptr<MPI> _Modulus;

private:
    void Read(ByteReader& packets);
};
