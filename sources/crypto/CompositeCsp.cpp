/*
 * Cuts a composite signature at the fixed EdDSA length and has each half's key check its own part
 * against the same digest.
 */
#include "crypto/CompositeCsp.h"

CompositeCsp::CompositeCsp(std::unique_ptr<EdDsaCsp> edDsa, std::size_t edDsaSignatureLength,
                           std::unique_ptr<PostQuantumCsp> mlDsa)
    : _EdDsa(std::move(edDsa)), _EdDsaSignatureLength(edDsaSignatureLength), _MlDsa(std::move(mlDsa)) {}

int CompositeCsp::Verify(int type, const unsigned char* digest, std::uint32_t digestLength,
                         const unsigned char* signature, std::uint32_t signatureLength) const noexcept {
    // A signature of exactly the EdDSA length passes here and leaves 0 octets for ML-DSA; a
    // shorter one would make the subtraction below wrap around.
    if (!HasKey() || signature == nullptr || signatureLength < _EdDsaSignatureLength) {
        return 0;
    }
    const auto edDsaLength = static_cast<std::uint32_t>(_EdDsaSignatureLength);
    // Both halves are checked whatever the first answers: the answer does not hint which failed.
    const int edDsa = _EdDsa->Verify(type, digest, digestLength, signature, edDsaLength);
    const int mlDsa = _MlDsa->Verify(type, digest, digestLength, signature + edDsaLength, signatureLength - edDsaLength);
    return edDsa == 1 && mlDsa == 1 ? 1 : 0;
}
