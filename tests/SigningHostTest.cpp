// signing-host as a user runs it: text and JSON output, exit statuses, and its refusals.

#include "Fixtures.h"
#include "PluginHarness.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

using harness::Fixture;
using harness::RunProgram;
using nlohmann::json;

const std::string kKey = "gpg1-key.asc";
const std::string kSignedV3 = "signed-v3.rpm";
const std::string kSignedBulk = "multichunk-v3.rpm";
const std::string kUnsigned = "unsigned.rpm";

class SigningHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.Path() + "/pkgs");
        for (const std::string& name : {kSignedV3, kSignedBulk, kUnsigned}) {
            std::filesystem::copy_file(Fixture(name), folder.Path() + "/pkgs/" + name);
        }
    }

    // A session over the copied packages, with the package folder given relative to the file.
    std::string Session(const std::vector<std::string>& packages) const {
        json components = json::array();
        for (const std::string& package : packages) {
            components.push_back({{"name", package}, {"package_dir", "pkgs"}, {"package_file", package}});
        }
        json session = {{"environment", {{"signature", Fixture(kKey)}}}, {"products", {{{"components", components}}}}};
        return folder.Write("session.json", session.dump());
    }

    std::string Package(const std::string& name) const { return folder.Path() + "/pkgs/" + name; }

    harness::TempDir folder;
};

TEST_F(SigningHostTest, CheckPrintsTheLogAndTheOutcome) {
    harness::ProgramRun passing = RunProgram({SIGNING_HOST, "check", Session({kSignedV3, kSignedBulk})});
    EXPECT_EQ(passing.exitStatus, 0) << passing.err;
    EXPECT_EQ(passing.out.rfind("signing_validate_package_list: started\n", 0), 0u) << passing.out;
    EXPECT_NE(passing.out.find("result 0 (0 is success) for " + Package(kSignedBulk) + " package ["), std::string::npos);
    EXPECT_NE(passing.out.find("signing_validate_package_list: finished\n\nresult: 0\nSIGNIFICANCE = \"\"\n"), std::string::npos);

    harness::ProgramRun failing = RunProgram({SIGNING_HOST, "check", Session({kSignedBulk, kUnsigned})});
    EXPECT_EQ(failing.exitStatus, 1) << failing.err;
    EXPECT_NE(failing.out.find("result 1 (0 is success) for " + Package(kUnsigned) + " package ["), std::string::npos);
    EXPECT_NE(failing.out.find("result: 1\n"
                               "SIGNIFICANCE = \";1\"\n"
                               "    1: error: a prerequisite failed\n"
                               "SHORT_DESC = \";SIGNING_prereq_err_signing_check_short_desc\"\n"
                               "    SIGNING_prereq_err_signing_check_short_desc: A package failed the signature check.\n"),
        std::string::npos)
        << failing.out;
    EXPECT_EQ(failing.err, "");
}

TEST_F(SigningHostTest, CheckWritesJson) {
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "check", "--json", Session({kUnsigned, "missing.rpm"})});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    json output = json::parse(run.out);
    EXPECT_EQ(output.size(), 5u);
    EXPECT_EQ(output["result"], 1);
    std::string bad = Package(kUnsigned);
    EXPECT_EQ(output["log"], json({"signing_validate_package_list: started",
                                 "signing_get_public_key: public key specified by user " + Fixture(kKey),
                                 "_signing_validate_file: signing validation result 1 (0 is success) for " + bad +
                                     " package [" + bad + " is not signed.]",
                                 "signing_validate_package_list: component 'missing.rpm' is not verified because it is not available",
                                 "signing_validate_package_list: ;1", "signing_validate_package_list: finished"}));
    EXPECT_EQ(output["environment"], json({{"signature", Fixture(kKey)}, {"SIGNIFICANCE", ";1"},
                                         {"SHORT_DESC", ";SIGNING_prereq_err_signing_check_short_desc"},
                                         {"FULL_DESC", ";SIGNING_prereq_err_signing_check_full_desc"}}));
}

