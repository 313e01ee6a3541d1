#pragma once
// A verification policy as data: which verify-set rows count, what a package needs, which
// algorithms its signatures may use, what covers the payload and how the key file is read. The
// legacy, the modern and the strict policy are its instances; verification and its explanations
// consult a const VerifyPolicy& and never ask which one they run under.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/PgpHashAlgorithm.h"
#include "openpgp/PgpPolicy.h"
#include "rpm/RpmLayout.h"

// Which verifier runs the policy: the classic signer (RpmSignerCreator, RpmSigner, RpmSignature)
// or the verify set (RpmModernVerifier).
enum class VerifyRoad { ClassicSigner, VerifySet };

struct VerifyPolicy {
    std::string_view _Name;
    // The value of RPM_POLICY that selects it, and whether it is the policy of rpm_verify, which
    // every plug-in offers.
    std::int32_t _Code;
    bool _IsDefault;
    VerifyRoad _Road;
    PgpPolicy _Pgp;
    // The hash algorithms that the policy computes to verify a signature.
    std::span<const PgpHashAlgorithm> _VerifiedHashes;
    // Tags of the verify-set rows that count: digests compared, signatures verified.
    std::span<const std::uint32_t> _CountedTags;
    // The header digests of which at least one, or every one, must be present.
    std::span<const std::uint32_t> _HeaderDigestTags;
    bool _NeedsEveryHeaderDigest;
    // The hashes that make the main header's payload digest cover the payload on its own; none
    // when only a header+payload signature covers it.
    std::span<const PgpHashAlgorithm> _PayloadCoveringHashes;
    // The lead versions read: majors from _LeadMajorMin to _LeadMajorMax, and a minor when
    // _LeadMinorExact says so.
    std::uint8_t _LeadMajorMin;
    std::uint8_t _LeadMajorMax;
    bool _LeadMinorExact;
    // The command that signs a package as the policy reads it.
    const char* _SignCommand;
    // The signatures that the package must carry, each of its own.
    std::span<const std::uint32_t> _RequiredSignatureTags;
    // The more permissive policy that a refusal of this one may point to as a way out; null for
    // none. A policy that has one explains each refusal with its mend; the other states what its
    // readers refused.
    const VerifyPolicy* _Alternative;
    // A package of the v6 format: its signature-header tags sorted, each once, none above this
    // one but those of _Format6LateSignatureTags, else its structure is invalid; 0 for no such rule.
    std::uint32_t _Format6MaxSignatureTag;
    std::span<const std::uint32_t> _Format6LateSignatureTags;
    // A package of the v6 format, which the legacy policy never reads, is held to these cut-offs
    // besides the policy's own.
    PgpCutoffs _Format6Cutoffs = {};
    // A package of the v6 format must cover its payload by a payload digest of its signed main
    // header; without one its structure is incomplete.
    bool _Format6NeedsPayloadDigest = false;
    // Header+payload signatures are weighed as header signatures are: one that no trusted key can
    // judge is ignored, rather than bad.
    bool _WeighsPayloadSignatures = false;

    static const VerifyPolicy& Legacy();
    static const VerifyPolicy& Modern();
    static const VerifyPolicy& Strict();
    // The one reading of a policy's name ("legacy", "modern", "strict"); null for any other. Inline, with
    // the instances, so that a host that does not link the engine reads names the same way.
    static const VerifyPolicy* Named(std::string_view name);
    // The policy of an RPM_POLICY value; null for any other.
    static const VerifyPolicy* WithCode(std::int32_t code);

