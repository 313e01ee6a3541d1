// signing-host: loads the plug-in as the installer does and runs it on a session described in a
// file, or verifies single packages with rpm_verify.
//
// Each command builds its result model (CheckRun, VerifyReport, the inspection objects) and renders
// it as text or JSON; whatever stops a command is raised as a CommandError and said once, in main.

#include "CheckReport.h"
#include "CommandLine.h"
#include "InspectReport.h"
#include "Plugin.h"
#include "PluginAnswer.h"
#include "SessionFile.h"
#include "TemporaryFolder.h"
#include "VerifyReport.h"
#include "report/KeyInspection.h"
#include "crypto/VerificationLibrary.h"
#include "report/VerdictExplanation.h"
#include "rpm/VerifyPolicy.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <iostream>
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

// What stops a command before it has a result: said once by main, which exits with status 2.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Texts from packages and sessions need not be UTF-8: such bytes are replaced in the JSON output.
template <typename Json = json>
void PrintJson(const Json& document) {
    std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

// A refusal: its reason, and for a command line that cannot be run, where its usage is.
int Refuse(const std::string& message, bool asJson, const std::optional<std::string>& usageOf = std::nullopt) {
    std::fprintf(stderr, "signing-host: %s\n", message.c_str());
    if (usageOf) std::fprintf(stderr, "signing-host: %s\n", host::HelpPointer(*usageOf).c_str());
    if (asJson) PrintJson({{"error", message}});
    return kUsageError;
}

host::Plugin Load(const std::string& path) {
    try {
        return host::Plugin(path.empty() ? host::Plugin::DefaultPath() : path);
    } catch (const host::PluginError& error) {
        throw CommandError(error.what());
    }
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

std::string SessionValue(const host::Session& session, const std::string& name) {
    const auto found = session.Environment().find(name);
    return found == session.Environment().end() ? std::string() : found->second;
}

// Each component's reason, from the plug-in's verdict and the key that the check used; the recipes
// that the reasons leave out, each once.
void ExplainOutcomes(const host::Session& session, host::CheckRun& run) {
    const std::string keyPath = SessionValue(session, "signature");
    // The plug-in's log says only that the key is not valid: which file could not be opened, and
    // why, is said beside it.
    std::string problem;
    if (!keyPath.empty() && !OpenInspectedFile(keyPath, "key file", problem)) {
        run.keyProblem = FileProblemClause("the key file " + keyPath, problem);
    }
    // Named first: a reference returned from a call given a temporary reads to GCC 14 as if it
    // could point into that temporary.
    const std::string policyName = SessionValue(session, "SIGNING_POLICY");
    const VerifyPolicy& policy = PolicyNamed(policyName);
    run.policy = policy._Name;
    for (host::PackageOutcome& outcome : run.outcomes) {
        if (outcome.state == host::PackageOutcome::State::NotAvailable) {
            outcome.reason = NotAvailableReason(outcome.path);
        } else if (outcome.state == host::PackageOutcome::State::NotChecked) {
            outcome.reason = "not checked: the check ended before this component (see the log)";
        } else if (outcome.status) {
            const VerdictExplanation explanation(outcome.path, keyPath, *outcome.status, policy,
                                                 VerdictExplanation::Setting::Session);
            const host::WordedReason reason = host::WordReason(explanation, policy, true);
            outcome.reason = reason.full;
            if (!reason.recipe.empty() &&
                std::find(run.recipes.begin(), run.recipes.end(), reason.recipe) == run.recipes.end()) {
                run.recipes.push_back(reason.recipe);
            }
        }
    }
}

// Runs the plug-in on the session. Without a temporary folder the key would be downloaded into
// "/": the check gets a private one of its own, removed afterwards, and the session's own value is
// put back for the output. The explanations read the key before that folder goes.
host::CheckRun RunCheck(const host::Plugin& plugin, host::Session& session) {
    std::optional<host::TemporaryFolder> temporary;
    const auto given = session.Environment().find("TEMP_FOLDER");
    const bool tempFolderGiven = given != session.Environment().end();
    if (!tempFolderGiven || given->second.empty()) {
        try {
            temporary.emplace("signing-host-");
        } catch (const std::exception& error) {
            throw CommandError(error.what());
        }
        session.Environment()["TEMP_FOLDER"] = temporary->Path();
    }
    host::CheckRun run;
    try {
        run.result = plugin.ValidatePackageList(&session);
    } catch (const std::exception& error) {
        throw CommandError(std::string("the check ended with an exception: ") + error.what());
    } catch (...) {
        throw CommandError("the check ended with an exception");
    }
    run.outcomes = host::ReadPackageOutcomes(session);
    ExplainOutcomes(session, run);
    run.summary = host::Summarize(run.outcomes);
    if (temporary) {
        temporary->Remove();
        if (tempFolderGiven) {
            session.Environment()["TEMP_FOLDER"] = "";
        } else {
            session.Environment().erase("TEMP_FOLDER");
        }
    }
    return run;
}

int Check(const host::CommandLine& line) {
    std::unique_ptr<host::Session> session;
    try {
        session = host::LoadSessionFile(line.operands.front());
    } catch (const host::SessionFileError& error) {
        throw CommandError(error.what());
    }
    const host::Plugin plugin = Load(line.plugin);
    if (!line.json) session->EchoLogTo(stdout);
    host::CheckRun run = RunCheck(plugin, *session);
    run.log = session->Log();
    run.environment = session->Environment();
    // The plug-in's result stays what it was; --strict only makes the command's status stricter,
    // and says so.
    if (line.strict) run.strictFailure = host::StrictFailure(run.summary);
    if (line.json) {
        PrintJson(host::CheckJson(run));
    } else {
        std::fputs(host::CheckText(run).c_str(), stdout);
    }
    return run.ExitStatus();
}

// --policy, else SIGNING_POLICY as a session would name it, else the legacy policy.
const VerifyPolicy& ChosenPolicy(const host::CommandLine& line) {
    if (!line.policy.empty()) return PolicyNamed(line.policy);
    const char* variable = std::getenv("SIGNING_POLICY");
    if (variable == nullptr || *variable == '\0') return VerifyPolicy::Legacy();
    const VerifyPolicy* named = VerifyPolicy::Named(variable);
    if (named == nullptr) {
        throw CommandError("unknown policy '" + std::string(variable) + "' in SIGNING_POLICY (legacy, modern or strict)");
    }
    return *named;
}

// The packages to verify: the operands, each "-" replaced by the paths on standard input, one a line.
std::vector<std::string> PackagePaths(const std::vector<std::string>& operands) {
    std::vector<std::string> paths;
    for (const std::string& operand : operands) {
        if (operand != "-") {
            paths.push_back(operand);
            continue;
        }
        for (std::string path; std::getline(std::cin, path);) {
            if (!path.empty()) paths.push_back(path);
        }
    }
    if (paths.empty()) throw CommandError("no package paths on standard input");
    return paths;
}

// Why the key file cannot serve any package, or empty when it can: a run then stops before the
// first package, as one line says. A key file that only the legacy reading refuses while the
// modern policy can use it is left to each package's reason, which says so and how to mend it.
// Worded as the first package's explanation words it, with its mend (which names that package's
// signer), when that explanation is about the key file alone.
std::string KeyRefusal(const std::string& path, const VerifyPolicy& policy, const std::string& firstPackage) {
    const KeyInspection key(path);
    const bool legacyReading = policy._Pgp._KeyFileReading._LastSignatureNamesKey;
    if (key._FileProblem.empty() && key.ContentMistake().empty() &&
        ((legacyReading && key._LegacyKeyID) || !key.CandidateKeyIDs().empty())) {
        return {};
    }
    const std::string subject = "the key file " + path;
    const std::string explained = VerdictExplanation(firstPackage, path, 5, policy)._Reason;
    const std::string keyAlone = "the key file ";
    if (explained.rfind(keyAlone, 0) == 0) return subject + " " + explained.substr(keyAlone.size());
    if (!key._FileProblem.empty()) return FileProblemClause(subject, key._FileProblem);
    if (!key.ContentMistake().empty()) return subject + " is " + key.ContentMistake();
    std::string why = legacyReading ? key._LegacyProblem : key._KeyringProblem;
    if (why.empty() && key._Keyring) {
        std::vector<std::string> reasons;
        for (const PgpKeyringEntry& entry : key._Keyring->Entries()) {
            if (!entry._Reason.empty() && std::find(reasons.begin(), reasons.end(), entry._Reason) == reasons.end()) {
                reasons.push_back(entry._Reason);
            }
        }
        for (const std::string& reason : reasons) why += (why.empty() ? "" : "; ") + reason;
    }
    return subject + " holds no key that the " + std::string(policy._Name) + " policy can use" +
           (why.empty() ? std::string() : ": " + why);
}

// A line on standard error that counts the packages done, once a run has lasted a second, when
// standard error is a terminal; cleared before each result line and at the end.
class Progress {
public:
    explicit Progress(std::size_t total) : _Total(total), _Terminal(isatty(STDERR_FILENO) == 1) {}
    ~Progress() { Clear(); }

    // Redrawn at most ten times a second.
    void Step() {
        ++_Done;
        if (!_Terminal || _Done == _Total) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - _Start < std::chrono::seconds(1) || (_Shown && now - _Drawn < std::chrono::milliseconds(100))) return;
        std::fprintf(stderr, "\r\033[Ksigning-host: %zu of %zu packages verified", _Done, _Total);
        _Shown = true;
        _Drawn = now;
    }

    void Clear() {
        if (!_Shown) return;
        std::fflush(stdout);
        std::fputs("\r\033[K", stderr);
        _Shown = false;
    }

private:
    std::size_t _Total;
    std::size_t _Done = 0;
    bool _Terminal;
    bool _Shown = false;
    std::chrono::steady_clock::time_point _Start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point _Drawn;
};

// What one call of rpm_verify (or rpm_verify_policy) answered.
using Verdict = PluginAnswer;

Verdict VerifyPackage(const host::Plugin& plugin, const std::string& package, const std::string& key,
                      const VerifyPolicy& policy) {
    return TakeAnswer(policy._IsDefault ? plugin.Verify(package.c_str(), key.c_str())
                                        : plugin.VerifyWithPolicy(package.c_str(), key.c_str(), policy._Code),
                      "");
}

// The packages at a time for verify: --jobs, else the online processors up to 8.
std::size_t VerifyJobs(const host::CommandLine& line) {
    if (line.jobs > 0) return line.jobs;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : std::min<std::size_t>(static_cast<std::size_t>(online), 8);
}

// Verifies the packages on jobs workers and hands each verdict to take in the order given.
// Posting runs a few packages per worker ahead of taking, so that a long list is not held in
// memory all at once. A package that WouldBlock is not verified: take gets no verdict for it.
void VerifyInOrder(const std::vector<std::string>& packages, std::size_t jobs,
                   const std::function<Verdict(const std::string&)>& verify,
                   const std::function<void(const std::string&, const std::optional<Verdict>&)>& take) {
    struct Pending {
        bool blocks;
        std::future<Verdict> verdict;
    };
    // Declared after what its jobs use, so that it stops them before those go.
    std::optional<WorkerPool> pool;
    if (jobs > 1) pool.emplace(jobs);
    const bool onPool = pool && pool->Size() > 0;
    const std::size_t ahead = onPool ? 4 * pool->Size() : 1;
    std::deque<Pending> pending;
    std::size_t probed = 0;
    for (const std::string& package : packages) {
        while (probed < packages.size() && pending.size() < ahead) {
            const std::string& next = packages[probed++];
            Pending entry{WouldBlock(next), {}};
            if (onPool && !entry.blocks) entry.verdict = pool->Post([&verify, &next] { return verify(next); });
            pending.push_back(std::move(entry));
        }
        Pending entry = std::move(pending.front());
        pending.pop_front();
        if (entry.blocks) {
            take(package, std::nullopt);
        } else {
            take(package, entry.verdict.valid() ? entry.verdict.get() : verify(package));
        }
    }
}

int Verify(const host::CommandLine& line) {
    const VerifyPolicy& policy = ChosenPolicy(line);
    const std::vector<std::string> packages = PackagePaths(line.operands);
    const std::string refusal = KeyRefusal(line.key, policy, packages.front());
    if (!refusal.empty()) throw CommandError(refusal);
    const host::Plugin plugin = Load(line.plugin);
    if (!policy._IsDefault && !plugin.HasPolicies()) throw CommandError("the plug-in offers no policy but the legacy one");

    host::VerifyReport report(std::string(policy._Name), line.key, {line.json, line.quiet, line.verbose}, stdout);
    Progress progress(packages.size());
    const auto verify = [&](const std::string& package) { return VerifyPackage(plugin, package, line.key, policy); };
    const auto take = [&](const std::string& package, const std::optional<Verdict>& verdict) {
        host::VerifyResult result =
            verdict ? host::ExplainedResult(package, verdict->status, verdict->message,
                                            VerdictExplanation(package, line.key, verdict->status, policy), policy)
                    : host::NotVerifiedResult(package, "the package file is a FIFO or a device, not a regular file: "
                                                       "not verified, as reading it could wait forever");
        // A line that goes to the terminal takes the progress line's place; the next step redraws it.
        if (report.Shows(result)) progress.Clear();
        report.Add(std::move(result));
        progress.Step();
    };
    VerifyInOrder(packages, std::min(VerifyJobs(line), packages.size()), verify, take);
    progress.Clear();
    report.Finish();
    return report.ExitStatus();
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

// This program's version, whether it verifies post-quantum signatures, the plug-in that it loads
// by default with its version, and OpenSSL's.
int Version() {
    std::printf("signing-host %s\n", SIGNING_HOST_VERSION);
    std::printf("post-quantum signatures (ML-DSA, SLH-DSA): %s\n",
                VerificationLibrary::VerifiesPostQuantum() ? "verified" : "not verified (this OpenSSL has neither)");
    try {
        const std::string path = host::Plugin::DefaultPath();
        const host::Plugin plugin(path);
        // The plug-in exports no version of its own: the default one is of this build.
        const std::string version = plugin.Version().empty() ? SIGNING_HOST_VERSION : plugin.Version();
        std::printf("plug-in: %s (signing %s)\n", path.c_str(), version.c_str());
    } catch (const host::PluginError& error) {
        std::printf("plug-in: none (%s)\n", error.what());
    }
    std::printf("%s\n", OpenSSL_version(OPENSSL_VERSION));
    return 0;
}

int Run(const host::CommandLine& line) {
    if (line.command == "version") return Version();
    if (line.command == "help") {
        std::fputs(host::UsageText(line.helpTopic).c_str(), stdout);
        return 0;
    }
    if (line.command == "check") return Check(line);
    if (line.command == "verify") return Verify(line);
    return Inspect(line);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    host::CommandLine line;
    try {
        line = host::ParseCommandLine(arguments);
    } catch (const host::UsageError& error) {
        const std::string command = arguments.empty() ? std::string() : arguments.front();
        return Refuse(error.what(), host::AsksForJson(arguments), command);
    }
    int status;
    try {
        status = Run(line);
    } catch (const CommandError& error) {
        status = Refuse(error.what(), line.json);
    }
    std::fflush(stdout);
    return status;
}