// The per-package results and the summary come from the plug-in's own log lines, in session order.
TEST_F(SigningHostTest, CheckSummarizesEachComponent) {
    std::filesystem::create_directories(folder.Path() + "/pkgs/folder.rpm");
    harness::ProgramRun run =
        RunProgram({SIGNING_HOST, "check", "--json", Session({kSignedV3, kUnsigned, "missing.rpm", "folder.rpm"})});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    json output = json::parse(run.out);
    EXPECT_EQ(output["summary"],
        json({{"components", 4}, {"verified", 1}, {"not_available", 2}, {"failed", 1}, {"not_checked", 0}}));
    ASSERT_EQ(output["packages"].size(), 4u);
    EXPECT_EQ(output["packages"][0], json({{"component", kSignedV3}, {"path", Package(kSignedV3)}, {"status", 0},
                                          {"status_name", "signed"}, {"message", Package(kSignedV3) + " is signed."},
                                          {"reason", output["packages"][0]["reason"]}}));
    EXPECT_EQ(output["packages"][1]["status"], 1);
    EXPECT_EQ(output["packages"][1]["status_name"], "not_signed");
    EXPECT_EQ(output["packages"][1]["message"], Package(kUnsigned) + " is not signed.");
    EXPECT_EQ(output["packages"][1]["reason"], "the package has no signature: sign it with rpmsign --addsign");
    EXPECT_EQ(output["packages"][2]["status"], nullptr);
    EXPECT_EQ(output["packages"][2]["status_name"], "not_available");
    EXPECT_EQ(output["packages"][2]["reason"], "no file at " + Package("missing.rpm"));
    EXPECT_EQ(output["packages"][3]["status_name"], "not_available");
    EXPECT_EQ(output["packages"][3]["reason"], Package("folder.rpm") + " is a folder, not a package file");

    run = RunProgram({SIGNING_HOST, "check", Session({kSignedV3, "missing.rpm"})});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("\nresult: 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n1 of 2 components verified, 1 not available, 0 failed\n"
                           "    missing.rpm: no file at " + Package("missing.rpm") + "\n"),
        std::string::npos)
        << run.out;
}

// --strict fails the command when a package was not there, yet shows the plug-in's result as it was.
TEST_F(SigningHostTest, StrictCheckFailsOnComponentsNotAvailable) {
    const std::string session = Session({kSignedV3, "missing.rpm"});
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "check", "--strict", session});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.out.find("\nresult: 0\n"), std::string::npos) << run.out;
    run = RunProgram({SIGNING_HOST, "check", "--strict", "--json", session});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(json::parse(run.out)["result"], 0);
    run = RunProgram({SIGNING_HOST, "check", "--strict", Session({kSignedV3, kSignedBulk})});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
}

// Without a key nothing is checked: the summary says so instead of counting them as passed.
TEST_F(SigningHostTest, CheckWithoutKeyLeavesComponentsNotChecked) {
    json session = {{"environment", {{"signature", folder.Path() + "/no-key.asc"}}},
        {"products", {{{"components", {{{"name", "a"}, {"package_dir", "pkgs"}, {"package_file", kSignedV3}}}}}}}};
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "check", "--json", folder.Write("nokey.json", session.dump())});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    json output = json::parse(run.out);
    EXPECT_EQ(output["summary"]["not_checked"], 1);
    EXPECT_EQ(output["packages"][0]["status_name"], "not_checked");
    EXPECT_EQ(output["packages"][0]["reason"], "not checked: the check ended before this component (see the log)");
}

// However many packages are checked at a time, the results come in the order given, each the
// answer of the check in turn.
TEST_F(SigningHostTest, VerifyJobsKeepTheOrderOfThePackages) {
    std::vector<std::string> packages;
    for (int copy = 0; copy < 4; ++copy) {
        for (const std::string& name : {kSignedBulk, kUnsigned, kSignedV3, std::string("missing.rpm")}) packages.push_back(Package(name));
    }
    auto verify = [&](std::vector<std::string> options) {
        std::vector<std::string> command = {SIGNING_HOST, "verify"};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {"--key", Fixture(kKey)});
        command.insert(command.end(), packages.begin(), packages.end());
        return RunProgram(command);
    };
    const harness::ProgramRun inTurn = verify({"--jobs", "1"});
    EXPECT_EQ(inTurn.exitStatus, 1) << inTurn.err;
    std::size_t lines = 0;
    for (char c : inTurn.out) lines += c == '\n' ? 1 : 0;
    EXPECT_GE(lines, packages.size());
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--jobs=2"}, {"--jobs", "8"}, {"--jobs=100"}, {}, {"--json", "--jobs=3"}}) {
        const harness::ProgramRun run = verify(options);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        if (options.size() == 2 && options[0] == "--json") {
            const harness::ProgramRun jsonInTurn = verify({"--json", "--jobs=1"});
            EXPECT_EQ(run.out, jsonInTurn.out);
        } else {
            EXPECT_EQ(run.out, inTurn.out);
        }
    }
}

