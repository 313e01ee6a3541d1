/*
 * Answers questions about one verification policy from its own tables: which tags count, which
 * hashes and lead versions are accepted, and which signature algorithms and time rules apply. The
 * yes-or-no answers are mostly list lookups, while a refused algorithm comes back as text that
 * names the accepted alternatives. The methods are const and need no particular call order.
 */
#include "rpm/VerifyPolicy.h"

#include <algorithm>

#include "openpgp/PgpPacket.h"

namespace {

template <typename T, typename U>
bool Holds(std::span<const T> values, U value) {
    // The cast to the list's element type can narrow, so a caller with a wider value must check
    // its range first.
    return std::find(values.begin(), values.end(), static_cast<T>(value)) != values.end();
}

}  // namespace

bool VerifyPolicy::Counts(std::uint32_t tag) const { return Holds(_CountedTags, tag); }

// An empty list means no restriction here, whereas in Counts an empty list matches nothing.
bool VerifyPolicy::Verifies(std::uint8_t hash) const { return _VerifiedHashes.empty() || Holds(_VerifiedHashes, hash); }

bool VerifyPolicy::PayloadDigestCovers(std::uint32_t hash) const {
    // The range test comes before the narrowing: 0x108 would otherwise be cut to 8 and match hash
    // 8.
    return hash <= 0xFF && Holds(_PayloadCoveringHashes, static_cast<std::uint8_t>(hash));
}

bool VerifyPolicy::ReadsLead(std::uint8_t major, std::uint8_t minor) const {
    // Both major bounds are inclusive; the minor version matters only when the policy asks for an
    // exact one.
    return major >= _LeadMajorMin && major <= _LeadMajorMax && (!_LeadMinorExact || minor == RpmLeadMinorVersion);
}


namespace {

template <typename T, typename Name>
std::string ListOf(std::span<const T> values, Name name) {
    std::string text;
    // A name left empty is one the caller leaves out.
    for (const T value : values) {
        const std::string named = name(static_cast<std::uint8_t>(value));
        if (named.empty()) continue;
        if (!text.empty()) text += ", ";
        text += named;
    }
    return text;
}

}  // namespace

// Returns an empty string when both algorithms are taken. The key algorithm is tested first, so a
// signature failing on both counts is refused for its key algorithm alone.
std::string VerifyPolicy::AlgorithmRefusal(std::uint8_t keyAlgorithm, std::uint8_t hashAlgorithm,
                                           std::uint8_t version) const {
    const std::string policy = "the " + std::string(_Name) + " policy";
    // RFC 9580 keeps legacy EdDSA and SHA-1 out of version 6 signatures.
    const bool version6 = version == 6;
    const bool keyTaken = _Pgp.AcceptsKeyAlgorithm(keyAlgorithm) && !_Pgp.RefusesInPackage(keyAlgorithm) &&
                          !(version6 && static_cast<PgpPublicKeyAlgorithm>(keyAlgorithm) == PgpPublicKeyAlgorithm::EdDsaLegacy);
    if (!keyTaken) {
        return "Signature public key algorithm " + PgpPacket::PublicKeyAlgorithmInText(keyAlgorithm) +
               " is not taken by " + policy + ", which takes " +
               ListOf(_Pgp._SignatureKeyAlgorithms, [this, version6](std::uint8_t a) {
                   // Post-quantum algorithms are taken only where this OpenSSL verifies them.
                   const bool out = !_Pgp.AcceptsKeyAlgorithm(a) || _Pgp.RefusesInPackage(a) ||
                                    (version6 && static_cast<PgpPublicKeyAlgorithm>(a) == PgpPublicKeyAlgorithm::EdDsaLegacy);
                   // This repeats the conditions of keyTaken, so the two must change together or
                   // the message would offer an algorithm that is refused. The empty name makes
                   // ListOf skip the entry.
                   return out ? std::string() : PgpPacket::PublicKeyAlgorithmName(a);
               });
    }
    const bool hashTaken = _Pgp.AcceptsHash(hashAlgorithm) &&
                           !(version6 && static_cast<PgpHashAlgorithm>(hashAlgorithm) == PgpHashAlgorithm::Sha1);
    if (!hashTaken) {
        return "Signature hash algorithm " + PgpPacket::HashAlgorithmInText(hashAlgorithm) + " is not taken by " +
               policy + (version6 ? " in a version 6 signature" : "") + ", which takes " +
               ListOf(_Pgp._SignatureHashes, [version6](std::uint8_t h) {
                   return version6 && static_cast<PgpHashAlgorithm>(h) == PgpHashAlgorithm::Sha1 ? std::string()
                                                                                                 : PgpPacket::HashAlgorithmName(h);
               });
    }
    return {};
}

PgpSignatureRules VerifyPolicy::SignatureRules(bool format6, std::uint64_t now) const {
    PgpSignatureRules rules;
    rules._RequiresLive = _Pgp._RequiresLiveSignatures;
    rules._FutureSkewSeconds = _Pgp._FutureSkewSeconds;
    // Only format 6 packages have the policy's extra cutoffs combined with the general ones. The
    // time comes from the caller, as no clock is read here.
    rules._Cutoffs = format6 ? _Pgp._Cutoffs.With(_Format6Cutoffs) : _Pgp._Cutoffs;
    rules._Now = now;
    return rules;
}
