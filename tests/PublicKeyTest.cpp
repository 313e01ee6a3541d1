// Key acquisition through the loaded plug-in: the request URL, the tool probes, real wget and curl
// against a key service on 127.0.0.1, the fallback to the local key, failing and misbehaving
// tools, and session texts that must reach the tool as plain arguments.

#include "PluginHarness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::KeyService;
using harness::RunCheck;
using harness::ToolPath;
using harness::ValueOf;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

const std::string kKey = "gpg1-key.asc";
const std::string kSignedBulk = "multichunk-v3.rpm";

const std::string kStarted = "signing_validate_package_list: started";
const std::string kFinished = "signing_validate_package_list: finished";
const std::string kDownload = "signing_get_public_key: public key will be downloaded from Orvex";
const std::string kNoKey = "signing_validate_package_list: unable to obtain public key location";

std::string Request(const std::string& url) { return "signing_get_public_key: request value [" + url + "]"; }
std::string CommandValue(const std::string& text) { return "signing_get_public_key: command value [" + text + "]"; }
std::string Obtained(const std::string& path) { return "signing_get_public_key: public key obtained successfully [" + path + "]"; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string WgetCommand(const std::string& url, const std::string& output) {
    return "LD_LIBRARY_PATH= wget '--timeout=3' '--tries=3' '--quiet' " + Quoted(url) + " '-O' " + Quoted(output) +
        " >/dev/null 2>/dev/null";
}

std::string CurlCommand(const std::string& url, const std::string& output) {
    return "LD_LIBRARY_PATH= curl '--max-time' '3' '--retry' '3' '--location' '--silent' " + Quoted(url) + " '-o' " +
        Quoted(output) + " >/dev/null 2>/dev/null";
}

// The two log lines of download attempt n (1 to 3).
Lines Attempt(const std::string& command, int n) {
    static const char* const wget[] = {"--secure-protocol=SSLv3", "--secure-protocol=SSLv2", "--secure-protocol=TLSv1"};
    static const char* const curl[] = {"--sslv3", "--sslv2", "--tlsv1"};
    std::string option = command.find("wget") != std::string::npos ? wget[n - 1]
        : command.find("curl") != std::string::npos                 ? curl[n - 1]
                                                                    : "";
    return {"signing_get_public_key: secure command   [" + command + " " + option + "]",
        "signing_get_public_key: secure protocols [" + option + "]"};
}

void Append(Lines& lines, const Lines& more) { lines.insert(lines.end(), more.begin(), more.end()); }

// Three attempts of one command, each followed by the same failure line.
// Each attempt's failure may take more than one line: what the tool's status says, then what it means.
Lines ThreeFailures(const std::string& command, const Lines& failure) {
    Lines lines;
    for (int n = 1; n <= 3; ++n) {
        Append(lines, Attempt(command, n));
        Append(lines, failure);
    }
    return lines;
}

std::string Verified(const std::string& path) {
    return "_signing_validate_file: signing validation result 0 (0 is success) for " + path + " package [" + path +
        " is signed.]";
}

void ExpectDownloadRow(const host::Session& session) {
    EXPECT_EQ(ValueOf(session, "SIGNIFICANCE"), ";0");
    EXPECT_EQ(ValueOf(session, "SHORT_DESC"), ";SIGNING_prereq_war_signing_check_download_short_desc");
    EXPECT_EQ(ValueOf(session, "FULL_DESC"), ";SIGNING_prereq_war_signing_check_download_full_desc");
}

// The service address and the first non-empty update identifier of the records, in order.
TEST(PublicKeyTest, RequestUrlComesFromTheSessionAndTheFirstUpdateIdentifier) {
    struct Case {
        const char* what;
        host::Values environment;
        std::vector<std::pair<host::Values, std::vector<host::Values>>> products;  // product, its components
        std::string request;
    };
    const host::Values ids = {{"phonehome", "ids"}};
    const host::Values empty_id = {{"phonehome", "empty"}};
    const host::Values other = {{"phonehome", "other"}};
    const host::Values unknown = {{"phonehome", "no-such-map"}};
    const Case cases[] = {
        {"own address first", {{"signing_url", "http://own"}, {"SIGNING_DEFAULT_URL", "http://default"}}, {}, "http://own?id="},
        {"default address", {{"signing_url", ""}, {"SIGNING_DEFAULT_URL", "http://default"}}, {}, "http://default?id="},
        {"no address", {}, {}, "?id="},
        {"no phonehome maps", {}, {{{}, {{}, unknown}}, {unknown, {}}}, "?id="},
        {"only empty identifiers", {}, {{empty_id, {empty_id}}}, "?id="},
        {"second component of the first product", {},
            {{empty_id, {unknown, other, ids}}, {ids, {}}}, "?id=OTHER-7"},
        {"product before its components", {}, {{ids, {other}}}, "?id=UPD-1"},
        {"later product", {}, {{{}, {{}}}, {{}, {empty_id, ids}}}, "?id=UPD-1"},
    };
    ToolPath neither({"which"});
    for (const Case& c : cases) {
        host::Session session;
        session.Environment() = c.environment;
        session.SetMap("ids", {{"VornUpdateId", "UPD-1"}});
        session.SetMap("other", {{"VornUpdateId", "OTHER-7"}});
        session.SetMap("empty", {{"VornUpdateId", ""}});
        for (const auto& [product, components] : c.products) {
            std::size_t position = session.AddProduct(product);
            for (const host::Values& component : components) session.AddComponent(position, {"c", "/", "x", component});
        }
        harness::CheckRun run = RunCheck(session);
        ASSERT_GE(run.log.size(), 3u) << c.what;
        EXPECT_EQ(run.log[2], Request(c.request)) << c.what;
    }
}

// No tool: nothing is attempted, the local key is stored under "signature" (empty here) and a
// second whole acquisition fails too.
TEST(PublicKeyTest, NeitherToolNorLocalKeyReportsTheDownloadRow) {
    ToolPath neither({"which"});
    host::Session session;
    session.AddComponent(session.AddProduct(), {"good", SIGNING_FIXTURES, kSignedBulk, {}});
    harness::CheckRun run = RunCheck(session);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.log, (Lines{kStarted, kDownload, Request("?id="), kDownload, Request("?id="), kNoKey,
                           "_signing_set_optional_prerequisite_status: ;0"}));
    EXPECT_EQ(ValueOf(session, "signature"), "");
    ExpectDownloadRow(session);
}

