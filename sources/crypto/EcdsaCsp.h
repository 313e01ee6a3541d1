#pragma once
// An ECDSA public key on a NIST curve (P-256, P-384, P-521) that checks signatures over a digest.

#include <cstdint>
#include <span>

#include "crypto/Csp.h"
#include "crypto/RsaCsp.h"

class EcdsaCsp : public Csp {
public:
    enum class Curve { P256, P384, P521 };

    // Octets of one coordinate, and so of r and of s in the signature that Verify takes.
    static std::size_t CoordinateLength(Curve curve);

    // From the uncompressed point (0x04, x, y). A point that is not on the curve, or octets of
    // another form, leave the provider keyless.
    EcdsaCsp(Curve curve, std::span<const std::uint8_t> point);
    ~EcdsaCsp() override = default;

    // type is not used: ECDSA signs the digest as given. signature is r and s, each left-padded to
    // CoordinateLength. Answers 0 for every failure, raises nothing and leaves the OpenSSL error
    // queue empty.
    int Verify(int type, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
               std::uint32_t signatureLength) const noexcept override;

    bool HasKey() const { return _Key != nullptr; }

private:
    EvpPkeyPtr _Key;
    std::size_t _CoordinateLength;
};
