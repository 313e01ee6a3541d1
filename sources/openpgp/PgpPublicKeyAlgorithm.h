#pragma once
// The public-key algorithm identifiers of OpenPGP (RFC 9580 9.1, and the post-quantum ones that
// are being standardised beside it). An octet read from a packet may hold any value: convert it
// with static_cast and compare against these names.

#include <cstdint>

enum class PgpPublicKeyAlgorithm : std::uint8_t {
    Rsa = 1,
    RsaEncryptOnly = 2,
    RsaSignOnly = 3,
    Elgamal = 16,
    Dsa = 17,
    Ecdh = 18,
    Ecdsa = 19,
    EdDsaLegacy = 22,
    X25519 = 25,
    X448 = 26,
    Ed25519 = 27,
    Ed448 = 28,
    MlDsa65Ed25519 = 30,
    MlDsa87Ed448 = 31,
    SlhDsaShake128s = 32,
    SlhDsaShake128f = 33,
    SlhDsaShake256s = 34,
};