TEST_F(SigningHostTest, VerifyReportsEachPackage) {
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "verify", "--key", Fixture(kKey), Package(kSignedV3), Package(kSignedBulk)});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.find(Package(kSignedV3) + ": status 0 [" + Package(kSignedV3) + " is signed.]\n"), 0u) << run.out;
    EXPECT_NE(run.out.find("\n" + Package(kSignedBulk) + ": status 0 [" + Package(kSignedBulk) + " is signed.]\n"),
        std::string::npos)
        << run.out;

    run = RunProgram({SIGNING_HOST, "verify", "--json", "--key", Fixture(kKey), Package(kSignedBulk), Package(kUnsigned)});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    json results = json::parse(run.out)["results"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["package"], Package(kSignedBulk));
    EXPECT_EQ(results[0]["status"], 0);
    EXPECT_EQ(results[0]["status_name"], "signed");
    EXPECT_EQ(results[0]["message"], Package(kSignedBulk) + " is signed.");
    EXPECT_EQ(results[1]["status"], 1);
    EXPECT_EQ(results[1]["status_name"], "not_signed");
    EXPECT_EQ(results[1]["message"], Package(kUnsigned) + " is not signed.");
}

// Each verdict comes with a reason line; JSON adds the signer and the trusted key IDs. A FIFO is
// not handed to rpm_verify, which would wait for a writer.
TEST_F(SigningHostTest, VerifyExplainsEachVerdict) {
    const std::string fifo = folder.Path() + "/pkgs/fifo.rpm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    harness::ProgramRun run =
        RunProgram({SIGNING_HOST, "verify", "--key", Fixture(kKey), Package(kUnsigned), fifo, Fixture("signed-v3-other.rpm")});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.out.find(Package(kUnsigned) + ": status 1 [" + Package(kUnsigned) + " is not signed.]\n"
                           "    reason: the package has no signature: sign it with rpmsign --addsign\n" + fifo +
                           ": not verified\n    reason: the package file is a FIFO or a device"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("signed-v3-other.rpm has invalid signature.]\n    reason: signed by key ID 0x"), std::string::npos)
        << run.out;

    run = RunProgram({SIGNING_HOST, "verify", "--json", "--key", Fixture(kKey), Fixture("signed-v3-other.rpm"), fifo});
    json results = json::parse(run.out)["results"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["status_name"], "invalid_signature");
    const std::string signer = results[0]["signer_key_id"];
    ASSERT_EQ(results[0]["trusted_key_ids"].size(), 1u);
    const std::string trusted = results[0]["trusted_key_ids"][0];
    EXPECT_EQ(signer.size(), 18u);
    EXPECT_NE(signer, trusted);
    EXPECT_EQ(results[0]["reason"], "signed by key ID " + signer + ", the trusted key file holds " + trusted);
    EXPECT_EQ(results[1]["status"], nullptr);
    EXPECT_EQ(results[1]["status_name"], "not_verified");
}

