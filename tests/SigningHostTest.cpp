// signing-host as a user runs it: text and JSON output, exit statuses, and its refusals.

#include "PluginHarness.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>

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
    EXPECT_EQ(output.size(), 3u);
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

TEST_F(SigningHostTest, VerifyReportsEachPackage) {
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "verify", "--key", Fixture(kKey), Package(kSignedV3), Package(kSignedBulk)});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, Package(kSignedV3) + ": status 0 [" + Package(kSignedV3) + " is signed.]\n" + Package(kSignedBulk) +
                           ": status 0 [" + Package(kSignedBulk) + " is signed.]\n");

    run = RunProgram({SIGNING_HOST, "verify", "--json", "--key", Fixture(kKey), Package(kSignedBulk), Package(kUnsigned)});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(json::parse(run.out),
        json({{"results", {{{"package", Package(kSignedBulk)}, {"status", 0}, {"message", Package(kSignedBulk) + " is signed."}},
                              {{"package", Package(kUnsigned)}, {"status", 1}, {"message", Package(kUnsigned) + " is not signed."}}}}}));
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
