// The key of a check is read once, when it is accepted: what happens to the key file during the
// check (overwritten in place, replaced, another session downloading into the same folder) changes
// no verdict. A downloaded key is readable by all and writable by its owner alone whatever the
// umask, and a session without TEMP_FOLDER downloads into a private folder of its own. The hosts
// that take the download tool's exit status away (SIGCHLD ignored, SA_NOCLDWAIT) still get their
// key, and a low descriptor limit changes no verdict of the pool.

#include "PluginHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::KeyService;
using harness::RunCheck;
using harness::ToolPath;
using nlohmann::json;
using Lines = std::vector<std::string>;

const std::string kKey = "gpg1-key.asc";          // signed signed-v3.rpm
const std::string kOtherKey = "other-key.asc";    // signed signed-v3-other.rpm
const std::string kSigned = "signed-v3.rpm";
const std::string kSignedOther = "signed-v3-other.rpm";
const std::string kVerdictPrefix = "_signing_validate_file: signing validation result ";

// Calls on_line with every log line of the session as it arrives, on the host's thread, between
// the plug-in's own steps: a host's log callback that does something else meanwhile.
class LogHook {
public:
    LogHook(host::Session& session, std::function<void(const std::string&)> on_line)
        : session_(session), on_line_(std::move(on_line)) {
        stream_ = fopencookie(this, "w", {nullptr, &LogHook::Write, nullptr, nullptr});
        session_.EchoLogTo(stream_);
    }
    ~LogHook() {
        session_.EchoLogTo(nullptr);
        if (stream_ != nullptr) std::fclose(stream_);
    }
    LogHook(const LogHook&) = delete;
    LogHook& operator=(const LogHook&) = delete;

private:
    static ssize_t Write(void* cookie, const char* data, std::size_t size) {
        auto* hook = static_cast<LogHook*>(cookie);
        hook->pending_.append(data, size);
        for (std::size_t end; (end = hook->pending_.find('\n')) != std::string::npos;) {
            const std::string line = hook->pending_.substr(0, end);
            hook->pending_.erase(0, end + 1);
            hook->on_line_(line);
        }
        return static_cast<ssize_t>(size);
    }

    host::Session& session_;
    std::function<void(const std::string&)> on_line_;
    std::string pending_;
    std::FILE* stream_ = nullptr;
};

// The status of every verdict line, in log order.
std::vector<int> Verdicts(const Lines& log) {
    std::vector<int> statuses;
    for (const std::string& line : log) {
        if (line.rfind(kVerdictPrefix, 0) == 0) statuses.push_back(std::stoi(line.substr(kVerdictPrefix.size())));
    }
    return statuses;
}

std::vector<int> Verdicts(const std::string& output) {
    Lines lines;
    std::stringstream text(output);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return Verdicts(lines);
}

// Packages signed by the key and by the other key in turn; more than the pool's window of
// sixteen, so that packages are still to be handed out when the first verdict is logged.
constexpr int kPackages = 40;

void AddPackages(host::Session& session) {
    const std::size_t product = session.AddProduct();
    for (int i = 0; i < kPackages; ++i) {
        session.AddComponent(product, {"p" + std::to_string(i), SIGNING_FIXTURES, i % 2 == 0 ? kSigned : kSignedOther, {}});
    }
}

// Status 0 for the packages of the key, 2 for the other key's: what the check must answer.
std::vector<int> VerdictsOfTheKey(int packages = kPackages) {
    std::vector<int> statuses;
    for (int i = 0; i < packages; ++i) statuses.push_back(i % 2 == 0 ? 0 : 2);
    return statuses;
}

// Runs restore when the scope ends, on every way out.
std::unique_ptr<void, std::function<void(void*)>> AtScopeEnd(std::function<void()> restore) {
    static int token;
    return {&token, [restore = std::move(restore)](void*) { restore(); }};
}

// A session that downloads the key from service into temp_folder and checks one signed package.
void DownloadOnePackage(host::Session& session, const KeyService& service, const std::string& temp_folder) {
    session.Environment()["TEMP_FOLDER"] = temp_folder;
    session.Environment()["signing_url"] = service.Url("/key");
    session.AddComponent(session.AddProduct(), {"good", SIGNING_FIXTURES, kSigned, {}});
}