    bool Counts(std::uint32_t tag) const;
    // Whether the policy computes that hash to verify a signature; every hash when it names none.
    bool Verifies(std::uint8_t hash) const;
    bool PayloadDigestCovers(std::uint32_t hash) const;
    bool ReadsLead(std::uint8_t major, std::uint8_t minor) const;
    // Empty when the policy takes the signature's public-key and hash algorithms, else the refusal,
    // naming what the policy would take.
    std::string AlgorithmRefusal(std::uint8_t keyAlgorithm, std::uint8_t hashAlgorithm, std::uint8_t version) const;
    // What a package signature is judged by: the rules of the policy's OpenPGP half, with the v6
    // format's cut-offs for a package of that format, at the clock now (seconds since the epoch).
    PgpSignatureRules SignatureRules(bool format6, std::uint64_t now) const;
};

namespace verify_policy_data {
using H = PgpHashAlgorithm;
using K = PgpPublicKeyAlgorithm;

// The legacy policy reads RSA signatures over the hashes of its time, and computes SHA-1 only.
inline constexpr H LegacyHashes[] = {H::Md5, H::Sha1, H::Ripemd160};
inline constexpr H LegacyVerifiedHashes[] = {H::Sha1};
inline constexpr K LegacyKeyAlgorithms[] = {K::Rsa, K::RsaEncryptOnly, K::RsaSignOnly};
inline constexpr std::uint32_t LegacyCountedTags[] = {SigTagSha1, SigTagMd5, SigTagRsa, SigTagPgp};
inline constexpr std::uint32_t LegacyHeaderDigests[] = {SigTagSha1, SigTagMd5};
inline constexpr std::uint32_t LegacyRequiredSignatures[] = {SigTagRsa, SigTagPgp};

// No package tool writes the deprecated RSA sign-only identifier, and rpm refuses it; a version 3
// signature does not sign that octet, so it could be relabelled at will.
inline constexpr K ModernRefusedInPackage[] = {K::RsaSignOnly};
// Every digest present is compared but the payload digests over the uncompressed payload (5097,
// 5122, 5124), which would need the payload decompressed. The header signatures (268, 267 and each
// element of 278) are weighed together: signatures that no trusted key can judge are ignored.
inline constexpr std::uint32_t ModernCountedTags[] = {
    SigTagSha1, SigTagSha256, SigTagSha3_256, SigTagMd5, MainTagPayloadDigest, MainTagPayloadSha512,
    MainTagPayloadSha3_256, SigTagRsa, SigTagDsa, SigTagOpenPgp, SigTagPgp, SigTagGpg};
inline constexpr std::uint32_t ModernHeaderDigests[] = {SigTagSha1, SigTagSha256, SigTagSha3_256};
inline constexpr H ModernPayloadCovering[] = {H::Sha256, H::Sha384, H::Sha512, H::Sha3_256};
// rpmsign --rpmv3 still adds header+payload signatures after 999 to a v6 package (rpm's own
// hlinktest-1.0-1.noarch-v3sig.rpm); sizes and MD5 there break the format.
inline constexpr std::uint32_t ModernFormat6LateTags[] = {SigTagPgp, SigTagGpg};

// rpm allows a signature to be made up to five minutes after its reader's clock.
inline constexpr std::uint32_t FutureSkewSeconds = 5 * 60;
// The cut-offs of RFC 9580 9.5 and of the standard policy that rpm 6 verifies with: SHA-1 over
// data since 2013-02-01 00:00:00 UTC (collisions came within reach), RSA and DSA under 2048 bits.
inline constexpr PgpCutoffs Rfc9580Cutoffs{._Sha1DataSignaturesFrom = 1359676800, ._MinimumRsaDsaBits = 2048};

inline constexpr VerifyPolicy ModernPolicy{
    ._Name = "modern",
    ._Code = 1,
    ._IsDefault = false,
    ._Road = VerifyRoad::VerifySet,
    ._Pgp = {._SignatureHashes = pgp_policy_data::ModernHashes,
             ._SignatureKeyAlgorithms = pgp_policy_data::ModernKeyAlgorithms,
             ._RefusedPackageKeyAlgorithms = ModernRefusedInPackage,
             ._KeyFileReading = KeyFileReading::Modern(),
             ._RequiresWellFormedSignatures = true,
             ._RequiresLiveSignatures = true,
             ._FutureSkewSeconds = FutureSkewSeconds,
             ._Cutoffs = {}},
    ._VerifiedHashes = {},
    ._CountedTags = ModernCountedTags,
    ._HeaderDigestTags = ModernHeaderDigests,
    ._NeedsEveryHeaderDigest = false,
    ._PayloadCoveringHashes = ModernPayloadCovering,
    ._LeadMajorMin = RpmLeadMajorVersion,
    ._LeadMajorMax = 4,
    ._LeadMinorExact = false,
    ._SignCommand = "rpmsign --addsign",
    ._RequiredSignatureTags = {},
    ._Alternative = nullptr,
    ._Format6MaxSignatureTag = SigTagReserved,
    ._Format6LateSignatureTags = ModernFormat6LateTags,
    ._Format6Cutoffs = Rfc9580Cutoffs,
    ._Format6NeedsPayloadDigest = true,
    ._WeighsPayloadSignatures = true,
};

// The modern policy with RFC 9580's cut-offs in every package: it takes what the modern policy
// takes (its lists are the modern policy's) but what those cut-offs refuse.
constexpr VerifyPolicy StrictFrom(VerifyPolicy policy) {
    policy._Name = "strict";
    policy._Code = 2;
    policy._Pgp._Cutoffs = Rfc9580Cutoffs;
    return policy;
}
inline constexpr VerifyPolicy StrictPolicy = StrictFrom(ModernPolicy);

inline constexpr VerifyPolicy LegacyPolicy{
    ._Name = "legacy",
    ._Code = 0,
    ._IsDefault = true,
    ._Road = VerifyRoad::ClassicSigner,
    ._Pgp = {._SignatureHashes = LegacyHashes,
             ._SignatureKeyAlgorithms = LegacyKeyAlgorithms,
             ._RefusedPackageKeyAlgorithms = {},
             ._KeyFileReading = KeyFileReading::Legacy(),
             ._RequiresWellFormedSignatures = false,
             ._RequiresLiveSignatures = false,
             ._FutureSkewSeconds = 0,
             ._Cutoffs = {}},
    ._VerifiedHashes = LegacyVerifiedHashes,
    ._CountedTags = LegacyCountedTags,
    ._HeaderDigestTags = LegacyHeaderDigests,
    ._NeedsEveryHeaderDigest = true,
    ._PayloadCoveringHashes = {},
    ._LeadMajorMin = RpmLeadMajorVersion,
    ._LeadMajorMax = RpmLeadMajorVersion,
    ._LeadMinorExact = true,
    ._SignCommand = "rpmsign --addsign --rpmv3 --define '_gpg_digest_algo sha1'",
    ._RequiredSignatureTags = LegacyRequiredSignatures,
    ._Alternative = &ModernPolicy,
    ._Format6MaxSignatureTag = 0,
    ._Format6LateSignatureTags = {},
};

inline constexpr const VerifyPolicy* Policies[] = {&LegacyPolicy, &ModernPolicy, &StrictPolicy};

}  // namespace verify_policy_data

inline const VerifyPolicy& VerifyPolicy::Legacy() { return verify_policy_data::LegacyPolicy; }
inline const VerifyPolicy& VerifyPolicy::Modern() { return verify_policy_data::ModernPolicy; }
inline const VerifyPolicy& VerifyPolicy::Strict() { return verify_policy_data::StrictPolicy; }

inline const VerifyPolicy* VerifyPolicy::Named(std::string_view name) {
    for (const VerifyPolicy* policy : verify_policy_data::Policies) {
        if (policy->_Name == name) return policy;
    }
    return nullptr;
}

inline const VerifyPolicy* VerifyPolicy::WithCode(std::int32_t code) {
    for (const VerifyPolicy* policy : verify_policy_data::Policies) {
        if (policy->_Code == code) return policy;
    }
    return nullptr;
}
