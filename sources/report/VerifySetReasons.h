#pragma once
// The verify set's reasons, from its record (VerificationRecord): the item that reached the
// verdict, what each other item came to and why, the structure rule that the set found broken, and
// the refusal of its reading.

#include "report/RoadReasons.h"

struct VerifyItem;

class VerifySetReasons final : public RoadReasons {
public:
    explicit VerifySetReasons(const ExplanationFacts& facts) : _Facts(facts) {}

    std::optional<KeyID> Signer() const override;
    bool Carries(VerifyRange range) const override;
    std::string InvalidSignature() const override;
    std::vector<std::string> DifferingDigests() const override;
    std::string InvalidStructure() const override;
    void AddRefusals(Mend& mend) const override;

private:
    // The items of the verification's record, run when ran; none when it could not read the package.
    const std::vector<VerifyItem>& Items(bool ran) const;
    const VerifyItem* FailedSignature() const;
    bool InKeyFile(const KeyID& id) const;
    std::string IgnoredSignatures() const;
    std::string Format6Problem() const;
    std::string MissingHeaderDigest() const;

    const ExplanationFacts& _Facts;
};
