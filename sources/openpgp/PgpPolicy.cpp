#include "openpgp/PgpPolicy.h"

#include "openpgp/PgpSignatureData.h"

namespace {

constexpr PgpPolicy ModernReadingPolicy{pgp_policy_data::ModernHashes, pgp_policy_data::ModernKeyAlgorithms, {},
                                        KeyFileReading::Modern(), false, false, 0, {}};

}  // namespace

const PgpPolicy& PgpPolicy::ModernReading() { return ModernReadingPolicy; }

std::string PgpPolicy::SignatureRefusal(const PgpSignatureData& signature) const {
    if (signature._UnknownCriticalSubpacket) {
        return "Critical signature subpacket " + std::to_string(*signature._UnknownCriticalSubpacket) + " is not supported";
    }
    // RFC 9580 keeps legacy EdDSA and SHA-1 (with MD5 and RIPEMD-160) out of version 6 signatures.
    const bool version6 = signature._Version == 6;
    if (!AcceptsKeyAlgorithm(signature._PublicKeyAlgorithm) ||
        (version6 && static_cast<PgpPublicKeyAlgorithm>(signature._PublicKeyAlgorithm) == PgpPublicKeyAlgorithm::EdDsaLegacy)) {
        return "Signature public key algorithm " + PgpPacket::PublicKeyAlgorithmInText(signature._PublicKeyAlgorithm) +
               " is not supported";
    }
    if (!AcceptsHash(signature._HashAlgorithmId) ||
        (version6 && static_cast<PgpHashAlgorithm>(signature._HashAlgorithmId) == PgpHashAlgorithm::Sha1)) {
        return "Signature hash algorithm " + PgpPacket::HashAlgorithmInText(signature._HashAlgorithmId) + " is not supported";
    }
    return {};
}

std::string PgpPolicy::MalformedSignature(const PgpSignatureData& signature) const {
    if (!_RequiresWellFormedSignatures) return {};
    // RFC 9580 5.2.3.11: the creation time MUST be in the hashed area; elsewhere nobody signed it.
    if (!signature._CreationTime) return "OpenPGP signature has no creation time in its hashed area";
    return signature._Malformed;
}
