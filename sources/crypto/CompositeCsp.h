#pragma once
// A composite key of an EdDSA key and an ML-DSA key: its signature is the EdDSA signature
// followed by the ML-DSA signature, both over the same message, and it verifies only when both
// halves do, so that breaking either scheme alone forges nothing.

#include <cstdint>
#include <memory>

#include "crypto/Csp.h"
#include "crypto/EdDsaCsp.h"
#include "crypto/PostQuantumCsp.h"

class CompositeCsp : public Csp {
public:
    // edDsaSignatureLength: the octets of the signature that belong to the EdDSA half.
    CompositeCsp(std::unique_ptr<EdDsaCsp> edDsa, std::size_t edDsaSignatureLength, std::unique_ptr<PostQuantumCsp> mlDsa);
    ~CompositeCsp() override = default;

    // Each half checks its own length; a signature too short for the EdDSA half is 0.
    int Verify(int type, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
               std::uint32_t signatureLength) const noexcept override;

    bool HasKey() const { return _EdDsa && _EdDsa->HasKey() && _MlDsa && _MlDsa->HasKey(); }

private:
    std::unique_ptr<EdDsaCsp> _EdDsa;
    std::size_t _EdDsaSignatureLength;
    std::unique_ptr<PostQuantumCsp> _MlDsa;
};
