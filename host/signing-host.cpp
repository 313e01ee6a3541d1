// signing-host: loads the plug-in as the installer does and runs it on a session described in a
// file, or verifies single packages with rpm_verify.

#include "Catalogue.h"
#include "CheckReport.h"
#include "CommandLine.h"
#include "InspectReport.h"
#include "report/KeyInspection.h"
#include "Plugin.h"
#include "SessionFile.h"
#include "TemporaryFolder.h"
#include "report/VerdictExplanation.h"
#include "rpm/VerifyPolicy.h"
#include "crypto/VerificationLibrary.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/WorkerPool.h"

#ifndef SIGNING_HOST_VERSION
#define SIGNING_HOST_VERSION "unknown"
#endif

namespace {

using nlohmann::json;

constexpr int kUsageError = 2;

// Set once the command line asks for JSON: from then on even a refusal answers as one object.
bool jsonOutput = false;

// Texts from packages and sessions need not be UTF-8: such bytes are replaced in the JSON output.
template <typename Json = json>
void PrintJson(const Json& document) {
    std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

// A refusal: its reason, and for a command line that cannot be run, where its usage is.
[[noreturn]] void Fail(const std::string& message, const std::optional<std::string>& usageOf = std::nullopt) {
    std::fprintf(stderr, "signing-host: %s\n", message.c_str());
    if (usageOf) std::fprintf(stderr, "signing-host: %s\n", host::HelpPointer(*usageOf).c_str());
    if (jsonOutput) PrintJson({{"error", message}});
    std::fflush(stdout);
    std::exit(kUsageError);
}

host::Plugin Load(const std::string& path) {
    try {
        return host::Plugin(path.empty() ? host::Plugin::DefaultPath() : path);
    } catch (const host::PluginError& error) {
        Fail(error.what());
    }
}

// What one call of rpm_verify (or rpm_verify_policy) answered.
struct Verdict {
    int status;
    std::string message;
};

Verdict VerifyPackage(const host::Plugin& plugin, const std::string& package, const std::string& key,
                      const VerifyPolicy& policy) {
    RPM_RESULT outcome;
    if (policy._IsDefault) {
        outcome = plugin.Verify(package.c_str(), key.c_str());
    } else {
        outcome = plugin.VerifyWithPolicy(package.c_str(), key.c_str(), policy._Code);
    }
    Verdict verdict{static_cast<int>(outcome.status), outcome.message != nullptr ? outcome.message : ""};
    std::free(outcome.message);
    return verdict;
}

// A name that no policy has leaves the legacy one, which the check then ran under.
const VerifyPolicy& PolicyNamed(const std::string& name) {
    const VerifyPolicy* policy = VerifyPolicy::Named(name);
    return policy != nullptr ? *policy : VerifyPolicy::Legacy();
}

// A path that exists but is neither a regular file nor a folder (a FIFO, a device): opening it to
// read can wait for a writer forever, so it is not handed to rpm_verify.
bool WouldBlock(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// Why a component's package was not there to check, from what the file system shows now.
std::string NotAvailableReason(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return "no file at " + path;
        return path + " cannot be read: " + ErrorWords(errno);
    }
    if (S_ISDIR(status.st_mode)) return path + " is a folder, not a package file";
    return path + " is not a regular file";
}

void PrintOutcome(const host::Session& session, int result) {
    std::printf("\nresult: %d\n", result);
    for (const char* key : {"SIGNIFICANCE", "SHORT_DESC", "FULL_DESC"}) {
        auto found = session.Environment().find(key);
        std::string value = found == session.Environment().end() ? std::string() : found->second;
        std::printf("%s = \"%s\"\n", key, value.c_str());
        bool significance = std::string(key) == "SIGNIFICANCE";
        for (const std::string& element : host::OutcomeElements(value)) {
            std::string text = significance ? host::SignificanceText(element) : host::MessageText(element);
            std::printf("    %s: %s\n", element.c_str(), text.empty() ? "(not in the catalogue)" : text.c_str());
        }
    }
}

json PackageJson(const host::PackageOutcome& outcome) {
    using State = host::PackageOutcome::State;
    json status = outcome.status ? json(*outcome.status) : json(nullptr);
    std::string statusName = outcome.status                         ? host::StatusName(*outcome.status)
                             : outcome.state == State::NotAvailable ? "not_available"
                                                                    : "not_checked";
    return {{"component", outcome.component}, {"path", outcome.path},     {"status", status},
            {"status_name", statusName},      {"message", outcome.message}, {"reason", outcome.reason}};
}

json SummaryJson(const host::CheckSummary& summary) {
    return {{"components", summary.components}, {"verified", summary.verified}, {"not_available", summary.notAvailable},
            {"failed", summary.failed}, {"not_checked", summary.notChecked}};
}

int Check(const host::CommandLine& line) {
    std::unique_ptr<host::Session> session;
    try {
        session = host::LoadSessionFile(line.operands.front());
    } catch (const host::SessionFileError& error) {
        Fail(error.what());
    }
    host::Plugin plugin = Load(line.plugin);
    if (!line.json) session->EchoLogTo(stdout);

    // Without a temporary folder the key would be downloaded into "/": the check gets a private
    // one of its own, removed afterwards, and the session's own value is put back for the output.
    std::optional<host::TemporaryFolder> temporary;
    const auto givenTempFolder = session->Environment().find("TEMP_FOLDER");
    const bool tempFolderGiven = givenTempFolder != session->Environment().end();
    if (!tempFolderGiven || givenTempFolder->second.empty()) {
        try {
            temporary.emplace("signing-host-");
        } catch (const std::exception& error) {
            Fail(error.what());
        }
        session->Environment()["TEMP_FOLDER"] = temporary->Path();
    }

    int result;
    try {
        result = plugin.ValidatePackageList(session.get());
    } catch (const std::exception& error) {
        if (temporary) temporary->Remove();
        Fail(std::string("the check ended with an exception: ") + error.what());
    } catch (...) {
        if (temporary) temporary->Remove();
        Fail("the check ended with an exception");
    }
    // The key that the check used is the session's "signature" value by now; the explanations read
    // it before a private temporary folder, which may hold a downloaded key, goes away.
    const auto keyValue = session->Environment().find("signature");
    const std::string keyPath = keyValue == session->Environment().end() ? std::string() : keyValue->second;
    const auto policyValue = session->Environment().find("SIGNING_POLICY");
    const std::string policyName = policyValue == session->Environment().end() ? std::string() : policyValue->second;
    const VerifyPolicy& policy = PolicyNamed(policyName);
    std::vector<host::PackageOutcome> outcomes = host::ReadPackageOutcomes(*session);
    for (host::PackageOutcome& outcome : outcomes) {
        if (outcome.state == host::PackageOutcome::State::NotAvailable) {
            outcome.reason = NotAvailableReason(outcome.path);
        } else if (outcome.state == host::PackageOutcome::State::NotChecked) {
            outcome.reason = "not checked: the check ended before this component (see the log)";
        } else if (outcome.status) {
            outcome.reason =
                VerdictExplanation(outcome.path, keyPath, *outcome.status, policy, VerdictExplanation::Setting::Session)._Reason;
        }
    }
    const host::CheckSummary summary = host::Summarize(outcomes);
    if (temporary) {
        temporary->Remove();
        if (tempFolderGiven) {
            session->Environment()["TEMP_FOLDER"] = "";
        } else {
            session->Environment().erase("TEMP_FOLDER");
        }
    }


    // The plug-in's result stays what it was; --strict only makes the command's status stricter,
    // and says so.
    const std::string strictFailure = line.strict ? host::StrictFailure(summary) : std::string();
    if (line.json) {
        json packages = json::array();
        for (const host::PackageOutcome& outcome : outcomes) packages.push_back(PackageJson(outcome));
        PrintJson({{"result", result}, {"log", session->Log()}, {"environment", session->Environment()},
                   {"packages", packages}, {"summary", SummaryJson(summary)},
                   {"strict_failure", strictFailure.empty() ? json(nullptr) : json(strictFailure)}});
    } else {
        PrintOutcome(*session, result);
        std::printf("\n%s\n", host::SummaryLine(summary).c_str());
        for (const host::PackageOutcome& outcome : outcomes) {
            if (outcome.state != host::PackageOutcome::State::Verified && !outcome.reason.empty()) {
                std::printf("    %s: %s\n", outcome.component.c_str(), outcome.reason.c_str());
            }
        }
        if (!strictFailure.empty()) std::printf("%s\n", strictFailure.c_str());
    }
    return result == 0 && strictFailure.empty() ? 0 : 1;
}

// The packages at a time for verify: --jobs, else the online processors up to 8.
std::size_t VerifyJobs(const host::CommandLine& line) {
    if (line.jobs > 0) return line.jobs;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : std::min<std::size_t>(static_cast<std::size_t>(online), 8);
}

int Verify(const host::CommandLine& line) {
    host::Plugin plugin = Load(line.plugin);
    const VerifyPolicy& policy = PolicyNamed(line.policy);
    if (!policy._IsDefault && !plugin.HasPolicies()) Fail("the plug-in offers no policy but the legacy one");
    // The packages are checked on workers, the results printed here in the order given.
    const std::size_t jobs = std::min(VerifyJobs(line), line.operands.size());
    auto verify = [&](const std::string& package) { return VerifyPackage(plugin, package, line.key, policy); };
    // Declared after what its jobs use, so that it stops them before those go.
    std::optional<WorkerPool> pool;
    if (jobs > 1) pool.emplace(jobs);
    // Each package in order: whether it is left out (see WouldBlock) and, on the pool, its verdict
    // to come. Posting runs a few packages per worker ahead of printing, so that a long list is
    // not held in memory all at once.
    struct Pending {
        bool blocks;
        std::future<Verdict> verdict;
    };
    std::deque<Pending> pending;
    const bool onPool = pool && pool->Size() > 0;
    const std::size_t ahead = onPool ? 4 * pool->Size() : 1;
    std::size_t probed = 0;
    host::VerifySummary summary;
    json results = json::array();
    for (const std::string& package : line.operands) {
        while (probed < line.operands.size() && pending.size() < ahead) {
            const std::string& next = line.operands[probed++];
            Pending entry{WouldBlock(next), {}};
            if (onPool && !entry.blocks) entry.verdict = pool->Post([&verify, &next] { return verify(next); });
            pending.push_back(std::move(entry));
        }
        Pending entry = std::move(pending.front());
        pending.pop_front();
        if (entry.blocks) {
            summary.Count(std::nullopt);
            const std::string reason = "the package file is a FIFO or a device, not a regular file: not verified, as "
                                       "reading it could wait forever";
            if (line.json) {
                results.push_back({{"package", package}, {"status", nullptr}, {"status_name", "not_verified"},
                                   {"message", ""}, {"reason", reason}, {"signer_key_id", nullptr},
                                   {"trusted_key_ids", json::array()}});
            } else {
                std::printf("%s: not verified\n    reason: %s\n", package.c_str(), reason.c_str());
            }
            continue;
        }
        const Verdict verdict = entry.verdict.valid() ? entry.verdict.get() : verify(package);
        summary.Count(verdict.status);
        const VerdictExplanation explanation(package, line.key, verdict.status, policy);
        if (line.json) {
            results.push_back({{"package", package}, {"status", verdict.status},
                               {"status_name", host::StatusName(verdict.status)}, {"message", verdict.message},
                               {"reason", explanation._Reason},
                               {"signer_key_id", explanation._SignerKeyID.empty() ? json(nullptr) : json(explanation._SignerKeyID)},
                               {"trusted_key_ids", explanation._TrustedKeyIDs}});
        } else {
            std::printf("%s: status %d [%s]\n    reason: %s\n", package.c_str(), verdict.status, verdict.message.c_str(),
                        explanation._Reason.c_str());
        }
    }
    if (line.json) {
        json counts = {{"packages", summary.Packages()}};
        for (const auto& [name, count] : summary.Counts()) counts[name] = count;
        PrintJson({{"results", results}, {"summary", counts}});
    } else if (summary.Packages() > 1) {
        std::printf("\n%s\n", summary.Line().c_str());
    }
    return summary.Counts().front().second == summary.Packages() ? 0 : 1;
}

int Inspect(const host::CommandLine& line) {
    bool allReadable = true;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    const std::unique_ptr<host::InspectionKey> key = line.keyGiven ? std::make_unique<host::InspectionKey>(line.key) : nullptr;
    for (const std::string& path : line.operands) {
        nlohmann::ordered_json report = host::InspectFile(path, key.get());
        allReadable = allReadable && host::InspectionReadable(report);
        if (line.json) {
            files.push_back(report);
        } else {
            std::printf("%s", host::InspectionText(report).c_str());
        }
    }
    if (line.json) PrintJson(nlohmann::ordered_json{{"files", files}});
    return allReadable ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    jsonOutput = host::AsksForJson(arguments);
    host::CommandLine line;
    try {
        line = host::ParseCommandLine(arguments);
    } catch (const host::UsageError& error) {
        const std::string command = arguments.empty() ? std::string() : arguments.front();
        Fail(error.what(), command);
    }
    jsonOutput = line.json;

    int status = 0;
    if (line.command == "version") {
        std::printf("signing-host %s\n", SIGNING_HOST_VERSION);
        std::printf("post-quantum signatures (ML-DSA, SLH-DSA): %s\n",
                    VerificationLibrary::VerifiesPostQuantum() ? "verified" : "not verified (this OpenSSL has neither)");
    } else if (line.command == "help") {
        std::fputs(host::UsageText(line.helpTopic).c_str(), stdout);
    } else if (line.command == "check") {
        status = Check(line);
    } else if (line.command == "verify") {
        status = Verify(line);
    } else if (line.command == "inspect") {
        status = Inspect(line);
    }
    std::fflush(stdout);
    return status;
}
