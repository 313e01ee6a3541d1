#pragma once
// The classic road's reasons, from its record (ClassicVerificationRecord): the step where it
// stopped, the digests it compared, the rule that refused each signature it read. What it never
// reads (the signatures after the first that it refuses, and what each is made with) comes from
// the package's inspection, with the policy's words for what it does not take.

#include "report/RoadReasons.h"

struct ClassicVerificationRecord;

class ClassicRoadReasons final : public RoadReasons {
public:
    explicit ClassicRoadReasons(const ExplanationFacts& facts) : _Facts(facts) {}

    std::optional<KeyID> Signer() const override;
    bool Carries(VerifyRange range) const override;
    std::string InvalidSignature() const override;
    std::vector<std::string> DifferingDigests() const override;
    std::string InvalidStructure() const override;
    void AddRefusals(Mend& mend) const override;

private:
    const ClassicVerificationRecord& Record() const;
    // The legacy reading uses the last key of the file: said when the file holds others.
    std::string KeysBesideTheLast() const;
    void AddRefusedLead(Mend& mend) const;
    void AddRefusedSignatures(Mend& mend) const;

    const ExplanationFacts& _Facts;
};