// The confusing verdicts of the legacy policy, each with the same reason in text and in JSON.
TEST_F(SigningHostTest, EachConfusingVerdictHasAReasonInTextAndJson) {
    const std::vector<std::uint8_t> bytes = ReadBytes(Fixture(kSignedV3));
    std::vector<std::uint8_t> header = bytes;
    header.at(PackageMap(bytes).mainStoreOffset + 1) ^= 0x01;
    std::vector<std::uint8_t> payload = bytes;
    payload[bytes.size() - 5] ^= 0x01;
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& content) {
        return folder.Write(name, std::string(content.begin(), content.end()));
    };
    const std::string twoKeys = folder.Write("two-keys.pub", harness::ReadFile(Fixture("other-key.pub")) +
                                                                 harness::ReadFile(Fixture("gpg1-key.pub")));
    const std::string fifo = folder.Path() + "/fifo.rpm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string package;
        std::string key;
        std::string statusName;
        std::string reason;  // the start of the reason
    };
    const std::vector<Case> cases = {
        {Fixture("signed-v4.rpm"), Fixture("gpg2-default-key.asc"), "error", "the key file's self-signature uses SHA-512; "},
        {Fixture("signed-header-only.rpm"), Fixture("gpg2-key.asc"), "not_signed",
         "no header+payload signature (tag 1002): sign with --rpmv3"},
        {Fixture("signed-v3-other.rpm"), Fixture(kKey), "invalid_signature", "signed by key ID 0x"},
        {Fixture("signed-v3-other.rpm"), twoKeys, "invalid_signature", "signed by key ID 0x"},
        {write("header.rpm", header), Fixture(kKey), "invalid_hash", "header SHA-1 (tag 269) differs: stored "},
        {write("payload.rpm", payload), Fixture(kKey), "invalid_hash", "MD5 (tag 1004) differs: stored "},
        {folder.Path() + "/missing.rpm", Fixture(kKey), "error", "the package file is missing"},
        {folder.Path(), Fixture(kKey), "error", "the package file is a folder, not a package file"},
        {fifo, Fixture(kKey), "not_verified", "the package file is a FIFO or a device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package + " with " + c.key);
        harness::ProgramRun json_run = RunProgram({SIGNING_HOST, "verify", "--json", "--key", c.key, c.package});
        const json result = json::parse(json_run.out)["results"][0];
        EXPECT_EQ(result["status_name"], c.statusName);
        const std::string reason = result["reason"];
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        harness::ProgramRun text = RunProgram({SIGNING_HOST, "verify", "--key", c.key, c.package});
        EXPECT_NE(text.out.find("\n    reason: " + reason + "\n"), std::string::npos) << text.out;
    }
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "verify", "--key", twoKeys, Fixture("signed-v3-other.rpm")});
    EXPECT_NE(run.out.find("; the key file holds 2 keys; the legacy policy uses only the last\n"), std::string::npos) << run.out;
}

// inspect shows both kinds of file; its JSON is one object with a member per file.
TEST_F(SigningHostTest, InspectShowsPackagesAndKeyFiles) {
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "inspect", "--json", Package(kSignedV3), Fixture(kKey)});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    json files = json::parse(run.out)["files"];
    ASSERT_EQ(files.size(), 2u);
    const json& package = files[0];
    EXPECT_EQ(package["kind"], "package");
    EXPECT_EQ(package["lead"]["name"], "fixture-hello-1.0-1");
    EXPECT_EQ(package["signature_header"]["entries"].size(), package["signature_header"]["index_count"]);
    EXPECT_EQ(package["signature_header"]["entries"][0]["name"], "HEADERSIGNATURES");
    ASSERT_EQ(package["signatures"].size(), 2u);
    for (const json& signature : package["signatures"]) {
        EXPECT_EQ(signature["version"], 3);
        EXPECT_EQ(signature["public_key_algorithm"], "RSA (1)");
        EXPECT_EQ(signature["hash_algorithm"], "SHA1 (2)");
        EXPECT_EQ(signature["issuer_key_id"], files[1]["keys"][0]["key_id"]);
        EXPECT_TRUE(signature["created"].is_string());
    }
    for (const json& digest : package["digests"]) EXPECT_EQ(digest["matches"], true) << digest;
    EXPECT_EQ(package["main_header"]["payload_digest_algorithm"], "SHA256 (8)");
    EXPECT_EQ(package["main_header"]["payload_digest_matches"], true);

    const json& key = files[1];
    EXPECT_EQ(key["kind"], "key file");
    ASSERT_EQ(key["keys"].size(), 1u);
    EXPECT_EQ(key["keys"][0]["algorithm"], "RSA (1)");
    EXPECT_EQ(key["keys"][0]["bits"], 2048);
    EXPECT_EQ(key["keys"][0]["fingerprint"].get<std::string>().size(), 40u);
    EXPECT_EQ(key["keys"][0]["user_ids"][0]["user_id"], "Fixture Signer gpg1 <gpg1-signer@fixtures.invalid>");
    EXPECT_EQ(key["keys"][0]["self_signature_hash_algorithms"], json({"SHA1 (2)"}));
    EXPECT_EQ(key["legacy_policy"]["key_id"], key["keys"][0]["key_id"]);

    run = RunProgram({SIGNING_HOST, "inspect", Package(kSignedV3), Fixture("subkey-key.asc"), folder.Path() + "/none.rpm"});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    for (const char* line : {"  lead:\n", "    name: fixture-hello-1.0-1\n", "  signatures:\n", "      kind: subkey\n",
                             "      key_flags: 0x02 (sign)\n", "none.rpm (package)\n  problem: missing\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
}

// A header-only package with a SHA-2 signature: the modern policy accepts it, the legacy one
// (the default) refuses its hash.
TEST_F(SigningHostTest, VerifyTakesThePolicy) {
    const std::string package = Fixture("modern-rsa2048.rpm");
    const std::string key = Fixture("rsa2048-sha512-key.asc");
    for (const char* policy : {"--policy=modern", "--policy"}) {
        std::vector<std::string> arguments = {SIGNING_HOST, "verify", policy};
        if (std::string(policy) == "--policy") arguments.push_back("modern");
        arguments.insert(arguments.end(), {"--key", key, package});
        harness::ProgramRun run = RunProgram(arguments);
        EXPECT_EQ(run.exitStatus, 0) << policy << ": " << run.err;
        EXPECT_EQ(run.out.find(package + ": status 0 [" + package + " is signed.]\n"), 0u) << run.out;
    }
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{SIGNING_HOST, "verify", "--key", key, package},
          std::vector<std::string>{SIGNING_HOST, "verify", "--policy=legacy", "--key", key, package}}) {
        harness::ProgramRun run = RunProgram(arguments);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_EQ(run.out.find(package + ": status 5 [Could not verify "), 0u) << run.out;
    }
}

