#pragma once
// What signing-host verify found, one result per package, and how it is shown: one line per
// package as text (with --verbose the engine's message and the full reason below it), or one JSON
// object for the whole run. The reasons are VerdictExplanation's, worded for the reader of a run:
// a refusal that the other policy would not make says so first, and what would make the refusing
// policy accept the package (re-certify, re-sign) is given once per run, not once per package.

#include "CheckReport.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

class VerdictExplanation;
struct VerifyPolicy;

namespace host {

// A VerdictExplanation in the words of a run.
struct WordedReason {
    // The one-line form: what the policy refuses or what differs.
    std::string brief;
    // The whole reason, with what to do about it.
    std::string full;
    // What would make the refusing policy accept the package, when the other policy accepts it as
    // it is: given once per run.
    std::string recipe;
};

// Where the reader chooses the policy: "`--policy modern`" or "SIGNING_POLICY=modern in the session".
WordedReason WordReason(const VerdictExplanation& explanation, const VerifyPolicy& policy, bool inSession);

struct VerifyResult {
    std::string package;
    // rpm_verify's answer; none for a package not handed to it.
    std::optional<int> status;
    // StatusName of the status, "unknown_key" for a signature by a key that the key file does not
    // hold, "not_verified" for a package not handed to rpm_verify.
    std::string statusName;
    std::string message;
    WordedReason reason;
    std::string signerKeyID;
    std::vector<std::string> trustedKeyIDs;
};

// The result of one package that rpm_verify answered.
VerifyResult ExplainedResult(const std::string& package, int status, const std::string& message,
                             const VerdictExplanation& explanation, const VerifyPolicy& policy);
// The result of a package that was not handed to rpm_verify.
VerifyResult NotVerifiedResult(const std::string& package, const std::string& reason);

// "PATH: signed (key ID 0x...)", "PATH: not_signed: the package has no signature"; with verbose
// the message and the full reason on the lines below.
std::string ResultText(const VerifyResult& result, bool verbose);
nlohmann::json ResultJson(const VerifyResult& result);

// How a run is shown.
struct VerifyShowing {
    bool json = false;
    bool quiet = false;
    bool verbose = false;
};

// The run: text is written as each result comes, JSON at the end.
class VerifyReport {
public:
    VerifyReport(const std::string& policy, const std::string& key, VerifyShowing showing, std::FILE* out);
    void Add(VerifyResult result);
    // Whether Add writes a line for the result now (text, and not a signed package under --quiet).
    bool Shows(const VerifyResult& result) const;
    // The summary and the recipes, or the whole JSON object.
    void Finish();
    // 0 when every package is signed, else 1.
    int ExitStatus() const;

private:
    std::string _Policy;
    std::string _Key;
    VerifyShowing _Showing;
    std::FILE* _Out;
    VerifySummary _Summary;
    std::vector<std::string> _Recipes;
    nlohmann::json _Results = nlohmann::json::array();
};

}  // namespace host