TEST(PublicKeyTest, LocalKeyIsExpandedAndUsedWhenNothingIsDownloaded) {
    ToolPath neither({"which"});
    host::Session session;
    session.Environment()["KEYS"] = SIGNING_FIXTURES;
    session.Environment()["SIGNING_LOCAL_PUBLIC_KEY"] = "${KEYS}/" + kKey;
    session.AddComponent(session.AddProduct(), {"good", SIGNING_FIXTURES, kSignedBulk, {}});
    harness::CheckRun run = RunCheck(session);
    std::string key = FixturePath(kKey), package = FixturePath(kSignedBulk);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.log, (Lines{kStarted, kDownload, Request("?id="),
                           "signing_get_public_key: public key specified by user " + key, Verified(package), kFinished}));
    EXPECT_EQ(ValueOf(session, "signature"), key);
    EXPECT_EQ(ValueOf(session, "SIGNIFICANCE"), "<unset>");
}

// A session that downloads into temp_folder, whose one product names the update identifier
// UPD-1 and holds the signed package when with_package is set.
std::unique_ptr<host::Session> DownloadSession(const std::string& temp_folder, bool with_package = true) {
    auto session = std::make_unique<host::Session>();
    session->Environment()["TEMP_FOLDER"] = temp_folder;
    session->SetMap("phone", {{"VornUpdateId", "UPD-1"}});
    std::size_t product = session->AddProduct({{"phonehome", "phone"}});
    if (with_package) session->AddComponent(product, {"good", SIGNING_FIXTURES, kSignedBulk, {}});
    return session;
}

// Real wget and real curl fetch the key; with both present wget is used.
TEST(PublicKeyDownload, ToolsFetchTheKeyFromTheService) {
    struct Case {
        std::vector<std::string> tools;
        bool wget;
    };
    const Case cases[] = {{{"which", "wget"}, true}, {{"which", "curl"}, false}, {{"which", "curl", "wget"}, true}};
    std::string key = ReadText(FixturePath(kKey));
    for (const Case& c : cases) {
        ToolPath tools(c.tools);
        KeyService service({{200, key}});
        TempDir folder;
        std::unique_ptr<host::Session> session = DownloadSession(folder.Path());
        session->Environment()["signing_url"] = service.Url("/key");

        harness::CheckRun run = RunCheck(*session);

        std::string url = service.Url("/key?id=UPD-1"), output = folder.Path() + "/PUBLIC_KEY.PUB";
        std::string command = c.wget ? WgetCommand(url, output) : CurlCommand(url, output);
        Lines expected = {kStarted, kDownload, Request(url), CommandValue(command)};
        Append(expected, Attempt(command, 1));
        Append(expected, {Obtained(output), Verified(FixturePath(kSignedBulk)), kFinished});
        EXPECT_EQ(run.result, 0) << command;
        EXPECT_EQ(run.log, expected);
        EXPECT_EQ(service.Requests(), Lines{"GET /key?id=UPD-1 HTTP/1.1"});
        EXPECT_EQ(ReadText(output), key);
    }
}

