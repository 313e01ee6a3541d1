#pragma once
// What an explanation takes from the verification on the policy's road: each road words what its
// own record holds (ClassicRoadReasons from where the classic road stopped and the rule that
// refused each signature, VerifySetReasons from the verify set's items), and VerdictExplanation
// puts the parts together with the mends that both roads share. No road applies a rule of the
// explanation's own.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ExplainedVerification;
class KeyInspection;
class Mend;
class PackageInspection;
struct VerifyPolicy;
struct VerifyRow;
enum class VerifyRange;

using KeyID = std::array<std::uint8_t, 8>;

// What both roads word their reasons from: the inspections, the policy, the keys it trusts in the
// key file (KeyFileMends) and the verification.
struct ExplanationFacts {
    const PackageInspection& _Package;
    const KeyInspection& _Key;
    const VerifyPolicy& _Policy;
    const std::vector<KeyID>& _Trusted;
    ExplainedVerification& _Verification;

    bool Trusts(const KeyID& id) const;
    // The trusted key IDs, or "no usable key".
    std::string TrustedText() const;
    // "signed by key ID 0x..., the trusted key file holds 0x..."
    std::string UntrustedSigner(const KeyID& issuer) const;
    // "no header SHA-1 (tag 269): the legacy policy needs it", for the policy's header digests.
    std::string MissingHeaderDigest(std::uint32_t missing) const;
};

class RoadReasons {
public:
    virtual ~RoadReasons() = default;
    // The reasons of the policy's road; facts must outlive them.
    static std::unique_ptr<RoadReasons> For(const ExplanationFacts& facts);

    // The key ID of the signature that the verification found verified, else of the first it
    // judged; none when it judged none.
    virtual std::optional<KeyID> Signer() const = 0;
    // Whether the package carries a signature over range that the road reads.
    virtual bool Carries(VerifyRange range) const = 0;
    // Why no signature verified: the one that reached the verdict, in the road's words.
    virtual std::string InvalidSignature() const = 0;
    // Each digest that differs, in the order the road compared them (see DigestDiffers).
    virtual std::vector<std::string> DifferingDigests() const = 0;
    // What the road found wanting in the structure, once the inspection read the package.
    virtual std::string InvalidStructure() const = 0;
    // What kept the road from a verdict, each as a problem of the mend: a reading it refused, a
    // signature it could not read or whose algorithm the policy does not take.
    virtual void AddRefusals(Mend& mend) const = 0;
};

// "the header signature (tag 268)", "the header+payload signature (tag 1002)".
std::string SignatureName(std::uint32_t tag);
// Why a signature by a trusted issuer is bad, in words: a value that fails to verify tells of
// bytes changed after signing; a rule of the key (a DSA hash shorter than q) is its own reason.
std::string DoesNotVerify(const std::string& name, const std::string& reason);
// "header SHA-1 (tag 269) differs: stored ..., computed ... (the main header changed after signing)"
std::string DigestDiffers(const VerifyRow& row, const std::string& stored, const std::string& computed);