// The key file is changed to the other key after the check accepted it, from the host's log
// callback as the first verdict is logged: rewritten in place, or replaced by a rename. The user's
// key and a key downloaded with wget and with curl, under both policies.
TEST(SessionKeyTest, KeyFileChangedDuringTheCheckChangesNoVerdict) {
    enum class Source { User, Wget, Curl };
    enum class Change { InPlace, Renamed };
    const std::string key = ReadText(FixturePath(kKey));
    const std::string other_key = ReadText(FixturePath(kOtherKey));
    for (const char* policy : {"legacy", "modern"}) {
        for (Source source : {Source::User, Source::Wget, Source::Curl}) {
            for (Change change : {Change::InPlace, Change::Renamed}) {
                const std::string what = std::string(policy) + " source " + std::to_string(static_cast<int>(source)) +
                    " change " + std::to_string(static_cast<int>(change));
                TempDir work;
                ToolPath tools({"which", source == Source::Curl ? "curl" : "wget"});
                KeyService service({{200, key}});
                host::Session session;
                session.Environment()["SIGNING_POLICY"] = policy;
                std::string key_path;
                if (source == Source::User) {
                    key_path = work.Write("key.asc", key);
                    session.Environment()["signature"] = key_path;
                } else {
                    key_path = work.Path() + "/PUBLIC_KEY.PUB";
                    session.Environment()["TEMP_FOLDER"] = work.Path();
                    session.Environment()["signing_url"] = service.Url("/key");
                }
                AddPackages(session);
                bool changed = false;
                LogHook hook(session, [&](const std::string& line) {
                    if (changed || line.rfind(kVerdictPrefix, 0) != 0) return;
                    changed = true;
                    if (change == Change::InPlace) {
                        WriteText(key_path, other_key);
                    } else {
                        const std::string replacement = work.Write("replacement", other_key);
                        std::filesystem::rename(replacement, key_path);
                    }
                });

                harness::CheckRun run = RunCheck(session);

                EXPECT_TRUE(changed) << what;
                EXPECT_EQ(ReadText(key_path), other_key) << what;
                EXPECT_EQ(Verdicts(run.log), VerdictsOfTheKey()) << what;
                EXPECT_EQ(run.result, 1) << what;
            }
        }
    }
}

// Two checks download into the same TEMP_FOLDER at the same time: while the first logs its
// verdicts, a second installer (signing-host) downloads another key to the same path and checks
// its own packages. Each check judges by the key it downloaded itself.
TEST(SessionKeyTest, TwoSessionsInOneFolderEachUseTheirOwnKey) {
    for (const char* tool : {"wget", "curl"}) {
        ToolPath tools({"which", tool});
        KeyService first_service({{200, ReadText(FixturePath(kKey))}});
        KeyService second_service({{200, ReadText(FixturePath(kOtherKey))}});
        TempDir shared, files;
        host::Session first;
        first.Environment()["TEMP_FOLDER"] = shared.Path();
        first.Environment()["signing_url"] = first_service.Url("/key");
        AddPackages(first);

        json components = json::array();
        for (int i = 0; i < 6; ++i) {
            components.push_back({{"name", "q" + std::to_string(i)}, {"package_dir", SIGNING_FIXTURES},
                {"package_file", i % 2 == 0 ? kSignedOther : kSigned}});
        }
        const json second = {{"environment", {{"TEMP_FOLDER", shared.Path()}, {"signing_url", second_service.Url("/key")}}},
            {"products", {{{"components", components}}}}};
        const std::string second_file = files.Write("second.json", second.dump());
        harness::ProgramRun second_run{-2, "", ""};
        LogHook hook(first, [&](const std::string& line) {
            if (second_run.exitStatus == -2 && line.rfind(kVerdictPrefix, 0) == 0) {
                second_run = harness::RunProgram({SIGNING_HOST, "check", second_file});
            }
        });

        harness::CheckRun first_run = RunCheck(first);

        EXPECT_EQ(first_run.result, 1) << tool;
        EXPECT_EQ(Verdicts(first_run.log), VerdictsOfTheKey()) << tool;
        EXPECT_EQ(second_run.exitStatus, 1) << tool << second_run.err;
        EXPECT_EQ(Verdicts(second_run.out), VerdictsOfTheKey(6)) << tool << second_run.out;
        EXPECT_EQ(first_service.Requests().size(), 1u) << tool;
        EXPECT_EQ(second_service.Requests().size(), 1u) << tool;
    }
}