// The three attempts fail alike; the second whole acquisition (no local key) fails alike too.
TEST(PublicKeyDownload, ThreeFailedAttemptsThenNoKey) {
    struct Case {
        const char* tool;
        bool refused;  // no service at all, else a service that answers 404
        Lines failure;
    };
    const Case cases[] = {
        {"wget", false, {"_signing_call_webservice: web service call failed with status 2048",
                            "_signing_call_webservice: wget exited with status 8"}},
        {"wget", true, {"_signing_call_webservice: web service call failed with status 1024",
                           "_signing_call_webservice: wget exited with status 4"}},
        {"curl", true, {"_signing_call_webservice: web service call failed with status 1792",
                           "_signing_call_webservice: curl exited with status 7"}},
    };
    TempDir temp;
    std::string output = temp.Path() + "/PUBLIC_KEY.PUB";
    for (const Case& c : cases) {
        ToolPath tools({"which", c.tool});
        KeyService service({{404, "no such key\n"}});
        harness::RefusingPort refusing;
        std::string base = c.refused ? "http://127.0.0.1:" + std::to_string(refusing.Port()) : service.Url("");
        std::unique_ptr<host::Session> session = DownloadSession(temp.Path());
        session->Environment()["SIGNING_DEFAULT_URL"] = base + "/key";

        harness::CheckRun run = RunCheck(*session);

        std::string url = base + "/key?id=UPD-1";
        std::string command = std::string(c.tool) == "wget" ? WgetCommand(url, output) : CurlCommand(url, output);
        Lines once = {kDownload, Request(url), CommandValue(command)};
        Append(once, ThreeFailures(command, c.failure));
        Lines expected = {kStarted};
        Append(expected, once);
        Append(expected, once);
        Append(expected, {kNoKey, "_signing_set_optional_prerequisite_status: ;0"});
        EXPECT_EQ(run.result, 1) << command;
        EXPECT_EQ(run.log, expected);
        EXPECT_EQ(service.Requests().size(), c.refused ? 0u : 6u) << command;
        ExpectDownloadRow(*session);
    }
}

// The first acquisition fails three times; the second, with no local key, downloads the key.
TEST(PublicKeyDownload, SecondAcquisitionDownloadsWhenNoLocalKeyIsSet) {
    ToolPath tools({"which", "wget"});
    KeyService service({{404, ""}, {404, ""}, {404, ""}, {200, ReadText(FixturePath(kKey))}});
    TempDir temp;
    std::string output = temp.Path() + "/PUBLIC_KEY.PUB";
    std::unique_ptr<host::Session> session = DownloadSession(temp.Path());
    session->Environment()["signing_url"] = service.Url("/key");

    harness::CheckRun run = RunCheck(*session);

    std::string url = service.Url("/key?id=UPD-1");
    std::string command = WgetCommand(url, output);
    Lines expected = {kStarted, kDownload, Request(url), CommandValue(command)};
    Append(expected, ThreeFailures(command, {"_signing_call_webservice: web service call failed with status 2048",
                                                "_signing_call_webservice: wget exited with status 8"}));
    Append(expected, {kDownload, Request(url), CommandValue(command)});
    Append(expected, Attempt(command, 1));
    Append(expected, {Obtained(output), Verified(FixturePath(kSignedBulk)), kFinished});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.log, expected);
    EXPECT_EQ(service.Requests().size(), 4u);
    EXPECT_EQ(ValueOf(*session, "signature"), "");
}

