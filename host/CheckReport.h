#pragma once
// What one check did to each component of the session, read from the log lines that the plug-in
// wrote through print_log: the plug-in's own verdicts, not a second opinion.

#include "Session.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct PackageOutcome {
    enum class State { Verified, Failed, NotAvailable, NotChecked };
    std::string component;
    // package_dir + "/" + package_file, the path that the plug-in probes and verifies.
    std::string path;
    State state = State::NotChecked;
    // rpm_verify's status and message as the plug-in logged them; set for Verified and Failed.
    std::optional<int> status;
    std::string message;
    // Why, in a packager's terms; filled in by the caller.
    std::string reason;
};

struct CheckSummary {
    std::size_t components = 0;
    std::size_t verified = 0;
    std::size_t notAvailable = 0;
    std::size_t failed = 0;
    std::size_t notChecked = 0;
};

// The components in session order, each matched with the next log line about it. A component
// without such a line (the check stopped before it, e.g. for want of a key) is NotChecked.
std::vector<PackageOutcome> ReadPackageOutcomes(const Session& session);

CheckSummary Summarize(const std::vector<PackageOutcome>& outcomes);

// "N of M components verified, K not available, F failed", and ", U not checked" when the check
// stopped before some.
std::string SummaryLine(const CheckSummary& summary);

// Why --strict fails a check whose summary this is ("--strict fails the command: 1 component is
// not available"), or empty when it does not.
std::string StrictFailure(const CheckSummary& summary);

// What one run of check found: the plug-in's result, log and outcome keys, and each component's
// outcome, rendered as text (after the log lines, which are echoed as they come) or as JSON.
struct CheckRun {
    int result = 0;
    std::vector<std::string> log;
    std::map<std::string, std::string> environment;
    std::vector<PackageOutcome> outcomes;
    CheckSummary summary;
    // Why --strict fails the command; empty when it does not.
    std::string strictFailure;
    // What would make the session's policy accept the refused packages, each once (see
    // host::WordReason), and that policy's name.
    std::vector<std::string> recipes;
    std::string policy = "legacy";
    // The command's exit status.
    int ExitStatus() const { return result == 0 && strictFailure.empty() ? 0 : 1; }
};

std::string CheckText(const CheckRun& run);
nlohmann::json CheckJson(const CheckRun& run);

// What verify answered over its packages: per status name (StatusName, "unknown_key" beside
// invalid_signature, and "not_verified" for a package not handed to rpm_verify), in the order of
// the statuses.
class VerifySummary {
public:
    VerifySummary();
    // A package's status name.
    void Count(const std::string& statusName);
    std::size_t Packages() const;
    // Every name with its count, zeros too.
    const std::vector<std::pair<std::string, std::size_t>>& Counts() const { return _Counts; }
    // "1 of 4 packages signed, 1 not signed, 2 error"; only the names counted are listed.
    // Whether every package is signed.
    bool AllSigned() const { return _Counts.front().second == Packages(); }
    std::string Line() const;

private:
    std::vector<std::pair<std::string, std::size_t>> _Counts;
};

}  // namespace host
