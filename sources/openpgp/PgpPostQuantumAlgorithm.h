#pragma once
// The post-quantum signature algorithms of OpenPGP (draft-ietf-openpgp-pqc): the composites of
// ML-DSA with EdDSA (30, 31) and SLH-DSA (32 to 34), with the sizes of their keys and signatures,
// the shortest digest a signature of each may sign, and OpenSSL's name for the post-quantum half.
// They stand in version 6 keys and signatures only. Whether this build verifies them is the
// running OpenSSL's to say (from 3.5 on).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/VerificationLibrary.h"
#include "openpgp/PgpPublicKeyAlgorithm.h"

struct PgpPostQuantumAlgorithm {
    PgpPublicKeyAlgorithm _Algorithm;
    std::string_view _OpenSslName;
    // The EdDSA half of a composite (0 for SLH-DSA): the curve's public key and signature octets.
    std::size_t _EdDsaKeyLength;
    std::size_t _EdDsaSignatureLength;
    std::size_t _KeyLength;
    std::size_t _SignatureLength;
    // A signature's hash must have a digest of at least this many bits.
    std::uint32_t _MinimumDigestBits;

    bool IsComposite() const { return _EdDsaKeyLength != 0; }
    bool Verifiable() const { return VerificationLibrary::Verifies(_OpenSslName); }

    // The entry of a public-key algorithm octet; null for one that is not post-quantum.
    static const PgpPostQuantumAlgorithm* Of(std::uint8_t algorithm);
};

namespace pgp_policy_data {
inline constexpr PgpPostQuantumAlgorithm PostQuantumAlgorithms[] = {
    {PgpPublicKeyAlgorithm::MlDsa65Ed25519, "ML-DSA-65", 32, 64, 1952, 3309, 256},
    {PgpPublicKeyAlgorithm::MlDsa87Ed448, "ML-DSA-87", 57, 114, 2592, 4627, 512},
    {PgpPublicKeyAlgorithm::SlhDsaShake128s, "SLH-DSA-SHAKE-128s", 0, 0, 32, 7856, 256},
    {PgpPublicKeyAlgorithm::SlhDsaShake128f, "SLH-DSA-SHAKE-128f", 0, 0, 32, 17088, 256},
    {PgpPublicKeyAlgorithm::SlhDsaShake256s, "SLH-DSA-SHAKE-256s", 0, 0, 64, 29792, 512},
};
}  // namespace pgp_policy_data

inline const PgpPostQuantumAlgorithm* PgpPostQuantumAlgorithm::Of(std::uint8_t algorithm) {
    for (const PgpPostQuantumAlgorithm& entry : pgp_policy_data::PostQuantumAlgorithms) {
        if (static_cast<std::uint8_t>(entry._Algorithm) == algorithm) return &entry;
    }
    return nullptr;
}