// Every package and key file among the fixtures shows every field of its kind.
TEST_F(SigningHostTest, InspectShowsEveryFieldOfEveryFixture) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(SIGNING_FIXTURES)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".rpm" || extension == ".asc" || extension == ".pub") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 20u);
    std::vector<std::string> command = {SIGNING_HOST, "inspect", "--json"};
    command.insert(command.end(), files.begin(), files.end());
    harness::ProgramRun run = RunProgram(command);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const json reports = json::parse(run.out)["files"];
    ASSERT_EQ(reports.size(), files.size());
    const auto has = [](const json& object, std::initializer_list<const char*> members, const std::string& where) {
        for (const char* member : members) EXPECT_TRUE(object.contains(member)) << where << ": " << member << "\n" << object;
    };
    for (const json& report : reports) {
        const std::string file = report["file"];
        EXPECT_FALSE(report.contains("problem")) << file << ": " << report["problem"];
        if (report["kind"] == "package") {
            has(report["lead"], {"magic", "version", "type", "architecture", "name", "os", "signature_type"}, file);
            for (const json& entry : report["signature_header"]["entries"]) has(entry, {"tag", "name", "type", "count", "range"}, file);
            for (const json& signature : report["signatures"]) {
                has(signature, {"tag", "version", "type", "public_key_algorithm", "hash_algorithm", "issuer_key_id",
                                "issuer_fingerprint", "created"}, file);
                EXPECT_FALSE(signature["issuer_key_id"].is_null() && signature["issuer_fingerprint"].is_null()) << file;
            }
            EXPECT_GE(report["digests"].size(), 2u) << file;
            for (const json& digest : report["digests"]) EXPECT_EQ(digest["matches"], true) << file << digest;
            // Older packages carry no payload digest; where one is stored, its algorithm and check are shown.
            has(report["main_header"], {"name", "version", "release", "payload_digest"}, file);
            if (!report["main_header"]["payload_digest"].is_null()) {
                has(report["main_header"], {"payload_digest_algorithm", "payload_digest_matches"}, file);
            }
        } else {
            EXPECT_EQ(report["kind"], "key file") << file;
            ASSERT_FALSE(report["keys"].empty()) << file;
            for (const json& key : report["keys"]) {
                has(key, {"kind", "algorithm", "bits", "key_id", "fingerprint", "created", "key_flags"}, file);
                if (key["kind"] == "primary key") {
                    has(key, {"user_ids", "self_signature_hash_algorithms"}, file);
                } else {
                    has(key, {"binding_hash_algorithms"}, file);
                }
            }
            EXPECT_TRUE(report.contains("legacy_policy")) << file;
        }
    }
}

// Both option forms, and "--" before a package whose name starts with "-".
TEST_F(SigningHostTest, OptionFormsAndEndOfOptions) {
    std::filesystem::copy_file(Fixture(kSignedV3), folder.Path() + "/-dash.rpm");
    const std::string dashed = "-dash.rpm";
    harness::ProgramRun run = RunProgram({"/bin/sh", "-c",
        "cd '" + folder.Path() + "' && exec '" SIGNING_HOST "' verify --json --key=" + Fixture(kKey) + " --plugin=" SIGNING_PLUGIN
        " -- " + dashed});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["results"][0]["message"], dashed + " is signed.");
    run = RunProgram({SIGNING_HOST, "verify", "--key", Fixture(kKey), folder.Path() + "/" + dashed, "--", "--json"});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.out.find("--json: status 5 ["), std::string::npos) << run.out;
}

