/*
 * Answers questions about a policy by looking values up in its tables, so both policies share this
 * code.
 */
#include "rpm/VerifyPolicy.h"

#include <algorithm>

#include "openpgp/PgpPacket.h"

namespace {

template <typename T, typename U>
bool Holds(std::span<const T> values, U value) {
    return std::find(values.begin(), values.end(), static_cast<T>(value)) != values.end();
}

}  // namespace

bool VerifyPolicy::Counts(std::uint32_t tag) const { return Holds(_CountedTags, tag); }

// An empty list means no restriction here, whereas in PayloadDigestCovers it means that no hash
// qualifies.
bool VerifyPolicy::Verifies(std::uint8_t hash) const { return _VerifiedHashes.empty() || Holds(_VerifiedHashes, hash); }

// The range test must precede the narrowing cast: 0x108 would otherwise become 8, SHA-256, and
// count as covering.
bool VerifyPolicy::PayloadDigestCovers(std::uint32_t hash) const {
    return hash <= 0xFF && Holds(_PayloadCoveringHashes, static_cast<std::uint8_t>(hash));
}

bool VerifyPolicy::ReadsLead(std::uint8_t major, std::uint8_t minor) const {
    return major >= _LeadMajorMin && major <= _LeadMajorMax && (!_LeadMinorExact || minor == RpmLeadMinorVersion);
}

std::string VerifyPolicy::PackageSignatureRefusal(std::uint8_t keyAlgorithm) const {
    if (!_Pgp.RefusesInPackage(keyAlgorithm)) return {};
    return "Signature public key algorithm " + PgpPacket::PublicKeyAlgorithmName(keyAlgorithm) + " is not supported";
}