// Stand-in tools that misbehave: their exit status alone decides, signals and unstartable tools
// are reported.
TEST(PublicKeyDownload, ToolOutcomesAreLoggedFromTheWaitStatus) {
    struct Case {
        const char* what;
        std::string wget_script;  // empty: no wget at all, though `which` claims one
        std::string which_script;
        Lines attempts;  // lines from the first command value on, for one acquisition
    };
    TempDir temp;
    std::string output = temp.Path() + "/PUBLIC_KEY.PUB";
    std::string url = "?id=UPD-1";
    std::string command = WgetCommand(url, output);
    const std::string signal = "_signing_call_webservice: signing web service call failed by signal 15 - Terminated.\n";
    Lines success = {CommandValue(command)};
    Append(success, Attempt(command, 1));
    success.push_back(Obtained(output));
    Lines killed = {CommandValue(command)};
    Append(killed, ThreeFailures(command, {signal}));
    Lines unstartable = {CommandValue(command)};
    Append(unstartable, ThreeFailures(command, {"_signing_call_webservice: unable to execute command",
                                                   "_signing_call_webservice: wget cannot be started - No such file or directory"}));
    Lines exit_status = {CommandValue(command)};
    Append(exit_status, ThreeFailures(command, {"_signing_call_webservice: web service call failed with status 1024",
                                                   "_signing_call_webservice: wget exited with status 4"}));
    Lines not_a_key = {CommandValue(command)};
    Append(not_a_key, ThreeFailures(command, {"_signing_call_webservice: the downloaded file is no OpenPGP public key, "
                                                 "the attempt failed"}));
    // The output path comes last on the tool's command line.
    const std::string write_last = "for last; do :; done; printf '%s' ";
    const Case cases[] = {
        {"exit 0 without a file", "exit 0", "", success},
        {"exit 0 with an error page", write_last + "'<!DOCTYPE html><html><body>No key</body></html>' > \"$last\"", "",
            not_a_key},
        {"exit 0 with a text", write_last + "'Service unavailable' > \"$last\"", "", not_a_key},
        {"exit 4", "exit 4", "", exit_status},
        {"killed", "kill -TERM $$", "", killed},
        {"no such tool", "", "exit 0", unstartable},
        // The shell that runs the probe forks it: the probe ends that shell.
        {"probe killed", "exit 0", "read parent < /proc/$PPID/comm; [ \"$parent\" = sh ] && kill -TERM $PPID; exit 0",
            {"_signing_get_command: signing command check failed by signal 15 - Terminated.\n"}},
    };
    for (const Case& c : cases) {
        ToolPath tools(c.which_script.empty() ? std::vector<std::string>{"which"} : std::vector<std::string>{});
        if (!c.wget_script.empty()) tools.AddScript("wget", c.wget_script);
        if (!c.which_script.empty()) tools.AddScript("which", c.which_script);
        std::unique_ptr<host::Session> session = DownloadSession(temp.Path(), false);

        harness::CheckRun run = RunCheck(*session);

        Lines expected = {kStarted, kDownload, Request(url)};
        Append(expected, c.attempts);
        if (c.attempts.back() == Obtained(output)) {
            // The tool said success: the missing file is the key check's to refuse.
            Append(expected, {"_signing_is_valid_key: unable to open file", "signing_validate_package_list: public key is not valid",
                                 "_signing_set_optional_prerequisite_status: ;0"});
        } else {
            Append(expected, {kDownload, Request(url)});
            Append(expected, c.attempts);
            Append(expected, {kNoKey, "_signing_set_optional_prerequisite_status: ;0"});
        }
        EXPECT_EQ(run.result, 1) << c.what;
        EXPECT_EQ(run.log, expected) << c.what;
    }
}

// A TEMP_FOLDER in which no download folder can be made: the log names the folder and the reason.
TEST(PublicKeyDownload, TempFolderThatTakesNoDownloadIsNamed) {
    ToolPath tools({"which"});
    tools.AddScript("wget", "exit 0");
    TempDir temp;
    const std::string missing = temp.Path() + "/missing";
    std::unique_ptr<host::Session> session = DownloadSession(missing, false);

    harness::CheckRun run = RunCheck(*session);

    const std::string command = WgetCommand("?id=UPD-1", missing + "/PUBLIC_KEY.PUB");
    Lines once = {kDownload, Request("?id=UPD-1"), CommandValue(command)};
    Append(once, ThreeFailures(command, {"_signing_call_webservice: unable to execute command",
                                            "_signing_call_webservice: no download folder can be made in TEMP_FOLDER [" +
                                                missing + "] - No such file or directory"}));
    Lines expected = {kStarted};
    Append(expected, once);
    Append(expected, once);
    Append(expected, {kNoKey, "_signing_set_optional_prerequisite_status: ;0"});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.log, expected);
}

// The command line is limited to 4095 characters; a longer one is not run at all.
TEST(PublicKeyTest, OverlongCommandIsNotRun) {
    ToolPath tools({"which"});
    tools.AddScript("wget", "exit 0");
    TempDir temp;
    std::string fixed = WgetCommand("?id=", temp.Path() + "/PUBLIC_KEY.PUB");
    for (std::size_t length : {4095u, 4096u}) {
        host::Session session;
        session.Environment()["TEMP_FOLDER"] = temp.Path();
        session.Environment()["signing_url"] = std::string(length - fixed.size(), 'u');
        harness::CheckRun run = RunCheck(session);
        ASSERT_GE(run.log.size(), 4u);
        if (length == 4095) {
            EXPECT_EQ(run.log[3].rfind("signing_get_public_key: command value [", 0), 0u);
            EXPECT_EQ(run.log[3].size(), std::string("signing_get_public_key: command value []").size() + 4095);
        } else {
            EXPECT_EQ(run.log[3], "_signing_get_command: download command of 4096 characters is longer than 4095 and is not run");
            EXPECT_EQ(std::count(run.log.begin(), run.log.end(), run.log[3]), 2);
            for (const std::string& line : run.log) EXPECT_EQ(line.find("secure command"), std::string::npos);
        }
    }
}