TEST_F(SigningHostTest, VersionAndHelp) {
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "--version"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out.rfind("signing-host ", 0), 0u);
    const std::vector<std::vector<std::string>> helps = {
        {"help"}, {"--help"}, {"help", "check"}, {"check", "--help"}, {"verify", "--help"}, {"help", "inspect"}};
    for (const std::vector<std::string>& arguments : helps) {
        std::vector<std::string> command = {SIGNING_HOST};
        command.insert(command.end(), arguments.begin(), arguments.end());
        run = RunProgram(command);
        std::string shown = arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : "");
        EXPECT_EQ(run.exitStatus, 0) << shown;
        EXPECT_EQ(run.err, "") << shown;
        for (const char* status : {"0 signed", "1 not_signed", "2 invalid_signature", "3 invalid_hash",
                                   "4 invalid_structure", "5 error"}) {
            EXPECT_NE(run.out.find(status), std::string::npos) << shown << ": " << status;
        }
        if (arguments.size() > 1) {
            const std::string topic = arguments[0] == "help" ? arguments[1] : arguments[0];
            EXPECT_EQ(run.out.rfind("usage: signing-host " + topic + " ", 0), 0u) << shown << ": " << run.out;
        }
    }
}

TEST_F(SigningHostTest, UsageErrorsAndBadSessionFilesExitWith2) {
    std::string session = Session({kSignedBulk});
    std::string directory = folder.Path() + "/pkgs";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"check"},
        {"check", session, session},
        {"check", "--verbose", session},
        {"check", session, "--plugin"},
        {"check", "--plugin", folder.Path() + "/no-such-plugin.so", session},
        {"check", "--plugin", session, session},
        {"check", folder.Path() + "/missing.json"},
        {"check", directory},
        {"check", folder.Write("bad.json", "{\"products\": [1]}")},
        {"check", folder.Write("broken.json", "{\"environment\": ")},
        {"verify", Package(kSignedBulk)},
        {"verify", "--key", Fixture(kKey)},
        {"verify", Package(kSignedBulk), "--key"},
        {"check", "--key", Fixture(kKey), session},
        {"check", "--strict=yes", session},
        {"verify", "--key=", Package(kSignedBulk)},
        {"verify", "--policy=newest", "--key", Fixture(kKey), Package(kSignedBulk)},
        {"verify", "--jobs=0", "--key", Fixture(kKey), Package(kSignedBulk)},
        {"verify", "--jobs", "-1", "--key", Fixture(kKey), Package(kSignedBulk)},
        {"verify", "--jobs=2x", "--key", Fixture(kKey), Package(kSignedBulk)},
        {"check", "--jobs=2", session},
        {"help", "frobnicate"},
        {"--version", "check"},
        {"inspect"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        std::vector<std::string> command = {SIGNING_HOST};
        command.insert(command.end(), arguments.begin(), arguments.end());
        harness::ProgramRun run = RunProgram(command);
        std::string shown = arguments.empty() ? "(none)" : arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : "");
        EXPECT_EQ(run.exitStatus, 2) << shown;
        EXPECT_EQ(run.err.rfind("signing-host: ", 0), 0u) << shown << ": " << run.err;
        EXPECT_EQ(run.out, "") << shown;
    }
}

// With --json even a refusal answers as one object, also when the refusal comes before --json.
TEST_F(SigningHostTest, RefusalsAnswerInJsonWhenAsked) {
    const std::vector<std::vector<std::string>> cases = {
        {"check", "--verbose", "--json", Session({kSignedBulk})},
        {"check", "--json", folder.Path() + "/missing.json"},
        {"check", "--json", "--plugin", folder.Path() + "/no-such-plugin.so", Session({kSignedBulk})},
        {"verify", "--json", Package(kSignedBulk)},
    };
    for (const std::vector<std::string>& arguments : cases) {
        std::vector<std::string> command = {SIGNING_HOST};
        command.insert(command.end(), arguments.begin(), arguments.end());
        harness::ProgramRun run = RunProgram(command);
        EXPECT_EQ(run.exitStatus, 2) << arguments[1];
        json output = json::parse(run.out);
        ASSERT_EQ(output.size(), 1u) << run.out;
        EXPECT_EQ("signing-host: " + output["error"].get<std::string>() + "\n", run.err.substr(0, run.err.find('\n') + 1));
    }
}

