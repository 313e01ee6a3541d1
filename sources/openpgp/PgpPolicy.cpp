/*
 * Judges a parsed signature against a policy and answers with a message, where an empty string
 * means no objection. SignatureRefusal looks at the algorithms and the critical subpackets, and
 * the first failing test supplies the text. MalformedSignature looks at the form and speaks up
 * only under policies that require well-formed signatures. Neither verifies the signature value
 * itself.
 */
#include "openpgp/PgpPolicy.h"

#include "openpgp/PgpPostQuantumAlgorithm.h"
#include "openpgp/PgpSignatureData.h"

namespace {

// The digest size of an OpenPGP hash algorithm, in bits; 0 for one the modern reading lacks.
std::uint32_t DigestBits(std::uint8_t hashAlgorithm) {
    // The 0 for other algorithms falls below any positive minimum, so the post-quantum length test
    // in SignatureRefusal refuses them too.
    switch (static_cast<PgpHashAlgorithm>(hashAlgorithm)) {
    case PgpHashAlgorithm::Sha1:
        return 160;
    case PgpHashAlgorithm::Sha224:
        return 224;
    case PgpHashAlgorithm::Sha256:
    case PgpHashAlgorithm::Sha3_256:
        return 256;
    case PgpHashAlgorithm::Sha384:
        return 384;
    case PgpHashAlgorithm::Sha512:
    case PgpHashAlgorithm::Sha3_512:
        return 512;
    default:
        return 0;
    }
}

// With _RequiresWellFormedSignatures false, MalformedSignature gives no objection under this
// policy. ModernReading returns a reference to this one constant, which lives as long as the
// program.
constexpr PgpPolicy ModernReadingPolicy{._SignatureHashes = pgp_policy_data::ModernHashes,
                                        ._SignatureKeyAlgorithms = pgp_policy_data::ModernKeyAlgorithms,
                                        ._RefusedPackageKeyAlgorithms = {},
                                        ._KeyFileReading = KeyFileReading::Modern(),
                                        ._RequiresWellFormedSignatures = false,
                                        ._RequiresLiveSignatures = false,
                                        ._FutureSkewSeconds = 0,
                                        ._Cutoffs = {}};

}  // namespace

const PgpPolicy& PgpPolicy::ModernReading() { return ModernReadingPolicy; }

bool PgpPolicy::AcceptsKeyAlgorithm(std::uint8_t algorithm) const {
    // Null for an algorithm outside the post-quantum set, for which being listed is enough. A
    // post-quantum one must also be verifiable, so a list entry alone does not admit it.
    const PgpPostQuantumAlgorithm* postQuantum = PgpPostQuantumAlgorithm::Of(algorithm);
    return ListsKeyAlgorithm(algorithm) && (postQuantum == nullptr || postQuantum->Verifiable());
}

std::string PgpPolicy::SignatureRefusal(const PgpSignatureData& signature) const {
    if (signature._UnknownCriticalSubpacket) {
        return "Critical signature subpacket " + std::to_string(*signature._UnknownCriticalSubpacket) + " is not supported";
    }
    // RFC 9580 keeps legacy EdDSA and SHA-1 (with MD5 and RIPEMD-160) out of version 6 signatures.
    const bool version6 = signature._Version == 6;
    const PgpPostQuantumAlgorithm* postQuantum = PgpPostQuantumAlgorithm::Of(signature._PublicKeyAlgorithm);
    // The version 6 test adds to the policy's list: legacy EdDSA is refused there even when the
    // list accepts it for older signatures.
    if (!AcceptsKeyAlgorithm(signature._PublicKeyAlgorithm) ||
        (version6 && static_cast<PgpPublicKeyAlgorithm>(signature._PublicKeyAlgorithm) == PgpPublicKeyAlgorithm::EdDsaLegacy)) {
        return "Signature public key algorithm " + PgpPacket::PublicKeyAlgorithmInText(signature._PublicKeyAlgorithm) +
               " is not supported";
    }
    // Works the same way for SHA-1: a version 6 signature is refused even if the policy's hash
    // list holds it.
    if (!AcceptsHash(signature._HashAlgorithmId) ||
        (version6 && static_cast<PgpHashAlgorithm>(signature._HashAlgorithmId) == PgpHashAlgorithm::Sha1)) {
        return "Signature hash algorithm " + PgpPacket::HashAlgorithmInText(signature._HashAlgorithmId) + " is not supported";
    }
    if (postQuantum != nullptr) {
        const std::string name = PgpPacket::PublicKeyAlgorithmInText(signature._PublicKeyAlgorithm);
        // The post-quantum algorithms stand in version 6 signatures only (draft-ietf-openpgp-pqc).
        if (!version6) {
            return "Signature public key algorithm " + name + " is not supported in a version " +
                   std::to_string(signature._Version) + " signature";
        }
        // An equal length passes: with a minimum of 256, SHA-224 is refused and SHA-256 or
        // SHA3-256 is accepted.
        if (DigestBits(signature._HashAlgorithmId) < postQuantum->_MinimumDigestBits) {
            return "Signature hash algorithm " + PgpPacket::HashAlgorithmInText(signature._HashAlgorithmId) +
                   " is too short for " + name + ", which signs digests of " +
                   std::to_string(postQuantum->_MinimumDigestBits) + " bits or more";
        }
    }
    return {};
}

std::string PgpPolicy::MalformedSignature(const PgpSignatureData& signature) const {
    if (!_RequiresWellFormedSignatures) return {};
    // RFC 9580 5.2.3.11: the creation time MUST be in the hashed area; elsewhere nobody signed it.
    if (!signature._CreationTime) return "OpenPGP signature has no creation time in its hashed area";
    // Hands on the text already stored in the signature, empty when nothing was recorded. A
    // missing creation time is reported ahead of it.
    return signature._Malformed;
}
