#include "openpgp/PgpPolicy.h"

#include "openpgp/PgpSignatureData.h"

namespace {

constexpr PgpPolicy ModernReadingPolicy{pgp_policy_data::ModernHashes, pgp_policy_data::ModernKeyAlgorithms, {},
                                        KeyFileReading::Modern()};

}  // namespace

const PgpPolicy& PgpPolicy::ModernReading() { return ModernReadingPolicy; }

std::string PgpPolicy::SignatureRefusal(const PgpSignatureData& signature) const {
    if (signature._UnknownCriticalSubpacket) {
        return "Critical signature subpacket " + std::to_string(*signature._UnknownCriticalSubpacket) + " is not supported";
    }
    if (!AcceptsKeyAlgorithm(signature._PublicKeyAlgorithm)) {
        return "Signature public key algorithm " + PgpPacket::PublicKeyAlgorithmInText(signature._PublicKeyAlgorithm) +
               " is not supported";
    }
    if (!AcceptsHash(signature._HashAlgorithmId)) {
        return "Signature hash algorithm " + PgpPacket::HashAlgorithmInText(signature._HashAlgorithmId) + " is not supported";
    }
    return {};
}