// Under umask 0 the tools make files that everyone may write: the key file is made 0644 before it
// is placed, so no other user can rewrite it, in a shared folder or anywhere.
TEST(SessionKeyTest, DownloadedKeyIsWritableByItsOwnerAloneWhateverTheUmask) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        for (const char* tool : {"wget", "curl"}) {
            ToolPath tools({"which", tool});
            KeyService service({{200, ReadText(FixturePath(kKey))}});
            TempDir temp;
            host::Session session;
            DownloadOnePackage(session, service, temp.Path());
            harness::CheckRun run{-1, {}};
            {
                const mode_t saved = umask(mask);
                const auto restore = AtScopeEnd([saved] { umask(saved); });
                run = RunCheck(session);
            }
            struct stat status;
            ASSERT_EQ(stat((temp.Path() + "/PUBLIC_KEY.PUB").c_str(), &status), 0) << tool;
            EXPECT_EQ(status.st_mode & 07777, 0644u) << tool << " umask " << mask;
            EXPECT_EQ(run.result, 0) << tool;
        }
    }
}

// Sets an environment variable (null: unsets it) until the end of the scope.
std::unique_ptr<void, std::function<void(void*)>> SetEnvironment(const char* name, const char* value) {
    const char* old = std::getenv(name);
    std::optional<std::string> saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
    return AtScopeEnd([name = std::string(name), saved] {
        if (saved) {
            setenv(name.c_str(), saved->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    });
}

// A session that names no TEMP_FOLDER, in a host that supplies none: the key is downloaded into a
// folder of the system's temporary folder ($TMPDIR, else /tmp) that only this user can enter, the
// log names it, and it is gone when the check ends. Nothing is written at /PUBLIC_KEY.PUB.
TEST(SessionKeyTest, NoTempFolderDownloadsIntoAPrivateFolder) {
    const bool root_key_existed = PathExists("/PUBLIC_KEY.PUB");
    TempDir system_temp;
    struct Case {
        const char* tool;
        const char* tmpdir;  // null: unset
        std::string parent;
    };
    const Case cases[] = {
        {"wget", system_temp.Path().c_str(), system_temp.Path()},
        {"curl", system_temp.Path().c_str(), system_temp.Path()},
        {"wget", "", "/tmp"},
        {"wget", nullptr, "/tmp"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.tool) + " TMPDIR " + (c.tmpdir != nullptr ? c.tmpdir : "<unset>");
        ToolPath tools({"which", c.tool});
        KeyService service({{200, ReadText(FixturePath(kKey))}});
        const auto tmpdir = SetEnvironment("TMPDIR", c.tmpdir);
        host::Session session;
        session.Environment()["signing_url"] = service.Url("/key");
        session.AddComponent(session.AddProduct(), {"good", SIGNING_FIXTURES, kSigned, {}});
        const std::string obtained = "signing_get_public_key: public key obtained successfully [";
        std::string key_path;
        mode_t folder_mode = 0;
        LogHook hook(session, [&](const std::string& line) {
            if (line.rfind(obtained, 0) != 0) return;
            key_path = line.substr(obtained.size(), line.size() - obtained.size() - 1);
            struct stat status;
            if (stat(std::filesystem::path(key_path).parent_path().c_str(), &status) == 0) folder_mode = status.st_mode;
        });

        harness::CheckRun run = RunCheck(session);

        EXPECT_EQ(run.result, 0) << what;
        const std::filesystem::path folder = std::filesystem::path(key_path).parent_path();
        EXPECT_EQ(folder.parent_path().string(), c.parent) << what << ": " << key_path;
        EXPECT_EQ(folder.filename().string().rfind("signing-key-", 0), 0u) << what << ": " << key_path;
        EXPECT_EQ(std::filesystem::path(key_path).filename(), "PUBLIC_KEY.PUB") << what;
        EXPECT_TRUE(S_ISDIR(folder_mode)) << what;
        EXPECT_EQ(folder_mode & 07777, 0700u) << what;
        EXPECT_FALSE(PathExists(folder.string())) << what << ": the private folder stays";
        for (const std::string& line : run.log) {
            if (line.find("PUBLIC_KEY.PUB") != std::string::npos) {
                EXPECT_NE(line.find(folder.string() + "/PUBLIC_KEY.PUB"), std::string::npos) << what << ": " << line;
            }
        }
        EXPECT_EQ(PathExists("/PUBLIC_KEY.PUB"), root_key_existed) << what;
    }
    EXPECT_TRUE(std::filesystem::is_empty(system_temp.Path()));
}

// No private folder can be made: nothing is downloaded, and the check says why in each pass.
TEST(SessionKeyTest, PrivateFolderThatCannotBeMadeGivesNoKey) {
    TempDir system_temp;
    const std::string missing = system_temp.Path() + "/missing";
    ToolPath tools({"which", "wget"});
    KeyService service({{200, ReadText(FixturePath(kKey))}});
    host::Session session;
    session.Environment()["signing_url"] = service.Url("/key");
    harness::CheckRun run{-1, {}};
    {
        const auto tmpdir = SetEnvironment("TMPDIR", missing.c_str());
        run = RunCheck(session);
    }
    const std::string no_folder =
        "signing_get_public_key: no private folder for the download can be made - No such file or directory";
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), no_folder), 2);
    EXPECT_EQ(run.log[run.log.size() - 2], "signing_validate_package_list: unable to obtain public key location");
    EXPECT_TRUE(service.Requests().empty());
}

