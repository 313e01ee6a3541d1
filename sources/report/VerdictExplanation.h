#pragma once
// Why a package got the verdict it got, in terms a packager can act on: which entry or digest
// failed with the stored and computed values, which key signed and which keys the key file holds,
// which algorithm a policy does not take and what to sign with instead. Worded from the record of
// the engine's own verification of the package on the policy's road (ExplainedVerification: the
// verify set's items, or where the classic road stopped and the rule that refused each signature),
// and from the package and key inspections for what no record holds (the signer that a packet
// names, the entries that the road did not reach, the keys of the key file, with KeyFileMends); so
// it never depends on the wording of a verdict's message. What the classic road never reads (the
// signatures after the first it refuses, the algorithms of each) comes from the inspection and the
// policy's data.

#include <string>
#include <vector>

class KeyInspection;
struct RecordedVerification;
struct VerifyPolicy;

class VerdictExplanation {
public:
    // Where the reader chooses the policy: on the command line (--policy), in the session
    // (SIGNING_POLICY) or as an argument of the library's calls; a reason that suggests the other
    // policy names that setting.
    enum class Setting { CommandLine, Session, Library };

    // Explains the status (0 to 5, as rpm_verify answers) that the package got with the key file
    // under the policy.
    VerdictExplanation(const std::string& package, const std::string& key, int status, const VerifyPolicy& policy,
                       Setting setting = Setting::CommandLine);
    // The same for a status that the caller's own verification gave, with the record it kept
    // (rpm_verify_policy_recorded): the package is not verified again.
    VerdictExplanation(const std::string& package, const std::string& key, int status, const VerifyPolicy& policy,
                       Setting setting, RecordedVerification&& recorded);

    std::string _Reason;

    // The reason in its parts: what the policy refuses or what differs; what to do about it (empty
    // when nothing is to be done); and whether the policy's alternative (the modern policy for the
    // legacy one) accepts the package as it is, the way out that _Reason then ends with.
    struct Parts {
        std::string _Problems;
        std::string _Fixes;
        bool _AlternativeAccepts = false;
    };
    Parts _Parts;
    // "0x" and 16 hexadecimal digits: the key ID that the package's signatures name (empty when
    // none does; of several, the one whose signature verified, else the first), and the key IDs
    // that the policy trusts in the key file.
    std::string _SignerKeyID;
    std::vector<std::string> _TrustedKeyIDs;

    // What keeps the policy from verifying with the key file, with its fixes, as a reason names it;
    // empty when the policy can use the file. trustedKeyIDs gets the key IDs the policy trusts there.
    static std::string KeyFileProblem(const KeyInspection& key, const VerifyPolicy& policy,
                                      std::vector<std::string>& trustedKeyIDs, Setting setting = Setting::CommandLine);

private:
    VerdictExplanation(const std::string& package, const std::string& key, int status, const VerifyPolicy& policy,
                       Setting setting, RecordedVerification* recorded);
};
