#pragma once
// The verification of a package that an explanation words, on the policy's road, made only when a
// reason first asks for it: the verify set's record (VerificationRecord: which rows the package
// carries and, once run, what each came to) or the classic road's (ClassicVerificationRecord:
// where it stopped, the digests it compared, the rule that refused each signature). Either reads
// the package once; neither applies a rule of the explanation's own.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rpm/ClassicVerificationRecord.h"
#include "rpm/VerificationRecord.h"

class FileHelper;
class KeyInspection;
class RpmModernVerifier;
struct VerifyPolicy;

// A verification that the caller ran already (rpm_verify_policy_recorded), with the record of its
// road, for the explanation of its answer.
struct RecordedVerification {
    std::optional<ClassicVerificationRecord> _Classic;
    std::unique_ptr<VerificationRecord> _VerifySet;
};

class ExplainedVerification {
public:
    // Nothing is read yet. key must outlive this; its keyring is the verify set's.
    ExplainedVerification(std::string packagePath, std::string keyPath, const VerifyPolicy& policy, const KeyInspection& key);
    ~ExplainedVerification();
    ExplainedVerification(const ExplainedVerification&) = delete;
    ExplainedVerification& operator=(const ExplainedVerification&) = delete;

    // The verify set's record, the package read and its items made; a package that the
    // verification refuses to read has no items, and Refusal says why.
    const VerificationRecord& Record();
    const std::string& Refusal();
    // Runs the verification once; one that raises keeps what its items came to before.
    const VerificationRecord& Run();

    // The classic road's verification of the package, run once, with its record.
    const ClassicVerificationRecord& Classic();
    // The record of a verification that the caller ran already: Record, Refusal, Run and Classic
    // answer with it, and the package is not verified again. A verify set's record that holds
    // neither the package nor the refusal of its reading (the file was no package) is left.
    void Adopt(RecordedVerification&& recorded);

private:
    const std::string _PackagePath;
    const std::string _KeyPath;
    const VerifyPolicy& _Policy;
    const KeyInspection& _Key;
    std::unique_ptr<FileHelper> _File;
    std::unique_ptr<RpmModernVerifier> _Verifier;
    std::unique_ptr<VerificationRecord> _Record;
    bool _Prepared = false;
    bool _Ran = false;
    std::optional<ClassicVerificationRecord> _Classic;
};
