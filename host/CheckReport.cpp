/*
 * Turns the signing lines of a session's log into one outcome per component of the TSD, and
 * renders the result of a check as text or JSON. ReadPackageOutcomes pairs components with log
 * lines, Summarize counts the outcomes, and SummaryLine and StrictFailure put those counts into
 * words. CheckText and CheckJson only render: they take the summary, the strict failure and the
 * reasons from the CheckRun as they find them, so these have to be filled in first. VerifySummary
 * stands apart from that path and tallies packages by status name.
 */
#include "CheckReport.h"

#include "Catalogue.h"
#include "CommandLine.h"

#include <algorithm>
#include <cstdlib>

namespace host {
namespace {

// These four texts are compared character by character with the log, so a change of wording or
// spacing on either side leaves the components without a matching line.
const std::string kNotAvailablePrefix = "signing_validate_package_list: component '";
const std::string kNotAvailableSuffix = "' is not verified because it is not available";
const std::string kResultPrefix = "_signing_validate_file: signing validation result ";
const std::string kResultMiddle = " (0 is success) for ";

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

bool IsNotAvailableLine(const std::string& line, const std::string& component) {
    return line == kNotAvailablePrefix + component + kNotAvailableSuffix;
}

// "_signing_validate_file: signing validation result N (0 is success) for PATH package [MESSAGE]"
// for exactly this path; the message is everything between the brackets, whatever it holds.
bool ReadResultLine(const std::string& line, const std::string& path, int& status, std::string& message) {
    // status and message are written only once the whole line has matched, so a refused line
    // leaves the caller's values alone.
    if (!StartsWith(line, kResultPrefix)) return false;
    std::size_t at = kResultPrefix.size();
    const std::size_t middle = line.find(kResultMiddle, at);
    // An empty number is refused here because strtol would read it as 0 with end at the
    // terminator, which would pass for success.
    if (middle == std::string::npos || middle == at) return false;
    const std::string number = line.substr(at, middle - at);
    char* end = nullptr;
    const long value = std::strtol(number.c_str(), &end, 10);
    // The number has to fill the whole text between prefix and middle: "3" is read, "3x" is
    // refused.
    if (end == nullptr || *end != '\0') return false;
    at = middle + kResultMiddle.size();
    const std::string expected = path + " package [";
    // The expected text ends in "[", so a line that matches it and ends in "]" has at least one
    // more character. That keeps the length computed for the message from dropping below zero;
    // "[]" gives an empty message.
    if (line.compare(at, expected.size(), expected) != 0 || line.back() != ']') return false;
    at += expected.size();
    status = static_cast<int>(value);
    message = line.substr(at, line.size() - 1 - at);
    return true;
}

}  // namespace

// The search for each component starts behind the line matched last, so two components with the
// same name and path take successive lines instead of sharing one. This relies on the log
// following the order of the TSD: with components A, B and lines B, A, component A takes the
// second line and B finds none.
std::vector<PackageOutcome> ReadPackageOutcomes(const Session& session) {
    std::vector<PackageOutcome> outcomes;
    const std::vector<std::string>& log = session.Log();
    std::size_t next = 0;
    for (const product_t& product : session.tsd.products()) {
        for (const component_t& component : product.components) {
            PackageOutcome outcome;
            outcome.component = component.name;
            outcome.path = component.package_dir + "/" + component.package_file;
            for (std::size_t i = next; i < log.size(); ++i) {
                int status = 0;
                std::string message;
                if (IsNotAvailableLine(log[i], component.name)) {
                    outcome.state = PackageOutcome::State::NotAvailable;
                } else if (ReadResultLine(log[i], outcome.path, status, message)) {
                    outcome.state = status == 0 ? PackageOutcome::State::Verified : PackageOutcome::State::Failed;
                    outcome.status = status;
                    outcome.message = std::move(message);
                } else {
                    continue;
                }
                // The cursor moves only on a match. A component without a line keeps the state
                // that PackageOutcome starts with and takes no lines away from the components
                // after it.
                next = i + 1;
                break;
            }
            outcomes.push_back(std::move(outcome));
        }
    }
    return outcomes;
}

CheckSummary Summarize(const std::vector<PackageOutcome>& outcomes) {
    CheckSummary summary;
    summary.components = outcomes.size();
    for (const PackageOutcome& outcome : outcomes) {
        switch (outcome.state) {
            case PackageOutcome::State::Verified: ++summary.verified; break;
            case PackageOutcome::State::Failed: ++summary.failed; break;
            case PackageOutcome::State::NotAvailable: ++summary.notAvailable; break;
            case PackageOutcome::State::NotChecked: ++summary.notChecked; break;
        }
    }
    return summary;
}

std::string SummaryLine(const CheckSummary& summary) {
    std::string line = std::to_string(summary.verified) + " of " + std::to_string(summary.components) +
                       " components verified, " + std::to_string(summary.notAvailable) + " not available, " +
                       std::to_string(summary.failed) + " failed";
    // The other counts are shown even when zero, this one only when it occurs: "3 of 5 components
    // verified, 1 not available, 1 failed" has no fourth part.
    if (summary.notChecked > 0) line += ", " + std::to_string(summary.notChecked) + " not checked";
    return line;
}

// Failed components are not a cause here; only those not available or not checked are. With 1 and
// 2 of them the text ends in "1 component is not available, 2 components are not checked"; with
// none it is empty, which CheckText and CheckJson take as no strict failure.
std::string StrictFailure(const CheckSummary& summary) {
    const auto count = [](std::size_t n, const char* what) {
        return std::to_string(n) + (n == 1 ? " component is " : " components are ") + what;
    };
    std::string causes;
    if (summary.notAvailable > 0) causes = count(summary.notAvailable, "not available");
    if (summary.notChecked > 0) causes += (causes.empty() ? "" : ", ") + count(summary.notChecked, "not checked");
    return causes.empty() ? std::string() : "--strict fails the command: " + causes;
}

namespace {

// The result and each outcome key with what its elements mean.
std::string OutcomeText(const CheckRun& run) {
    std::string text = "\nresult: " + std::to_string(run.result) + "\n";
    for (const char* key : {"SIGNIFICANCE", "SHORT_DESC", "FULL_DESC"}) {
        const auto found = run.environment.find(key);
        // A key missing from the environment is shown like one with an empty value.
        const std::string value = found == run.environment.end() ? std::string() : found->second;
        text += std::string(key) + " = \"" + value + "\"\n";
        const bool significance = std::string(key) == "SIGNIFICANCE";
        for (const std::string& element : OutcomeElements(value)) {
            const std::string shown = significance ? SignificanceText(element) : MessageText(element);
            text += "    " + element + ": " + (shown.empty() ? "(not in the catalogue)" : shown) + "\n";
        }
    }
    return text;
}

nlohmann::json OutcomeJson(const PackageOutcome& outcome) {
    using State = PackageOutcome::State;
    const nlohmann::json status = outcome.status ? nlohmann::json(*outcome.status) : nlohmann::json(nullptr);
    // A status that was read decides the name; the state is consulted only without one.
    const std::string statusName = outcome.status                         ? StatusName(*outcome.status)
                                   : outcome.state == State::NotAvailable ? "not_available"
                                                                          : "not_checked";
    return {{"component", outcome.component}, {"path", outcome.path},       {"status", status},
            {"status_name", statusName},      {"message", outcome.message}, {"reason", outcome.reason}};
}

}  // namespace

std::string CheckText(const CheckRun& run) {
    std::string text = OutcomeText(run) + "\n" + SummaryLine(run.summary) + "\n";
    for (const PackageOutcome& outcome : run.outcomes) {
        // The reason of a verified component is left out here, while CheckJson writes it for every
        // outcome.
        if (outcome.state != PackageOutcome::State::Verified && !outcome.reason.empty()) {
            text += "    " + outcome.component + ": " + outcome.reason + "\n";
        }
    }
    for (const std::string& recipe : run.recipes) {
        text += "to satisfy the " + run.policy + " policy instead: " + recipe + "\n";
    }
    if (!run.strictFailure.empty()) text += run.strictFailure + "\n";
    return text;
}

nlohmann::json CheckJson(const CheckRun& run) {
    // Starting from an explicit array makes a run without outcomes give [] rather than null.
    nlohmann::json packages = nlohmann::json::array();
    for (const PackageOutcome& outcome : run.outcomes) packages.push_back(OutcomeJson(outcome));
    const CheckSummary& summary = run.summary;
    const nlohmann::json counts = {{"components", summary.components}, {"verified", summary.verified},
                                   {"not_available", summary.notAvailable}, {"failed", summary.failed},
                                   {"not_checked", summary.notChecked}};
    return {{"result", run.result},
            {"log", run.log},
            {"environment", run.environment},
            {"packages", packages},
            {"summary", counts},
            {"recipes", run.recipes},
            {"strict_failure", run.strictFailure.empty() ? nlohmann::json(nullptr) : nlohmann::json(run.strictFailure)}};
}

// The order of insertion is the order in which Line reports. Status 0 has to come first, because
// Line takes the front entry as the signed count.
VerifySummary::VerifySummary() {
    for (int status = 0; status <= 5; ++status) {
        _Counts.emplace_back(StatusName(status), 0);
        // This name has no status number of its own in the loop, so it is placed by hand behind
        // that of status 2.
        if (status == 2) _Counts.emplace_back("unknown_key", 0);
    }
    _Counts.emplace_back(StatusName(-1), 0);
    _Counts.emplace_back("not_verified", 0);
}

// A name that the constructor did not list changes no count, and its package is then missing from
// Packages() too, so a new status name has to be added there.
void VerifySummary::Count(const std::string& statusName) {
    for (auto& [counted, count] : _Counts) {
        if (counted == statusName) ++count;
    }
}

// Every package falls under exactly one name (each result has one of these), so the counts add up
// to the packages.
std::size_t VerifySummary::Packages() const {
    std::size_t packages = 0;
    for (const auto& [name, count] : _Counts) packages += count;
    return packages;
}

// With 3 under the first name and 2 under "unknown_key" this gives "3 of 5 packages signed, 2
// unknown key"; names with a zero count are skipped.
std::string VerifySummary::Line() const {
    std::string line = std::to_string(_Counts.front().second) + " of " + std::to_string(Packages()) + " packages signed";
    for (std::size_t i = 1; i < _Counts.size(); ++i) {
        if (_Counts[i].second == 0) continue;
        std::string words = _Counts[i].first;
        std::replace(words.begin(), words.end(), '_', ' ');
        line += ", " + std::to_string(_Counts[i].second) + " " + words;
    }
    return line;
}

}  // namespace host
