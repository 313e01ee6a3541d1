#include "CheckReport.h"

#include <cstdlib>

namespace host {
namespace {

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
    if (!StartsWith(line, kResultPrefix)) return false;
    std::size_t at = kResultPrefix.size();
    const std::size_t middle = line.find(kResultMiddle, at);
    if (middle == std::string::npos || middle == at) return false;
    const std::string number = line.substr(at, middle - at);
    char* end = nullptr;
    const long value = std::strtol(number.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') return false;
    at = middle + kResultMiddle.size();
    const std::string expected = path + " package [";
    if (line.compare(at, expected.size(), expected) != 0 || line.back() != ']') return false;
    at += expected.size();
    status = static_cast<int>(value);
    message = line.substr(at, line.size() - 1 - at);
    return true;
}

}  // namespace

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
    if (summary.notChecked > 0) line += ", " + std::to_string(summary.notChecked) + " not checked";
    return line;
}

}  // namespace host