// Texts of the session reach the tool as plain arguments: nothing in them runs, and the logged
// command line, run by a shell, passes the very same arguments. The tool runs with an empty
// LD_LIBRARY_PATH and with its output going nowhere.
TEST(PublicKeyTest, SessionTextsRunNothing) {
    TempDir work;
    const std::string marker = work.Path() + "/ran";
    const std::vector<std::string> hostile = {
        ";touch " + marker + ";",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "'; touch " + marker + "; echo '",
        "\"$(touch " + marker + ")\"",
        "a b\\ c|touch " + marker + "&",
    };
    const std::string record = work.Path() + "/arguments";
    ToolPath tools({"which", "touch", "readlink"});
    tools.AddScript("wget",
        "out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
        "{ printf 'LD_LIBRARY_PATH=[%s] %s\\nstdout %s\\nstderr %s\\n' \"$LD_LIBRARY_PATH\" \"${LD_LIBRARY_PATH+set}\" \"$out\" \"$err\"\n"
        "  for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; } > '" + record + "'");
    const char* saved_library_path = std::getenv("LD_LIBRARY_PATH");
    const std::string restore = saved_library_path != nullptr ? saved_library_path : "";
    setenv("LD_LIBRARY_PATH", "/nonexistent-libraries", 1);
    for (const std::string& text : hostile) {
        host::Session session;
        const std::string temp_folder = work.Path() + "/" + text;
        std::filesystem::create_directories(temp_folder);
        session.Environment()["signing_url"] = "http://service/" + text;
        session.Environment()["TEMP_FOLDER"] = temp_folder;
        session.SetMap("phone", {{"VornUpdateId", text}});
        session.AddProduct({{"phonehome", "phone"}});
        harness::CheckRun run = RunCheck(session);

        std::string url = "http://service/" + text + "?id=" + text;
        std::string output = temp_folder + "/PUBLIC_KEY.PUB";
        std::string expected_arguments = "LD_LIBRARY_PATH=[] set\nstdout /dev/null\nstderr /dev/null\n"
                                         "--timeout=3\n--tries=3\n--quiet\n" + url + "\n-O\n" + output + "\n";
        // The tool itself writes into a private folder of the temporary folder, which is gone afterwards.
        std::string recorded = ReadText(record);
        const std::string private_prefix = temp_folder + "/signing-download-";
        std::size_t output_line = recorded.rfind('\n', recorded.size() - 2) + 1;
        std::string tool_output = recorded.substr(output_line, recorded.size() - output_line - 1);
        EXPECT_EQ(recorded.substr(0, output_line) + output + "\n", expected_arguments) << text;
        EXPECT_EQ(tool_output.rfind(private_prefix, 0), 0u) << tool_output;
        EXPECT_EQ(tool_output.substr(tool_output.size() - 15), "/PUBLIC_KEY.PUB") << tool_output;
        EXPECT_FALSE(PathExists(std::filesystem::path(tool_output).parent_path().string())) << tool_output;
        EXPECT_FALSE(PathExists(marker)) << text;

        ASSERT_GE(run.log.size(), 4u);
        const std::string prefix = "signing_get_public_key: command value [";
        ASSERT_EQ(run.log[3].rfind(prefix, 0), 0u);
        std::string logged = run.log[3].substr(prefix.size(), run.log[3].size() - prefix.size() - 1);
        std::remove(record.c_str());
        harness::ProgramRun shell = harness::RunProgram({"/bin/sh", "-c", logged});
        EXPECT_EQ(shell.exitStatus, 0) << logged;
        EXPECT_EQ(ReadText(record), expected_arguments) << logged;
        EXPECT_FALSE(PathExists(marker)) << logged;
    }
    if (saved_library_path != nullptr) {
        setenv("LD_LIBRARY_PATH", restore.c_str(), 1);
    } else {
        unsetenv("LD_LIBRARY_PATH");
    }
}

// A request URL that begins with "-" would reach the tool as an option: it is not run.
TEST(PublicKeyTest, RequestUrlThatLooksLikeAnOptionIsNotRun) {
    TempDir work;
    const std::string record = work.Path() + "/arguments";
    ToolPath tools({"which"});
    tools.AddScript("wget", "printf ran > '" + record + "'");
    host::Session session;
    session.Environment()["signing_url"] = "--execute=use_askpass=/bin/true";
    harness::CheckRun run = RunCheck(session);
    const std::string refused =
        "_signing_get_command: request value that begins with '-' is not run [--execute=use_askpass=/bin/true?id=]";
    EXPECT_EQ(run.log, (Lines{kStarted, kDownload, Request("--execute=use_askpass=/bin/true?id="), refused, kDownload,
                           Request("--execute=use_askpass=/bin/true?id="), refused, kNoKey,
                           "_signing_set_optional_prerequisite_status: ;0"}));
    EXPECT_FALSE(PathExists(record));
}