TEST_F(SigningHostTest, SyntaxErrorsNameLineAndColumn) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "line 1, column 1: syntax error while parsing value - unexpected end of input"},
        {"{\"environment\": {\n  \"a\": \"b\",,\n}}", "line 2, column 12: syntax error while parsing object key"},
        {"{\"products\": [\n\n  {\"components\": [}]}", "line 3, column 19: syntax error while parsing value"},
    };
    for (const auto& [text, expected] : cases) {
        std::string file = folder.Write("syntax.json", text);
        harness::ProgramRun run = RunProgram({SIGNING_HOST, "check", file});
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.err.rfind("signing-host: " + file + ": malformed session file: not valid JSON at " + expected, 0), 0u)
            << run.err;
    }
}

TEST_F(SigningHostTest, SessionFileErrorsNameTheFileAndThePlace) {
    std::string bad = folder.Write("bad.json", R"({"products": [{"components": [{"name": 1}]}]})");
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "check", bad});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err, "signing-host: " + bad + ": malformed session file: \"session.products[0].components[0].name\" must be a text\n");
    std::string missing = folder.Path() + "/missing.json";
    run = RunProgram({SIGNING_HOST, "check", missing});
    EXPECT_EQ(run.err, "signing-host: " + missing + ": cannot read the session file: No such file or directory\n");
}

}  // namespace

namespace {

using harness::Fixture;
using harness::RunProgram;
using nlohmann::json;

// A session that leaves TEMP_FOLDER unset (or empty) gets a private temporary folder of its own
// for the download, removed after the check; a folder that the session names is used as it is.
TEST(SigningHostTemporaryFolder, DownloadWithoutTempFolderGoesToAPrivateFolder) {
    harness::TempDir folder, system_temp, named;
    harness::ToolPath tools({"which", "wget"});
    harness::KeyService service({{200, harness::ReadFile(Fixture("gpg1-key.asc"))}});
    const char* saved = std::getenv("TMPDIR");
    const std::string restore = saved != nullptr ? saved : "";
    setenv("TMPDIR", system_temp.Path().c_str(), 1);
    struct Case {
        const char* what;
        std::optional<std::string> temp_folder;
        bool private_folder;
    };
    const Case cases[] = {{"unset", std::nullopt, true}, {"empty", "", true}, {"named", named.Path(), false}};
    for (const Case& c : cases) {
        json environment = {{"signing_url", service.Url("/key")}};
        if (c.temp_folder) environment["TEMP_FOLDER"] = *c.temp_folder;
        json session = {{"environment", environment},
            {"products", {{{"components", {{{"name", "a"}, {"package_dir", SIGNING_FIXTURES}, {"package_file", "signed-v3.rpm"}}}}}}}};
        harness::ProgramRun run = RunProgram({SIGNING_HOST, "check", "--json", folder.Write("session.json", session.dump())});

        EXPECT_EQ(run.exitStatus, 0) << c.what << run.err;
        json output = json::parse(run.out);
        const std::string obtained = "signing_get_public_key: public key obtained successfully [";
        std::string used;
        for (const std::string line : output["log"]) {
            if (line.rfind(obtained, 0) == 0) used = line.substr(obtained.size(), line.size() - obtained.size() - 16);
        }
        ASSERT_FALSE(used.empty()) << c.what << ": " << run.out;
        if (c.private_folder) {
            EXPECT_EQ(used.rfind(system_temp.Path() + "/signing-host-", 0), 0u) << c.what << ": " << used;
            EXPECT_FALSE(harness::Exists(used)) << c.what;
            // The output shows the session's own environment.
            EXPECT_EQ(output["environment"].contains("TEMP_FOLDER"), c.temp_folder.has_value()) << c.what;
        } else {
            EXPECT_EQ(used, named.Path());
            EXPECT_TRUE(harness::Exists(used + "/PUBLIC_KEY.PUB"));
        }
        EXPECT_TRUE(std::filesystem::is_empty(system_temp.Path())) << c.what;
    }
    if (saved != nullptr) {
        setenv("TMPDIR", restore.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

}  // namespace