const std::string kDownloadedPresent =
    "_signing_call_webservice: web service call status is not available (the host reaps child processes), judged by "
    "the downloaded file: present";
const std::string kDownloadedMissing =
    "_signing_call_webservice: web service call status is not available (the host reaps child processes), judged by "
    "the downloaded file: missing or empty";
const std::string kProbePresent =
    "_signing_get_command: command check status is not available (the host reaps child processes), judged by its "
    "output: present";
const std::string kProbeAbsent =
    "_signing_get_command: command check status is not available (the host reaps child processes), judged by its "
    "output: absent";

std::size_t Count(const Lines& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

Lines LinesOf(const std::string& output) {
    Lines lines;
    std::stringstream text(output);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// A real installer that ignores SIGCHLD (signing-host started so), whose children vanish without
// a status: the probes and the downloads are judged by what they left, the key is obtained and the
// packages verify. When the service has no key, every attempt is judged a failure.
TEST(SessionKeyHostSignals, HostThatIgnoresSigchldStillGetsTheKey) {
    struct Case {
        const char* tool;
        int service_status;
    };
    for (const Case& c : {Case{"wget", 200}, Case{"curl", 200}, Case{"wget", 404}}) {
        const std::string what = std::string(c.tool) + " " + std::to_string(c.service_status);
        ToolPath tools({"which", c.tool});
        KeyService service({{c.service_status, c.service_status == 200 ? ReadText(FixturePath(kKey)) : ""}});
        TempDir files;
        const json session = {{"environment", {{"signing_url", service.Url("/key")}}},
            {"products", {{{"components", {{{"name", "good"}, {"package_dir", SIGNING_FIXTURES}, {"package_file", kSigned}}}}}}}};
        const std::string session_file = files.Write("session.json", session.dump());

        harness::ProgramRun run = harness::RunProgram({"/usr/bin/env", "--ignore-signal=CHLD", SIGNING_HOST, "check", session_file});

        const Lines log = LinesOf(run.out);
        if (c.service_status == 200) {
            EXPECT_EQ(run.exitStatus, 0) << what << run.out << run.err;
            EXPECT_EQ(Count(log, kDownloadedPresent), 1u) << what << run.out;
            EXPECT_EQ(Verdicts(log), std::vector<int>{0}) << what << run.out;
        } else {
            EXPECT_EQ(run.exitStatus, 1) << what << run.out << run.err;
            EXPECT_EQ(Count(log, kDownloadedMissing), 6u) << what << run.out;
            EXPECT_NE(std::find(log.begin(), log.end(), "signing_validate_package_list: unable to obtain public key location"),
                log.end())
                << what << run.out;
        }
        // wget is found at once; curl after wget was found absent.
        const std::size_t probes = c.service_status == 200 ? 1 : 2;
        EXPECT_EQ(Count(log, kProbePresent), probes) << what << run.out;
        EXPECT_EQ(Count(log, kProbeAbsent), std::string(c.tool) == "curl" ? 1u : 0u) << what << run.out;
    }
}

// The same in this process with SA_NOCLDWAIT: children leave no status to wait for.
TEST(SessionKeyHostSignals, HostWithNoChildWaitStillGetsTheKey) {
    ToolPath tools({"which", "wget"});
    KeyService service({{200, ReadText(FixturePath(kKey))}});
    TempDir temp;
    host::Session session;
    DownloadOnePackage(session, service, temp.Path());
    struct sigaction no_child_wait {};
    no_child_wait.sa_handler = SIG_DFL;
    no_child_wait.sa_flags = SA_NOCLDWAIT;
    sigemptyset(&no_child_wait.sa_mask);
    harness::CheckRun run{-1, {}};
    {
        struct sigaction saved {};
        sigaction(SIGCHLD, &no_child_wait, &saved);
        const auto restore = AtScopeEnd([saved] { sigaction(SIGCHLD, &saved, nullptr); });
        run = RunCheck(session);
    }
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(Count(run.log, kProbePresent), 1u);
    EXPECT_EQ(Count(run.log, kDownloadedPresent), 1u);
    EXPECT_EQ(Verdicts(run.log), std::vector<int>{0});
}

// Under a low RLIMIT_NOFILE (set in the signing-host that the test starts, so the test runner keeps
// its own) a pool of 8 gives the verdicts that one package at a time gives: the lowest limit at
// which the check in turn verifies every package is found first; a worker that then runs out of
// descriptors has its package checked again on the calling thread.
TEST(SessionKeyHostSignals, LowDescriptorLimitChangesNoVerdictOfThePool) {
#ifdef __SANITIZE_ADDRESS__
    // Its runtime opens a pipe for each of its own memory checks (UBSan's vptr check among them):
    // under a limit this low those fail and stop signing-host, whatever the plug-in does.
    GTEST_SKIP() << "the AddressSanitizer runtime needs descriptors that the limit takes away";
#endif
    constexpr int kLimitPackages = 24;
    TempDir files;
    json components = json::array();
    for (int i = 0; i < kLimitPackages; ++i) {
        components.push_back({{"name", "p" + std::to_string(i)}, {"package_dir", SIGNING_FIXTURES},
            {"package_file", i % 2 == 0 ? kSigned : kSignedOther}});
    }
    for (const char* policy : {"legacy", "modern"}) {
        const json session = {{"environment", {{"signature", FixturePath(kKey)}, {"SIGNING_POLICY", policy}}},
            {"products", {{{"components", components}}}}};
        const std::string session_file = files.Write(std::string(policy) + ".json", session.dump());
        // signing-host started with the descriptor limit and the pool size given.
        auto check = [&](int limit, const char* threads) {
            return harness::RunProgram({"/usr/bin/env", std::string("SIGNING_THREADS=") + threads, "/bin/sh", "-c",
                "ulimit -n \"$0\" && exec \"$1\" check \"$2\"", std::to_string(limit), SIGNING_HOST, session_file});
        };
        int limit = 0;
        std::vector<int> in_turn;
        for (int candidate = 3; candidate <= 64 && limit == 0; ++candidate) {
            in_turn = Verdicts(check(candidate, "1").out);
            if (in_turn == VerdictsOfTheKey(kLimitPackages)) limit = candidate;
        }
        ASSERT_NE(limit, 0) << policy << ": no limit up to 64 lets the check in turn verify every package";
        harness::ProgramRun pool = check(limit, "8");
        EXPECT_EQ(Verdicts(pool.out), in_turn) << policy << " limit " << limit << "\n" << pool.out << pool.err;
        EXPECT_EQ(pool.exitStatus, 1) << policy << pool.err;
    }
}

}  // namespace