// The same with the real tools and a real service: the request arrives, nothing runs.
TEST(PublicKeyTest, SessionTextsRunNothingWithRealTools) {
    TempDir work;
    const std::string marker = work.Path() + "/ran";
    const std::string touch = "touch${IFS}" + marker;  // no blanks, which a URL must not hold
    const std::string text = "x;" + touch + ";$(" + touch + ")`" + touch + "`'\"";
    for (const char* tool : {"wget", "curl"}) {
        ToolPath tools({"which", tool, "touch"});
        KeyService service({{200, ReadText(FixturePath(kKey))}});
        host::Session session;
        session.Environment()["signing_url"] = service.Url("/key");
        session.Environment()["TEMP_FOLDER"] = work.Path();
        session.SetMap("phone", {{"VornUpdateId", text}});
        session.AddProduct({{"phonehome", "phone"}});
        harness::CheckRun run = RunCheck(session);
        EXPECT_EQ(run.result, 0) << tool;
        EXPECT_EQ(service.Requests().size(), 1u) << tool;
        EXPECT_FALSE(PathExists(marker)) << tool;
    }
}

// Where a tool of this process's PATH lives, for wrappers that record and then run it.
std::string RealTool(const std::string& tool) {
    std::stringstream folders(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/" + tool;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    ADD_FAILURE() << tool << " is not on PATH";
    return tool;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A session that downloads from service into temp_folder and verifies the signed package.
std::unique_ptr<host::Session> KeyServiceSession(const KeyService& service, const std::string& temp_folder) {
    auto session = std::make_unique<host::Session>();
    session->Environment()["TEMP_FOLDER"] = temp_folder;
    session->Environment()["signing_url"] = service.Url("/key");
    session->AddComponent(session->AddProduct(), {"good", SIGNING_FIXTURES, kSignedBulk, {}});
    return session;
}

// Whatever stands at the key path is replaced by the downloaded key, never written through: a
// link to a file elsewhere, a link to where a file would be made, a key of an earlier run. The
// private folder that the tool wrote into is gone afterwards.
TEST(PublicKeyDownloadPath, DownloadReplacesWhatStandsAtTheKeyPath) {
    enum class Planted { LinkToFile, DanglingLink, StaleFile };
    const std::string key = ReadText(FixturePath(kKey));
    for (const char* tool : {"wget", "curl"}) {
        for (Planted planted : {Planted::LinkToFile, Planted::DanglingLink, Planted::StaleFile}) {
            ToolPath tools({"which", tool});
            KeyService service({{200, key}});
            TempDir temp, elsewhere;
            const std::string output = temp.Path() + "/PUBLIC_KEY.PUB";
            const std::string victim = elsewhere.Write("victim", "victim\n");
            const std::string created = elsewhere.Path() + "/created";
            if (planted == Planted::StaleFile) {
                temp.Write("PUBLIC_KEY.PUB", "stale\n");
            } else {
                const std::string& target = planted == Planted::LinkToFile ? victim : created;
                ASSERT_EQ(symlink(target.c_str(), output.c_str()), 0);
            }
            const std::string what = std::string(tool) + " case " + std::to_string(static_cast<int>(planted));

            std::unique_ptr<host::Session> session = KeyServiceSession(service, temp.Path());
            harness::CheckRun run = RunCheck(*session);

            EXPECT_EQ(run.result, 0) << what;
            ASSERT_GE(run.log.size(), 3u) << what;
            EXPECT_EQ(run.log[run.log.size() - 3], "signing_get_public_key: public key obtained successfully [" + output + "]")
                << what;
            struct stat status;
            ASSERT_EQ(lstat(output.c_str(), &status), 0) << what;
            EXPECT_TRUE(S_ISREG(status.st_mode)) << what;
            EXPECT_EQ(ReadText(output), key) << what;
            EXPECT_EQ(ReadText(victim), "victim\n") << what;
            EXPECT_FALSE(PathExists(created)) << what;
            EXPECT_EQ(FolderEntries(temp.Path()), Lines{"PUBLIC_KEY.PUB"}) << what;
        }
    }
}

// What cannot be replaced at the key path (here a folder; as well an entry of another user in a
// shared sticky folder) is not the downloaded key: each attempt fails with the reason, and
// nothing at the path is touched or read as the key.
TEST(PublicKeyDownloadPath, KeyPathThatCannotBeReplacedFailsTheAttempt) {
    for (const char* tool : {"wget", "curl"}) {
        ToolPath tools({"which", tool});
        KeyService service({{200, ReadText(FixturePath(kKey))}});
        TempDir temp;
        const std::string output = temp.Path() + "/PUBLIC_KEY.PUB";
        const std::string inside = temp.Write("PUBLIC_KEY.PUB/inside", "kept\n");
        std::unique_ptr<host::Session> session = KeyServiceSession(service, temp.Path());

        harness::CheckRun run = RunCheck(*session);

        const std::string not_placed =
            "signing_get_public_key: downloaded key cannot be placed at [" + output + "] - " + std::strerror(EISDIR);
        EXPECT_EQ(run.result, 1) << tool;
        EXPECT_EQ(std::count(run.log.begin(), run.log.end(), not_placed), 6) << tool;
        EXPECT_EQ(run.log[run.log.size() - 2], "signing_validate_package_list: unable to obtain public key location") << tool;
        EXPECT_EQ(ReadText(inside), "kept\n") << tool;
        EXPECT_EQ(FolderEntries(temp.Path()), Lines{"PUBLIC_KEY.PUB"}) << tool;
    }
}

// The shared-folder case itself: in a sticky folder that everyone writes, another user planted a
// link at the key path to a key of theirs. An installer that is not root can neither replace nor
// remove it; the planted key must not be read, or packages that user signed would pass. The
// installer is signing-host run as that user, with copies of what it needs in a folder of the
// test's that the user can reach, wherever the build tree is.
TEST(PublicKeyDownloadPath, LinkOfAnotherUserInASharedFolderIsNeverRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
    constexpr uid_t kInstaller = 65534, kPlanter = 65533;
    TempDir temp;
    ToolPath tools({"which", "wget"});
    for (const std::string& folder : {temp.Path(), tools.Folder()}) {
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        if (!harness::ReachableByOthers(folder)) {
            GTEST_SKIP() << "other users cannot reach " << folder << ": set TMPDIR to a folder they can pass through";
        }
    }
    auto copy = [&](const std::string& from, const std::string& name, fs::perms mode) {
        const std::string to = temp.Path() + "/" + name;
        fs::copy_file(from, to);
        fs::permissions(to, mode);
        return to;
    };
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const fs::perms runnable = readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    const std::string host = copy(SIGNING_HOST, "signing-host", runnable);
    const std::string plugin = copy(SIGNING_PLUGIN, "signing.so", runnable);
    copy(FixturePath(kSignedBulk), kSignedBulk, readable);
    // The planted key signed the package; the key service serves another one.
    const std::string planted = copy(FixturePath(kKey), "planted-key.asc", readable);
    const std::string shared = temp.Path() + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string output = shared + "/PUBLIC_KEY.PUB";
    ASSERT_EQ(symlink(planted.c_str(), output.c_str()), 0);
    ASSERT_EQ(lchown(output.c_str(), kPlanter, kPlanter), 0);
    KeyService service({{200, ReadText(FixturePath("other-key.asc"))}});
    const std::string session = temp.Write("session.json",
        "{\"environment\": {\"TEMP_FOLDER\": \"" + shared + "\", \"signing_url\": \"" + service.Url("/key") + "\"},\n"
        " \"products\": [{\"components\": [{\"name\": \"good\", \"package_dir\": \"" + temp.Path() +
        "\", \"package_file\": \"" + kSignedBulk + "\"}]}]}\n");
    fs::permissions(session, readable);

    harness::ProgramRun installer = harness::RunProgramAs(kInstaller, kInstaller, {host, "check", "--plugin", plugin, session});

    const std::string not_placed =
        "signing_get_public_key: downloaded key cannot be placed at [" + output + "] - " + std::strerror(EPERM) + "\n";
    std::size_t refusals = 0;
    for (std::size_t at = installer.out.find(not_placed); at != std::string::npos; at = installer.out.find(not_placed, at + 1)) {
        ++refusals;
    }
    EXPECT_EQ(installer.exitStatus, 1) << installer.out << installer.err;
    EXPECT_EQ(refusals, 6u) << installer.out << installer.err;
    EXPECT_NE(installer.out.find(kNoKey + "\n"), std::string::npos) << installer.out;
    EXPECT_EQ(installer.out.find("is signed."), std::string::npos) << "the installer read the planted key:\n" << installer.out;
    EXPECT_EQ(fs::read_symlink(output), planted);
}

// A valid key left at the key path by an earlier run is never taken for the download: not when
// every attempt fails, not when the tool reports success without writing anything.
TEST(PublicKeyDownloadPath, KeyOfAnEarlierRunIsNeverTaken) {
    struct Case {
        const char* what;
        const char* tool;      // a real tool, or a script when script is set
        const char* script;
        bool refused;          // no service at all, else a service that answers 404
        std::string key_line;  // the line after the last attempt
    };
    const Case cases[] = {
        {"wget, not found", "wget", nullptr, false, "signing_validate_package_list: unable to obtain public key location"},
        {"wget, no service", "wget", nullptr, true, "signing_validate_package_list: unable to obtain public key location"},
        {"curl, no service", "curl", nullptr, true, "signing_validate_package_list: unable to obtain public key location"},
        {"success without a file", "wget", "exit 0", true, "_signing_is_valid_key: unable to open file"},
    };
    for (const Case& c : cases) {
        ToolPath tools(c.script != nullptr ? std::vector<std::string>{"which"} : std::vector<std::string>{"which", c.tool});
        if (c.script != nullptr) tools.AddScript(c.tool, c.script);
        KeyService service({{404, "no such key\n"}});
        TempDir temp;
        temp.Write("PUBLIC_KEY.PUB", ReadText(FixturePath(kKey)));
        std::unique_ptr<host::Session> session = KeyServiceSession(service, temp.Path());
        harness::RefusingPort refusing;
        if (c.refused) session->Environment()["signing_url"] = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/key";

        harness::CheckRun run = RunCheck(*session);

        EXPECT_EQ(run.result, 1) << c.what;
        EXPECT_NE(std::find(run.log.begin(), run.log.end(), c.key_line), run.log.end()) << c.what;
        for (const std::string& line : run.log) {
            EXPECT_EQ(line.find("_signing_validate_file:"), std::string::npos) << c.what << ": " << line;
        }
        EXPECT_EQ(ValueOf(*session, "SIGNIFICANCE"), ";0") << c.what;
    }
}

// The tool gets no descriptor of the host beyond 0-2, also none that the host opened without
// close-on-exec. Each real tool runs behind a wrapper that lists what it inherited.
TEST(PublicKeyDownloadPath, ToolInheritsNoDescriptorOfTheHost) {
    TempDir work;
    const std::string secret = work.Write("host-secret", "secret\n");
    const int leaked = open(secret.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    const std::string record = work.Path() + "/descriptors";
    for (const char* tool : {"wget", "curl"}) {
        const std::string real = RealTool(tool);
        ToolPath tools({"which", "ls"});
        tools.AddScript(tool, "ls -l /proc/self/fd > '" + record + "'\nexec '" + real + "' \"$@\"");
        KeyService service({{200, ReadText(FixturePath(kKey))}});
        TempDir temp;
        std::unique_ptr<host::Session> session = KeyServiceSession(service, temp.Path());

        harness::CheckRun run = RunCheck(*session);

        EXPECT_EQ(run.result, 0) << tool;
        std::stringstream listing(ReadText(record));
        std::string line;
        int descriptors = 0;
        while (std::getline(listing, line)) {
            const std::size_t arrow = line.find(" -> ");
            if (arrow == std::string::npos) continue;
            const std::size_t blank = line.rfind(' ', arrow - 1);
            const int descriptor = std::stoi(line.substr(blank + 1, arrow - blank - 1));
            const std::string target = line.substr(arrow + 4);
            ++descriptors;
            // Beyond 0-2 only the listing's own view of /proc may be open.
            if (descriptor > 2) {
                EXPECT_EQ(target.rfind("/proc/", 0), 0u) << tool << ": " << line;
            }
            EXPECT_NE(target, secret) << tool;
        }
        EXPECT_GE(descriptors, 3) << tool;
    }
    close(leaked);
}

// The tool and the probe's `which` are looked up only in absolute PATH entries: an empty entry,
// "." and a relative folder name all stand for folders below the working directory, whose
// programs never run. The tool also gets PATH without them.
TEST(PublicKeyDownloadPath, RelativePathEntriesAreNotSearched) {
    TempDir work;
    const std::string marker = work.Path() + "/ran";
    const std::string fake = "touch '" + marker + "'\nexit 0";
    for (const std::string& folder : {work.Path(), work.Path() + "/tools"}) {
        std::filesystem::create_directories(folder);
        for (const char* name : {"which", "wget", "curl"}) {
            WriteText(folder + "/" + name, "#!/bin/sh\n" + fake + "\n");
            std::filesystem::permissions(folder + "/" + name, std::filesystem::perms::owner_all);
        }
    }
    const std::string record = work.Path() + "/path";
    char saved_folder[4096];
    ASSERT_NE(getcwd(saved_folder, sizeof saved_folder), nullptr);
    for (const char* tool : {"wget", "curl"}) {
        const std::string real = RealTool(tool);
        ToolPath tools({"which", "touch"});
        tools.AddScript(tool, "printf '%s' \"$PATH\" > '" + record + "'\nexec '" + real + "' \"$@\"");
        const std::string search_path = ":.:tools:" + tools.Folder() + ":";
        setenv("PATH", search_path.c_str(), 1);  // the ToolPath puts the saved PATH back
        KeyService service({{200, ReadText(FixturePath(kKey))}});
        TempDir temp;
        std::unique_ptr<host::Session> session = KeyServiceSession(service, temp.Path());
        ASSERT_EQ(chdir(work.Path().c_str()), 0);

        harness::CheckRun run = RunCheck(*session);

        ASSERT_EQ(chdir(saved_folder), 0);
        EXPECT_EQ(run.result, 0) << tool;
        EXPECT_EQ(service.Requests().size(), 1u) << tool;
        EXPECT_FALSE(PathExists(marker)) << tool;
        EXPECT_EQ(ReadText(record), tools.Folder()) << tool;
    }
}

}  // namespace
