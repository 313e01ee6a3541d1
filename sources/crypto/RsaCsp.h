#pragma once
// An RSA public key that checks PKCS #1 v1.5 signatures.

#include <openssl/types.h>

#include <cstdint>
#include <memory>

#include "crypto/Csp.h"

struct EvpPkeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept;
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

class RsaCsp : public Csp {
public:
    // A provider without a key: it verifies nothing.
    RsaCsp() = default;
    // From the big-endian octets of the modulus and the public exponent. Octets that make no key
    // (a zero modulus or exponent, a negative length, a null pointer) leave the provider keyless;
    // a key that cannot be made for want of memory raises std::bad_alloc.
    RsaCsp(const unsigned char* modulus, int modulusLength, const unsigned char* exponent, int exponentLength);
    // Copies the numbers; the caller keeps and releases its own.
    RsaCsp(const BIGNUM* modulus, const BIGNUM* exponent);
    // Adopts the key.
    explicit RsaCsp(EvpPkeyPtr key);
    ~RsaCsp() override = default;

    // Checks a PKCS #1 v1.5 signature over the DigestInfo of type. A signature value shorter than
    // the modulus counts as if padded on the left with zero octets (an OpenPGP MPI drops them).
    // Answers 0 for every failure, Unavailable when OpenSSL ran out of memory; raises nothing and
    // leaves the OpenSSL error queue empty.
    int Verify(int type, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
               std::uint32_t signatureLength) const noexcept override;

private:
    EvpPkeyPtr _Rsa;
};
