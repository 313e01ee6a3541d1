// signing-host as a user runs it: text and JSON output, exit statuses, and its refusals.

#include "PackageMap.h"
#include "TestFiles.h"
#include "PluginHarness.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

using harness::RunProgram;
using nlohmann::json;

// Names of files in the fixture folder, resolved with FixturePath. The key is used from there
// directly, while the three packages below are also copied into each test's own folder, so a test
// picks between FixturePath(name) and Package(name) according to which path it expects in the
// output.
const std::string kKey = "gpg1-key.asc";
const std::string kSignedV3 = "signed-v3.rpm";
const std::string kSignedBulk = "multichunk-v3.rpm";
const std::string kUnsigned = "unsigned.rpm";
// The signing command exactly as the program prints it in its reasons and recipes. Tests append it
// to expected texts that are compared whole, so the program's wording and this constant have to
// change together.
const std::string kLegacySign = "rpmsign --addsign --rpmv3 --define '_gpg_digest_algo sha1'";

// GoogleTest builds a new object of this class for each test, so every test starts with its own
// folder and its own copies. Files of the same name in two tests do not meet, and a test may add
// or damage files without an effect on the others.
class SigningHostTest : public ::testing::Test {
protected:
    // Fills pkgs with one small signed package, one signed package from the multichunk fixture and
    // one unsigned package. copy_file throws when the target exists or the source is missing, so a
    // missing fixture stops the test here and not later with a puzzling verdict.
    void SetUp() override {
        std::filesystem::create_directories(folder.Path() + "/pkgs");
        for (const std::string& name : {kSignedV3, kSignedBulk, kUnsigned}) {
            std::filesystem::copy_file(FixturePath(name), folder.Path() + "/pkgs/" + name);
        }
    }

    // A session over the copied packages, with the package folder given relative to the file.
    std::string Session(const std::vector<std::string>& packages) const {
        // Starts as an explicit array because a default json value is null: an empty package list
        // would otherwise be written as null and not as [].
        json components = json::array();
        for (const std::string& package : packages) {
            components.push_back({{"name", package}, {"package_dir", "pkgs"}, {"package_file", package}});
        }
        // The nesting of braces decides the JSON type. nlohmann::json makes an object from a list
        // whose elements are all pairs that start with a string, and an array from any other list.
        // So products becomes an array that holds one object, and that object has the single
        // member components. Taking away one pair of braces changes the shape of the session
        // without a compile error.
        json session = {{"environment", {{"signature", FixturePath(kKey)}}}, {"products", {{{"components", components}}}}};
        // Each call writes the same session.json and returns the same path. A path from an earlier
        // call therefore points to the newest session, so run the program on one session before
        // asking for the next.
        return folder.Write("session.json", session.dump());
    }

    // The path that the program is expected to print for a copied package: the session gives
    // package_dir as "pkgs", and the program resolves it against the folder of the session file.
    // The file need not exist, and tests use this for missing.rpm too.
    std::string Package(const std::string& name) const { return folder.Path() + "/pkgs/" + name; }

    TempDir folder;
};

TEST_F(SigningHostTest, CheckPrintsTheLogAndTheOutcome) {
    // Both packages carry a signature that the session's key verifies, so this is the run with
    // nothing to report. Exit status 0, result 0 and an empty SIGNIFICANCE have to come together.
    harness::ProgramRun passing = RunProgram({SIGNING_HOST, "check", Session({kSignedV3, kSignedBulk})});
    EXPECT_EQ(passing.exitStatus, 0) << passing.err;
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "the output starts with this text". The same idiom serves as the prefix test in the rest of
    // the tests.
    EXPECT_EQ(passing.out.rfind("signing_validate_package_list: started\n", 0), 0u) << passing.out;
    // The expected text stops at the opening bracket, which leaves the message inside the brackets
    // free. The second package is the one looked for, which shows that the check went on after the
    // first.
    EXPECT_NE(passing.out.find("result 0 (0 is success) for " + Package(kSignedBulk) + " package ["), std::string::npos);
    // One literal covers the end of the log, the blank line and the outcome, so their order and
    // their adjacency are checked as well as their presence. SIGNIFICANCE is printed even when it
    // is empty.
    EXPECT_NE(passing.out.find("signing_validate_package_list: finished\n\nresult: 0\nSIGNIFICANCE = \"\"\n"), std::string::npos);

    harness::ProgramRun failing = RunProgram({SIGNING_HOST, "check", Session({kSignedBulk, kUnsigned})});
    EXPECT_EQ(failing.exitStatus, 1) << failing.err;
    EXPECT_NE(failing.out.find("result 1 (0 is success) for " + Package(kUnsigned) + " package ["), std::string::npos);
    // The values are lists in which each item is preceded by a semicolon, so one failure gives
    // ";1" and not "1". Under each value the program prints one indented line per item with its
    // meaning: "1" becomes "error: a prerequisite failed".
    EXPECT_NE(failing.out.find("result: 1\n"
                               "SIGNIFICANCE = \";1\"\n"
                               "    1: error: a prerequisite failed\n"
                               "SHORT_DESC = \";SIGNING_prereq_err_signing_check_short_desc\"\n"
                               "    SIGNING_prereq_err_signing_check_short_desc: A package failed the signature check.\n"),
        std::string::npos)
        << failing.out;
    // A package that fails is an answer of the check and belongs on standard output. Standard
    // error is for command lines and files that the program could not work with, which end with
    // exit status 2.
    EXPECT_EQ(failing.err, "");
}

TEST_F(SigningHostTest, CheckWritesJson) {
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "check", "--json", Session({kUnsigned, "missing.rpm"})});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    json output = json::parse(run.out);
    // The seven members are the five read below plus summary and packages, which the next test
    // reads. The count has to be taken first: operator[] on a json object that is not const
    // inserts a null member for an unknown name, so the comparison of strict_failure with null
    // would pass for an absent member and would also change the size.
    EXPECT_EQ(output.size(), 7u);
    EXPECT_EQ(output["recipes"], json::array());
    EXPECT_EQ(output["strict_failure"], nullptr);
    EXPECT_EQ(output["result"], 1);
    std::string bad = Package(kUnsigned);
    // The whole log is compared, so an added, dropped or reordered line fails the test. The
    // unsigned package yields a validation line with status 1, the missing one a line saying that
    // it is not verified, and the collected ";1" stands just before the closing line.
    EXPECT_EQ(output["log"], json({"signing_validate_package_list: started",
                                 "signing_get_public_key: public key specified by user " + FixturePath(kKey),
                                 "_signing_validate_file: signing validation result 1 (0 is success) for " + bad +
                                     " package [" + bad + " is not signed.]",
                                 "signing_validate_package_list: component 'missing.rpm' is not verified because it is not available",
                                 "signing_validate_package_list: ;1", "signing_validate_package_list: finished"}));
    // The environment after the check: the signature setting that the session gave, and the three
    // variables that the check set. Because the object is compared whole, a further variable that
    // leaks into the output is caught too.
    EXPECT_EQ(output["environment"], json({{"signature", FixturePath(kKey)}, {"SIGNIFICANCE", ";1"},
                                         {"SHORT_DESC", ";SIGNING_prereq_err_signing_check_short_desc"},
                                         {"FULL_DESC", ";SIGNING_prereq_err_signing_check_full_desc"}}));
}

// The per-package results and the summary come from the plug-in's own log lines, in session order.
TEST_F(SigningHostTest, CheckSummarizesEachComponent) {
    // A folder with a package's name exists but is no file, so it tests a different branch from
    // missing.rpm. Both count as not_available, yet each has its own reason.
    std::filesystem::create_directories(folder.Path() + "/pkgs/folder.rpm");
    harness::ProgramRun run =
        RunProgram({SIGNING_HOST, "check", "--json", Session({kSignedV3, kUnsigned, "missing.rpm", "folder.rpm"})});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    json output = json::parse(run.out);
    // The classes do not overlap and add up to the number of components: 1 verified, 2 not
    // available, 1 failed and 0 not checked make 4.
    EXPECT_EQ(output["summary"],
        json({{"components", 4}, {"verified", 1}, {"not_available", 2}, {"failed", 1}, {"not_checked", 0}}));
    ASSERT_EQ(output["packages"].size(), 4u);
    // The reason is taken from the output itself, so its text is left open here. What the
    // comparison pins are the other values and that the object has no members beyond these six.
    EXPECT_EQ(output["packages"][0], json({{"component", kSignedV3}, {"path", Package(kSignedV3)}, {"status", 0},
                                          {"status_name", "signed"}, {"message", Package(kSignedV3) + " is signed."},
                                          {"reason", output["packages"][0]["reason"]}}));
    EXPECT_EQ(output["packages"][1]["status"], 1);
    EXPECT_EQ(output["packages"][1]["status_name"], "not_signed");
    EXPECT_EQ(output["packages"][1]["message"], Package(kUnsigned) + " is not signed.");
    EXPECT_EQ(output["packages"][1]["reason"], "the package has no signature: sign the package with " + kLegacySign);
    // null and not a number, because no signature status exists for a file that was not there to
    // check. A consumer must not read it as 0, which means signed.
    EXPECT_EQ(output["packages"][2]["status"], nullptr);
    EXPECT_EQ(output["packages"][2]["status_name"], "not_available");
    EXPECT_EQ(output["packages"][2]["reason"], "no file at " + Package("missing.rpm"));
    EXPECT_EQ(output["packages"][3]["status_name"], "not_available");
    EXPECT_EQ(output["packages"][3]["reason"], Package("folder.rpm") + " is a folder, not a package file");

    // A component that is not available does not fail the check by itself: with one package
    // verified and one missing, both the exit status and the result are 0. Only the closing count
    // and the reason under it tell the user.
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
    // Two of the three packages are missing, which fixes both the number and the plural in the
    // expected sentence. The last case of this test covers the singular.
    const std::string session = Session({kSignedV3, "missing.rpm", "gone.rpm"});
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "check", "--strict", session});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.out.find("\nresult: 0\n"), std::string::npos) << run.out;
    // The last line says why the command fails where the plug-in passed.
    const std::string why = "--strict fails the command: 2 components are not available";
    // Takes the last why.size() + 1 characters, the sentence and its newline, so nothing may
    // follow it. If the output were shorter than that, the unsigned subtraction would wrap and
    // substr would throw, which also fails the test.
    EXPECT_EQ(run.out.substr(run.out.size() - why.size() - 1), why + "\n") << run.out;
    run = RunProgram({SIGNING_HOST, "check", "--strict", "--json", session});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    // The exit status is 1 while result stays 0: strictness belongs to the command, and the result
    // reported for the plug-in is not rewritten. The cause is given separately in strict_failure,
    // with the same sentence as in the text output.
    EXPECT_EQ(json::parse(run.out)["result"], 0);
    EXPECT_EQ(json::parse(run.out)["strict_failure"], why);
    // Without --strict the same session passes, and nothing says otherwise.
    run = RunProgram({SIGNING_HOST, "check", "--json", session});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["strict_failure"], nullptr);
    // Session overwrites the file that the variable session points to, so this has to come after
    // the last run that uses that path. With all packages present and signed, --strict leaves no
    // trace in the output.
    run = RunProgram({SIGNING_HOST, "check", "--strict", Session({kSignedV3, kSignedBulk})});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.find("--strict"), std::string::npos) << run.out;

    // The package itself is present and signed, and only the key file is absent, so what is left
    // undone can come from the key alone. This shows that --strict counts components that are not
    // checked as well as those that are not available.
    json noKey = {{"environment", {{"signature", folder.Path() + "/no-key.asc"}}},
        {"products", {{{"components", {{{"name", "a"}, {"package_dir", "pkgs"}, {"package_file", kSignedV3}}}}}}}};
    run = RunProgram({SIGNING_HOST, "check", "--strict", "--json", folder.Write("nokey.json", noKey.dump())});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(json::parse(run.out)["strict_failure"], "--strict fails the command: 1 component is not checked");
}

// Without a key nothing is checked: the summary says so instead of counting them as passed.
TEST_F(SigningHostTest, CheckWithoutKeyLeavesComponentsNotChecked) {
    // The key path is inside the test's folder but no file is written there. Since the one package
    // is a good one, exit status 1 and the count under not_checked result from the absent key.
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
    // Four rounds of four files give 16 packages with signed, unsigned and missing ones
    // interleaved. Neighbours differ in path and often in verdict, so results delivered in the
    // order in which the jobs finish would show up as different text.
    std::vector<std::string> packages;
    for (int copy = 0; copy < 4; ++copy) {
        // The explicit std::string is needed because the type of a braced list in a range-based
        // for is deduced, and all its elements must agree. A plain literal beside three
        // std::string constants would not compile.
        for (const std::string& name : {kSignedBulk, kUnsigned, kSignedV3, std::string("missing.rpm")}) packages.push_back(Package(name));
    }
    // Builds one command line over the same packages for each set of options, so that two runs
    // differ in nothing but the options given. The vectors are inserted in order: options, key,
    // then packages.
    auto verify = [&](std::vector<std::string> options) {
        std::vector<std::string> command = {SIGNING_HOST, "verify"};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {"--key", FixturePath(kKey)});
        command.insert(command.end(), packages.begin(), packages.end());
        return RunProgram(command);
    };
    const harness::ProgramRun inTurn = verify({"--jobs", "1"});
    EXPECT_EQ(inTurn.exitStatus, 1) << inTurn.err;
    // The comparisons below only say that two outputs are equal, which two nearly empty outputs
    // would be too. Requiring at least one line per package, 16 here, gives them something to
    // compare.
    std::size_t lines = 0;
    for (char c : inTurn.out) lines += c == '\n' ? 1 : 0;
    EXPECT_GE(lines, packages.size());
    // The first element spells out its type so that the list's type can be deduced, and the others
    // can then be bare braces. The empty element is the run without --jobs, so the default number
    // of jobs has to keep the order as well.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--jobs=2"}, {"--jobs", "8"}, {"--jobs=64"}, {}, {"--json", "--jobs=3"}}) {
        const harness::ProgramRun run = verify(options);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        // JSON output cannot equal the text of inTurn, so this set of options is held against a
        // JSON run with one job.
        if (options.size() == 2 && options[0] == "--json") {
            const harness::ProgramRun jsonInTurn = verify({"--json", "--jobs=1"});
            EXPECT_EQ(run.out, jsonInTurn.out);
        } else {
            EXPECT_EQ(run.out, inTurn.out);
        }
    }
}

// A header that claims more than 4 GiB (signed-v3.rpm with 2^28 more index entries in its main or
// its signature header, the file extended sparsely so that the claim lies inside it) is refused as
// too large on every road, before any of it is read or held: a 32-bit size_t sees 1,525 bytes of
// the 4,294,968,821 that the main header then claims.
TEST_F(SigningHostTest, HeaderOfMoreThan4GiBIsRefusedOnEveryRoadWithinLittleMemory) {
    const std::vector<std::uint8_t> original = ReadBytes(FixturePath(kSignedV3));
    // Gives the offsets of the parts inside the package, worked out from the unchanged bytes. The
    // loop damages copies, so the map stays valid for both cases.
    const PackageMap map(original);
    // header is the word that the refusal uses for the header, and intro is the offset where that
    // header begins. The signature header directly follows the lead of an RPM file, which is 96
    // bytes long, and the main header's place comes from the map.
    struct Case {
        const char* header;
        std::size_t intro;
    };
    for (const Case& c : {Case{"main", map.mainHeaderOffset}, Case{"signature", 96}}) {
        SCOPED_TRACE(c.header);
        std::vector<std::uint8_t> bytes = original;
        const std::uint32_t indexCount = BigEndian32(bytes, c.intro + 8);
        // An index entry takes 16 bytes, so 2^28 more entries add 16 * 2^28 = 2^32 bytes. In
        // 32-bit arithmetic that addition disappears, and the header would seem to have its old
        // size. That is why this number of entries is chosen and not just a large one.
        PutBigEndian32(bytes, c.intro + 8, indexCount + (1u << 28));
        // The size is 16 bytes of intro, 16 bytes per index entry, and the data length stored at
        // offset 12 of the intro. indexCount is widened to 64 bits before the multiplication,
        // because in 32 bits the test itself would compute the small, wrapped size.
        const std::uint64_t claimed = 16 + 16 * (std::uint64_t{indexCount} + (1u << 28)) + BigEndian32(bytes, c.intro + 12);
        ASSERT_GT(claimed, std::uint64_t{1} << 32);
        const std::string package = folder.Write("huge-header.rpm", std::string(bytes.begin(), bytes.end()));
        // Makes the file longer than the claimed header, with the original payload offset as a
        // margin. Otherwise the claim would run past the end of the file, and the program could
        // refuse it as cut short without looking at the size limit.
        std::filesystem::resize_file(package, c.intro + claimed + map.payloadOffset);

        // 64 MiB is a 64th part of the 4 GiB that the header claims. A reader that tried to hold
        // the header before refusing it could not do so under this limit, so the expected message
        // would not appear.
        constexpr std::uint64_t Limit = 64 * 1024 * 1024;
        const std::string refusal = std::string("Invalid format of data: RPM ") + c.header + " header is too large";
        const std::string message = "Could not verify " + package + " with key " + FixturePath(kKey) + " - " + refusal;
        // rpm_verify itself, in a program that only loads the plug-in.
        harness::ProgramRun run = harness::RunProgramWithDataLimit(
            Limit, {SIGNING_RPM_VERIFY_DRIVER, SIGNING_PLUGIN, package, FixturePath(kKey), "5"});
        // The driver ends with 0 because it could make the call. The verdict is the first word of
        // its output, here 5, followed by the message, and the text is compared whole.
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        EXPECT_EQ(run.out, "5 " + message + "\n");
        // Both policies through the plug-in, and the explanations that read the package again.
        for (const std::vector<std::string>& policy : std::vector<std::vector<std::string>>{{}, {"--policy", "modern"}}) {
            SCOPED_TRACE(policy.empty() ? "default policy" : "modern policy");
            std::vector<std::string> command = {SIGNING_HOST, "verify", "--json", "--key", FixturePath(kKey), package};
            // Inserted after the program and the command word, ahead of the other options. For the
            // empty policy nothing is inserted, and the command runs with the default.
            command.insert(command.begin() + 2, policy.begin(), policy.end());
            run = harness::RunProgramWithDataLimit(Limit, command);
            // An assertion that ends the test, because the output is parsed next and json::parse
            // throws on text that is not JSON, such as the output of a program that ended early.
            ASSERT_EQ(run.exitStatus, 1) << run.err;
            const json result = json::parse(run.out)["results"][0];
            EXPECT_EQ(result["status"], 5);
            EXPECT_EQ(result["message"], message);
            EXPECT_EQ(result["reason"], "the package cannot be read: " + refusal);
        }
        // inspect reports what it finds in a file, so a header that it cannot accept is shown as a
        // problem line and the exit status stays 0. A file that is missing or cannot be opened
        // gives 1, as other tests show.
        run = harness::RunProgramWithDataLimit(Limit, {SIGNING_HOST, "inspect", package});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.out.find("\n  problem: " + refusal + "\n"), std::string::npos) << run.out;
    }
}

TEST_F(SigningHostTest, VerifyReportsEachPackage) {
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "verify", "--key", FixturePath(kKey), Package(kSignedV3), Package(kSignedBulk)});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // One line per package, as rpmkeys -K gives: the path once, the verdict, the signer.
    const std::string signer = " (key ID 0xAE086F74E2D99050)\n";
    // The whole output for two signed packages: a line for each in the order given, a blank line,
    // then the count. Any additional line breaks this comparison.
    EXPECT_EQ(run.out, Package(kSignedV3) + ": signed" + signer + Package(kSignedBulk) + ": signed" + signer +
                           "\n2 of 2 packages signed\n");
    // --verbose adds the engine's message and the full reason.
    run = RunProgram({SIGNING_HOST, "verify", "-v", "-k", FixturePath(kKey), Package(kSignedV3)});
    // The first line is the same as without -v, and the two indented lines are added under it.
    // With a single package no count follows.
    EXPECT_EQ(run.out, Package(kSignedV3) + ": signed" + signer + "    message: " + Package(kSignedV3) +
                           " is signed.\n    reason: signed by key ID 0xAE086F74E2D99050, which the trusted key file "
                           "holds; the stored digests match the package\n");

    run = RunProgram({SIGNING_HOST, "verify", "--json", "--key", FixturePath(kKey), Package(kSignedBulk), Package(kUnsigned)});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    json output = json::parse(run.out);
    // The run records what it ran under.
    EXPECT_EQ(output["policy"], "legacy");
    EXPECT_EQ(output["key"], FixturePath(kKey));
    json results = output["results"];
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
        RunProgram({SIGNING_HOST, "verify", "--key", FixturePath(kKey), Package(kUnsigned), fifo, FixturePath("signed-v3-other.rpm")});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    // The two lines are searched for as one text, so the FIFO's line must directly follow that of
    // the unsigned package. The plain form stops after the cause. The advice on how to sign comes
    // with --verbose, as the next run shows.
    EXPECT_NE(run.out.find(Package(kUnsigned) + ": not_signed: the package has no signature\n" + fifo +
                           ": not_verified: the package file is a FIFO or a device"),
        std::string::npos)
        << run.out;
    // A signer that the key file does not hold is told apart from a broken signature.
    EXPECT_NE(run.out.find("signed-v3-other.rpm: unknown_key (key ID 0x"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", not in the key file)\n"), std::string::npos) << run.out;
    run = RunProgram({SIGNING_HOST, "verify", "--verbose", "--key", FixturePath(kKey), Package(kUnsigned)});
    EXPECT_NE(run.out.find(Package(kUnsigned) + ": not_signed: the package has no signature\n    message: " +
                           Package(kUnsigned) + " is not signed.\n"
                           "    reason: the package has no signature: sign the package with " + kLegacySign + "\n"),
        std::string::npos)
        << run.out;

    // The order of the packages is turned round from the usual good-to-bad order: first a package
    // that was checked and has a status, then one that was not handed over and has none.
    run = RunProgram({SIGNING_HOST, "verify", "--json", "--key", FixturePath(kKey), FixturePath("signed-v3-other.rpm"), fifo});
    json results = json::parse(run.out)["results"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["status"], 2);
    EXPECT_EQ(results[0]["status_name"], "unknown_key");
    // The conversion to std::string throws if the member is null or missing, so this also checks
    // that a signer was found. The expected reason below is built from the two key IDs in the
    // output and not from fixed values.
    const std::string signer = results[0]["signer_key_id"];
    ASSERT_EQ(results[0]["trusted_key_ids"].size(), 1u);
    const std::string trusted = results[0]["trusted_key_ids"][0];
    // A key ID is 8 octets, written as "0x" and 16 hexadecimal digits, which makes 18 characters.
    EXPECT_EQ(signer.size(), 18u);
    EXPECT_NE(signer, trusted);
    EXPECT_EQ(results[0]["reason"], "signed by key ID " + signer + ", the trusted key file holds " + trusted);
    EXPECT_EQ(results[1]["status"], nullptr);
    EXPECT_EQ(results[1]["status_name"], "not_verified");
}

// The confusing verdicts of the legacy policy, each with the same reason in text and in JSON.
TEST_F(SigningHostTest, EachConfusingVerdictHasAReasonInTextAndJson) {
    const std::vector<std::uint8_t> bytes = ReadBytes(FixturePath(kSignedV3));
    std::vector<std::uint8_t> header = bytes;
    // Flips one bit in the data store of the main header. The index and the sizes are unchanged,
    // so the header can still be read, but its stored SHA-1 no longer fits and the reason names
    // tag 269.
    header.at(PackageMap(bytes).mainStoreOffset + 1) ^= 0x01;
    std::vector<std::uint8_t> payload = bytes;
    // Near the end of the file, and so in the payload. The header digests still match, and the
    // mismatch shows in the MD5 of tag 1004, which covers header and payload together.
    payload[bytes.size() - 5] ^= 0x01;
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& content) {
        return folder.Write(name, std::string(content.begin(), content.end()));
    };
    // The order matters: the legacy policy uses the last key of a file, here the one from
    // gpg1-key.pub. signed-v3-other.rpm therefore ends as unknown_key with this file just as with
    // the single key, and the last run of this test checks that the reason mentions the two keys.
    const std::string twoKeys = folder.Write("two-keys.pub", ReadText(FixturePath("other-key.pub")) +
                                                                 ReadText(FixturePath("gpg1-key.pub")));
    const std::string fifo = folder.Path() + "/fifo.rpm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // One verdict that is easy to misread. The reason is given only as far as it is the same for
    // any build of the fixtures; digests and key IDs that follow in the real text are left out.
    struct Case {
        std::string package;
        std::string key;
        std::string statusName;
        std::string reason;  // the start of the reason
    };
    const std::vector<Case> cases = {
        {FixturePath("signed-v4.rpm"), FixturePath("gpg2-default-key.asc"), "error",
         "refused by the legacy policy: the key file's self-signature uses SHA-512, and the legacy policy needs SHA-1"},
        {FixturePath("signed-header-only.rpm"), FixturePath("gpg2-key.asc"), "not_signed",
         "refused by the legacy policy: the package has no header+payload signature (tag 1002); `--policy modern` "
         "accepts it"},
        {FixturePath("signed-v3-other.rpm"), FixturePath(kKey), "unknown_key", "signed by key ID 0x"},
        {FixturePath("signed-v3-other.rpm"), twoKeys, "unknown_key", "signed by key ID 0x"},
        {write("header.rpm", header), FixturePath(kKey), "invalid_hash", "header SHA-1 (tag 269) differs: stored "},
        {write("payload.rpm", payload), FixturePath(kKey), "invalid_hash", "MD5 (tag 1004) differs: stored "},
        {folder.Path() + "/missing.rpm", FixturePath(kKey), "error", "the package file is missing"},
        {folder.Path(), FixturePath(kKey), "error", "the package file is a folder, not a package file"},
        {fifo, FixturePath(kKey), "not_verified", "the package file is a FIFO or a device"},
    };
    // The start of the reason is checked in the JSON run, and then the complete reason from that
    // run is looked for in the text run. In this way the full sentences are compared with each
    // other, though the table holds only their beginnings.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package + " with " + c.key);
        harness::ProgramRun json_run = RunProgram({SIGNING_HOST, "verify", "--json", "--key", c.key, c.package});
        const json result = json::parse(json_run.out)["results"][0];
        EXPECT_EQ(result["status_name"], c.statusName);
        const std::string reason = result["reason"];
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        harness::ProgramRun text = RunProgram({SIGNING_HOST, "verify", "--verbose", "--key", c.key, c.package});
        EXPECT_NE(text.out.find("\n    reason: " + reason + "\n"), std::string::npos) << text.out;
    }
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "verify", "-v", "--key", twoKeys, FixturePath("signed-v3-other.rpm")});
    EXPECT_NE(run.out.find("; the key file holds 2 keys; the legacy policy uses only the last\n"), std::string::npos) << run.out;
}

// inspect shows both kinds of file; its JSON is one object with a member per file.
TEST_F(SigningHostTest, InspectShowsPackagesAndKeyFiles) {
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "inspect", "--json", Package(kSignedV3), FixturePath(kKey)});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    json files = json::parse(run.out)["files"];
    ASSERT_EQ(files.size(), 2u);
    const json& package = files[0];
    EXPECT_EQ(package["kind"], "package");
    EXPECT_EQ(package["lead"]["name"], "fixture-hello-1.0-1");
    // The listed entries and the count in the header's intro are independent in the output, so
    // this catches an entry that was skipped on the way to the list.
    EXPECT_EQ(package["signature_header"]["entries"].size(), package["signature_header"]["index_count"]);
    EXPECT_EQ(package["signature_header"]["entries"][0]["name"], "HEADERSIGNATURES");
    // Two signatures, as the legacy policy asks for: one over the header and one over header and
    // payload. Both are expected to be version 3, RSA with SHA-1, and issued by the key in the
    // second file.
    ASSERT_EQ(package["signatures"].size(), 2u);
    for (const json& signature : package["signatures"]) {
        EXPECT_EQ(signature["version"], 3);
        EXPECT_EQ(signature["public_key_algorithm"], "RSA (1)");
        EXPECT_EQ(signature["hash_algorithm"], "SHA1 (2)");
        // Ties the two files of this run together: the issuer named in the package must equal the
        // key ID that inspect works out for the key file. The ID is not written down here, so
        // regenerated fixtures need no edit.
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

    // A missing file sets the exit status to 1 but does not stop the others from being shown. It
    // is placed last, and its problem line is among the lines looked for.
    run = RunProgram({SIGNING_HOST, "inspect", Package(kSignedV3), FixturePath("subkey-key.asc"), folder.Path() + "/none.rpm"});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    // The leading spaces and the newlines belong to the expectation: they fix the depth at which a
    // field is printed, and that the line ends there.
    for (const char* line : {"  lead:\n", "    name: fixture-hello-1.0-1\n", "  signatures:\n", "      kind: subkey\n",
                             "      key_flags: 0x02 (sign)\n", "none.rpm (package)\n  problem: missing\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
}

// A header-only package with a SHA-2 signature: the modern policy accepts it, the legacy one
// (the default) refuses its hash.
TEST_F(SigningHostTest, VerifyTakesThePolicy) {
    const std::string package = FixturePath("modern-rsa2048.rpm");
    const std::string key = FixturePath("rsa2048-sha512-key.asc");
    // Covers the two ways to give a value: "--policy=modern" is one argument, while "--policy"
    // takes the following one, which is added just below.
    for (const char* policy : {"--policy=modern", "--policy"}) {
        std::vector<std::string> arguments = {SIGNING_HOST, "verify", policy};
        if (std::string(policy) == "--policy") arguments.push_back("modern");
        arguments.insert(arguments.end(), {"--key", key, package});
        harness::ProgramRun run = RunProgram(arguments);
        EXPECT_EQ(run.exitStatus, 0) << policy << ": " << run.err;
        EXPECT_EQ(run.out.find(package + ": signed (key ID 0x"), 0u) << run.out;
    }
    // SIGNING_POLICY chooses the policy as in a session, unless --policy does.
    const auto environmentRun = [&](const std::string& assignment, const std::string& option) {
        // A shell sets the variable for this single run, so the environment of the test program is
        // untouched. The option is left outside the quotes on purpose: the shell splits "--policy
        // legacy" into two words and drops an empty option altogether. The paths are quoted
        // because they must stay one word each.
        return RunProgram({"/bin/sh", "-c", assignment + " exec '" SIGNING_HOST "' verify --json " + option + " --key '" +
                                                 key + "' '" + package + "'"});
    };
    harness::ProgramRun run = environmentRun("SIGNING_POLICY=modern", "");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["policy"], "modern");
    // The option wins over the variable. The same package that passes under modern is refused
    // here, so the verdict as well as the policy member shows which one was in force.
    run = environmentRun("SIGNING_POLICY=modern", "--policy legacy");
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(json::parse(run.out)["policy"], "legacy");
    // An empty value counts like an unset one and gives the default, where an unknown value is
    // refused.
    run = environmentRun("SIGNING_POLICY=", "");
    EXPECT_EQ(json::parse(run.out)["policy"], "legacy");
    // Policy names are matched with their case, so "Modern" is unknown. The message names
    // SIGNING_POLICY as the source, since the user gave no option to look at.
    run = environmentRun("SIGNING_POLICY=Modern", "");
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err, "signing-host: unknown policy 'Modern' in SIGNING_POLICY (legacy, modern or strict)\n");
    // The same command without a policy and with legacy spelled out must give the same refusal.
    // The first list element names its type, from which the type of the whole list is deduced.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{SIGNING_HOST, "verify", "--key", key, package},
          std::vector<std::string>{SIGNING_HOST, "verify", "--policy=legacy", "--key", key, package}}) {
        harness::ProgramRun run = RunProgram(arguments);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_EQ(run.out.find(package + ": error: refused by the legacy policy: the header signature (tag 268) uses "
                                         "SHA-256"),
                  0u)
            << run.out;
        // The reason ends with the way out by another policy, and after a blank line comes the
        // recipe for staying with the legacy one. The expected text crosses that boundary, so it
        // pins the order of the two.
        EXPECT_NE(run.out.find("; `--policy modern` accepts it\n\nto satisfy the legacy policy instead: re-certify the key"),
                  std::string::npos)
            << run.out;
    }
}

// Every package and key file among the fixtures shows every field of its kind.
TEST_F(SigningHostTest, InspectShowsEveryFieldOfEveryFixture) {
    std::vector<std::string> files;
    // Reads one folder level: directory_iterator does not go down into subfolders, so the fixtures
    // of v6 and rpm-keys are not part of this test. A new package or key file placed beside the
    // others is picked up without an edit, and has to satisfy all the expectations below.
    for (const auto& entry : std::filesystem::directory_iterator(SIGNING_FIXTURES)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".rpm" || extension == ".asc" || extension == ".pub") files.push_back(entry.path().string());
    }
    // The order in which a folder is listed is not specified. Sorting makes the command line, and
    // with it the output of a failure, the same from run to run.
    std::sort(files.begin(), files.end());
    // Guards against a wrong or nearly empty fixture folder, for which the loop below would have
    // little or nothing to check and still pass.
    ASSERT_GT(files.size(), 20u);
    std::vector<std::string> command = {SIGNING_HOST, "inspect", "--json"};
    command.insert(command.end(), files.begin(), files.end());
    harness::ProgramRun run = RunProgram(command);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const json reports = json::parse(run.out)["files"];
    ASSERT_EQ(reports.size(), files.size());
    // contains asks for the member and not for a value, so a field that is shown as null satisfies
    // it. A field that is left out of the output does not.
    const auto has = [](const json& object, std::initializer_list<const char*> members, const std::string& where) {
        for (const char* member : members) EXPECT_TRUE(object.contains(member)) << where << ": " << member << "\n" << object;
    };
    for (const json& report : reports) {
        const std::string file = report["file"];
        // The text after << is evaluated only when the expectation fails, that is, when the member
        // exists. This matters because report is const, and operator[] on a const json object is
        // undefined for a missing member.
        EXPECT_FALSE(report.contains("problem")) << file << ": " << report["problem"];
        if (report["kind"] == "package") {
            has(report["lead"], {"magic", "version", "type", "architecture", "name", "os", "signature_type"}, file);
            for (const json& entry : report["signature_header"]["entries"]) has(entry, {"tag", "name", "type", "count", "range"}, file);
            for (const json& signature : report["signatures"]) {
                has(signature, {"tag", "version", "type", "public_key_algorithm", "hash_algorithm", "issuer_key_id",
                                "issuer_fingerprint", "created"}, file);
                // Both issuer fields must be present, and one of them may be null, because a
                // signature can name its issuer by key ID, by fingerprint or by both. With
                // neither, the signer could not be told.
                EXPECT_FALSE(signature["issuer_key_id"].is_null() && signature["issuer_fingerprint"].is_null()) << file;
            }
            EXPECT_GE(report["digests"].size(), 2u) << file;
            for (const json& digest : report["digests"]) EXPECT_EQ(digest["matches"], true) << file << digest;
            // Older packages carry no payload digest; where one is stored, its algorithm and check are shown.
            has(report["main_header"], {"name", "version", "release", "payload_digest"}, file);
            // The member payload_digest is required even where it is null. Only a stored digest
            // has an algorithm and a result of the check to show, so those two are asked for
            // inside this condition.
            if (!report["main_header"]["payload_digest"].is_null()) {
                has(report["main_header"], {"payload_digest_algorithm", "payload_digest_matches"}, file);
            }
        } else {
            EXPECT_EQ(report["kind"], "key file") << file;
            ASSERT_FALSE(report["keys"].empty()) << file;
            for (const json& key : report["keys"]) {
                has(key, {"kind", "algorithm", "bits", "key_id", "fingerprint", "created", "key_flags"}, file);
                // A primary key is certified through its user IDs, and a subkey is tied to the
                // primary key by a binding signature. Each kind therefore has its own member for
                // the hash algorithms used.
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

// inspect --key over packages with several signatures in tag 278: each element with its version,
// algorithms, issuer fingerprint and what it comes to against the key file, the SHA3-256 header
// digest and the SHA-512 and SHA3-256 payload digests with their checks, and the package format;
// a version 4 package without those tags gets none of the new members.
TEST_F(SigningHostTest, InspectShowsTheSignaturesOfTag278AndTheNewDigests) {
    // A prefix that ends in a slash, so that file names can be appended to it directly.
    const std::string v6 = FixturePath("v6/");
    // What is expected of one signature. element is its position within tag 278 and is empty for a
    // signature in tag 268, which has no elements. keyIndex counts the key files of the run from
    // 0, so 0 is the key given with --key and 1 is v6-stranger.asc, and the test adds 1 to step
    // over the package.
    struct Signature {
        std::optional<int> element;
        std::string algorithm;  // empty: unreadable
        std::string keyCheck;
        int keyIndex;  // which key file of the run is the issuer (-1: none of them)
    };
    struct Case {
        std::string package;
        std::string key;
        std::vector<Signature> signatures;
        std::vector<std::pair<std::string, bool>> digests;  // name, matches
    };
    const std::vector<std::pair<std::string, bool>> good = {{"SHA256HEADER", true}, {"SHA3_256HEADER", true}};
    // The first two cases are the same package judged by each signer's key, so the verdicts
    // "ignored" and "verified" change places. In the second, the signer of element 1 is in neither
    // of the key files that were inspected, hence -1. The last case combines a header digest that
    // does not match with a signer that the key file lacks.
    const Case cases[] = {
        {"v6-stranger-and-trusted.rpm", "v6-ed25519.asc",
         {{0, "Ed25519 (27)", "ignored", 1}, {1, "Ed25519 (27)", "verified", 0}}, good},
        {"v6-stranger-and-trusted.rpm", "v6-stranger.asc",
         {{0, "Ed25519 (27)", "verified", 0}, {1, "Ed25519 (27)", "ignored", -1}}, good},
        {"v6-trusted-and-corrupt.rpm", "v6-ed25519.asc",
         {{0, "Ed25519 (27)", "verified", 0}, {1, "Ed25519 (27)", "bad", 0}}, good},
        {"v6-unreadable-base64.rpm", "v6-ed25519.asc", {{0, "Ed25519 (27)", "verified", 0}, {1, "", "unreadable", -1}}, good},
        {"v6-v4compat-rsa2048.rpm", "v4-rsa2048.asc",
         {{std::nullopt, "RSA (1)", "verified", 0}, {0, "RSA (1)", "verified", 0}}, good},
        {"v6-bad-sha3-header.rpm", "v6-ed448.asc", {{0, "Ed25519 (27)", "ignored", -1}},
         {{"SHA256HEADER", true}, {"SHA3_256HEADER", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package + " with " + c.key);
        // The key file is given twice: after --key to judge the signatures, and as a file to
        // inspect so that its fingerprint is in the output. The report order follows the
        // arguments: files[0] is the package, files[1] the key, files[2] the stranger's key.
        const harness::ProgramRun run = RunProgram({SIGNING_HOST, "inspect", "--json", "--key", v6 + c.key, v6 + c.package,
                                                    v6 + c.key, v6 + "v6-stranger.asc"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        const json files = json::parse(run.out)["files"];
        const json& package = files[0];
        EXPECT_EQ(package["key_file"], v6 + c.key);
        EXPECT_EQ(package["main_header"]["format"], 6);
        // Ends the test on a wrong count, because the loop below indexes the reported signatures
        // by the expected ones. The references are const, and reading past the end of a const json
        // array is undefined.
        ASSERT_EQ(package["signatures"].size(), c.signatures.size()) << package["signatures"];
        for (std::size_t i = 0; i < c.signatures.size(); ++i) {
            const Signature& expected = c.signatures[i];
            const json& signature = package["signatures"][i];
            SCOPED_TRACE(signature.dump());
            // Signatures with an element number come from tag 278, and one without comes from tag
            // 268. The package v6-v4compat-rsa2048.rpm has one of each, with the tag 268 signature
            // listed first.
            EXPECT_EQ(signature["tag"], expected.element ? 278 : 268);
            EXPECT_EQ(signature.contains("element"), expected.element.has_value());
            if (expected.element) {
                EXPECT_EQ(signature["element"], *expected.element);
            }
            EXPECT_EQ(signature["key_check"], expected.keyCheck);
            // A reason beside every verdict but a good one; an unreadable element has its problem.
            EXPECT_EQ(signature.contains("why_not"), expected.keyCheck == "ignored" || expected.keyCheck == "bad");
            // An element that could not be decoded has no algorithm, fingerprint or salt to
            // compare. The loop goes on to the next one here, because reading those absent members
            // from a const json object would be undefined.
            if (expected.algorithm.empty()) {
                EXPECT_EQ(signature["problem"], "the element is not base64 text");
                continue;
            }
            EXPECT_EQ(signature["public_key_algorithm"], expected.algorithm);
            // The issuer as the key file's inspection prints its fingerprint: 32 octets for a v6 key.
            const std::string fingerprint = signature["issuer_fingerprint"];
            // Two hexadecimal digits per octet: 64 characters for the 32 octets of version 6 and
            // 40 for the 20 octets of version 4. The salt checked next is likewise a part of
            // version 6 signatures alone.
            EXPECT_EQ(fingerprint.size(), signature["version"] == 6 ? 64u : 40u);
            EXPECT_EQ(signature.contains("salt"), signature["version"] == 6);
            if (expected.keyIndex >= 0) {
                EXPECT_EQ(fingerprint, files[1 + expected.keyIndex]["keys"][0]["fingerprint"].get<std::string>());
            }
        }
        std::vector<std::pair<std::string, bool>> digests;
        for (const json& digest : package["digests"]) digests.emplace_back(digest["name"], digest["matches"]);
        // Compares names, results and order at once. A header digest that is missing, doubled or
        // moved fails as surely as one with the wrong result.
        EXPECT_EQ(digests, c.digests);
        digests.clear();
        for (const json& digest : package["main_header"]["payload_digests"]) {
            // The stored digest is text in hexadecimal: SHA-512 has 64 octets and so 128 digits,
            // SHA3-256 has 32 octets and so 64 digits.
            EXPECT_EQ(digest["stored"].get<std::string>().size(), digest["name"] == "PAYLOADSHA512" ? 128u : 64u);
            digests.emplace_back(digest["name"], digest["matches"]);
        }
        // The same expectation for all cases, including the one with the bad header digest: the
        // payload digests are judged on their own.
        EXPECT_EQ(digests, (std::vector<std::pair<std::string, bool>>{{"PAYLOADSHA512", true}, {"PAYLOADSHA3_256", true}}));
    }

    // As text: one line per element; the unreadable one says why.
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "inspect", "--key", v6 + "v6-ed25519.asc", v6 + "v6-unreadable-base64.rpm"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // The first entry pins offset and range as numbers that belong to the bytes of this fixture,
    // so they change when the package is built anew. The element line shows that a problem and the
    // verdict of the key check stand side by side.
    for (const std::string& line : std::vector<std::string>{"  key_file: " + v6 + "v6-ed25519.asc\n",
                                   "      - tag 278; name OPENPGP; type STRING_ARRAY; count 2; offset 65; range 257, 458\n",
                                   "    - tag 278; entry OPENPGP; element 1; problem the element is not base64 text; key_check unreadable\n",
                                   "    format: 6\n", "    payload_digests:\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    // A key file that cannot be used judges nothing, and says why.
    const json unjudged = json::parse(RunProgram({SIGNING_HOST, "inspect", "--json", "--key", folder.Path() + "/none.asc",
                                                  v6 + "v6-rotation.rpm"}).out)["files"][0]["signatures"];
    // Every signature is still listed when the key file is missing. Each says "not checked" with
    // the cause, which is a different statement from "ignored", where a usable key file was there
    // and did not hold the signer.
    ASSERT_EQ(unjudged.size(), 2u);
    for (const json& signature : unjudged) {
        EXPECT_EQ(signature["key_check"], "not checked");
        EXPECT_EQ(signature["why_not"], "the key file is missing");
    }

    // Without the new tags and without --key, none of the new members.
    const json old = json::parse(RunProgram({SIGNING_HOST, "inspect", "--json", FixturePath("signed-v4.rpm")}).out)["files"][0];
    // Members for newer packages must be absent, not null, in the output for an older package, so
    // a consumer of that output sees no change. The same holds for the members that --key adds.
    EXPECT_FALSE(old.contains("key_file"));
    for (const char* member : {"format", "payload_digests"}) EXPECT_FALSE(old["main_header"].contains(member)) << member;
    for (const json& signature : old["signatures"]) {
        for (const char* member : {"element", "salt", "key_check", "why_not"}) EXPECT_FALSE(signature.contains(member)) << member;
    }
}

// rpm's version 6 test keys, with the fingerprints that rpm prints for them (in capitals here, as
// the inspection prints every fingerprint) and the key ID that is their first 8 octets.
TEST_F(SigningHostTest, InspectPrintsTheFingerprintsOfRpmsV6TestKeys) {
    struct Case {
        std::string file;
        std::string fingerprint;  // as rpm prints it
        std::string algorithm;
        int bits;
    };
    // The values come from outside this program, which makes them an independent check of how a
    // version 6 fingerprint is computed. One key is Ed25519 and one RSA, so both kinds of key
    // material go through the computation.
    const Case cases[] = {
        {"rpm.org-v6-ed25519-test.asc", "036824f0ac60aed6f1a3256f88190469f6d7255e3d8e41c577233aa03e0bb9d3", "Ed25519 (27)", 255},
        {"rpm.org-v6-rsa4k-test.asc", "b0c818335157193717c146bc4092292808d5c705710509340033080ebe457eca", "RSA (1)", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const harness::ProgramRun run = RunProgram({SIGNING_HOST, "inspect", "--json", FixturePath("rpm-keys/" + c.file)});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        const json primary = json::parse(run.out)["files"][0]["keys"][0];
        std::string capitals = c.fingerprint;
        // The parameter is unsigned char because std::toupper is undefined for negative values,
        // which a plain char can hold.
        std::transform(capitals.begin(), capitals.end(), capitals.begin(), [](unsigned char ch) { return std::toupper(ch); });
        EXPECT_EQ(primary["kind"], "primary key");
        EXPECT_EQ(primary["version"], 6);
        EXPECT_EQ(primary["fingerprint"], capitals);
        // The first 16 hexadecimal digits are 8 octets: for the Ed25519 key this gives
        // 0x036824F0AC60AED6. Version 4 keys take their key ID from the end of the fingerprint
        // instead, so mixing up the two rules would show here.
        EXPECT_EQ(primary["key_id"], "0x" + capitals.substr(0, 16));
        EXPECT_EQ(primary["algorithm"], c.algorithm);
        EXPECT_EQ(primary["bits"], c.bits);
        const harness::ProgramRun text = RunProgram({SIGNING_HOST, "inspect", FixturePath("rpm-keys/" + c.file)});
        EXPECT_NE(text.out.find("      fingerprint: " + capitals + "\n"), std::string::npos) << text.out;
    }
}

// What a key's packet does not tell is shown as unknown, not as zero: the size and the
// certification of a key on a curve that is not verified on (its self-signatures are valid, gpg
// checked them), the identity of a key of version 5, whose packet is not read past its version.
TEST_F(SigningHostTest, InspectShowsWhatIsUnknownAsUnknown) {
    struct Case {
        const char* file;
        const char* curve;
        int bits;
    };
    const Case curves[] = {{"brainpoolP256r1-key.asc", "brainpoolP256r1", 256}, {"secp256k1-key.asc", "secp256k1", 256}};
    for (const Case& c : curves) {
        SCOPED_TRACE(c.file);
        const harness::ProgramRun run = RunProgram({SIGNING_HOST, "inspect", "--json", FixturePath(c.file)});
        const json primary = json::parse(run.out)["files"][0]["keys"][0];
        EXPECT_EQ(primary["bits"], c.bits);
        // null means that the certification was not decided. false would say that it was tried and
        // is wrong, which is not true of these keys. The text form below prints the same state as
        // "unknown".
        EXPECT_TRUE(primary["user_ids"][0]["certification_verifies"].is_null());
        EXPECT_NE(primary["unsupported"].get<std::string>().find(c.curve), std::string::npos) << primary;
        const harness::ProgramRun text = RunProgram({SIGNING_HOST, "inspect", FixturePath(c.file)});
        EXPECT_NE(text.out.find("certification_verifies unknown"), std::string::npos) << text.out;
    }
    // gpg2-key.pub's first packet is its key (old format, two length octets): version 5.
    std::vector<std::uint8_t> key = ReadBytes(FixturePath("gpg2-key.pub"));
    // 0x99 is binary 10011001: the set top bit of a packet, the old format, tag 6 for a public
    // key, and a length of two octets. The length is at offsets 1 and 2, so the packet's version
    // is at offset 3. If the fixture began in another way, the next statement would change some
    // other byte.
    ASSERT_EQ(key.at(0), 0x99);
    key.at(3) = 5;
    const std::string version5 = WriteTemporary("inspect-version5.pub", key);
    const json primary = json::parse(RunProgram({SIGNING_HOST, "inspect", "--json", version5}).out)["files"][0]["keys"][0];
    EXPECT_EQ(primary["version"], 5);
    // The version is still reported, since it was read. Everything that depends on the rest of the
    // packet has to be null and not a value made from bytes whose layout is not known.
    for (const char* member : {"algorithm", "bits", "key_id", "fingerprint", "created"}) {
        EXPECT_TRUE(primary[member].is_null()) << member << ": " << primary;
    }
    const std::string text = RunProgram({SIGNING_HOST, "inspect", version5}).out;
    EXPECT_NE(text.find("fingerprint: unknown"), std::string::npos) << text;
    // A creation time of zero would be printed as a date in 1970, so the absence of that year
    // shows that the unknown time was not formatted as a number.
    EXPECT_EQ(text.find("1970"), std::string::npos) << text;
}

// Both option forms, and "--" before a package whose name starts with "-".
TEST_F(SigningHostTest, OptionFormsAndEndOfOptions) {
    std::filesystem::copy_file(FixturePath(kSignedV3), folder.Path() + "/-dash.rpm");
    const std::string dashed = "-dash.rpm";
    // The shell changes into the folder first because the package name has to begin with "-" on
    // the command line, and a full path begins with "/". SIGNING_HOST and SIGNING_PLUGIN are
    // string literals, which the compiler joins with the neighbouring ones.
    harness::ProgramRun run = RunProgram({"/bin/sh", "-c",
        "cd '" + folder.Path() + "' && exec '" SIGNING_HOST "' verify --json --key=" + FixturePath(kKey) + " --plugin=" SIGNING_PLUGIN
        " -- " + dashed});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // The message repeats the path as it was given, relative and with its dash, so the program
    // does not turn it into a full path.
    EXPECT_EQ(json::parse(run.out)["results"][0]["message"], dashed + " is signed.");
    // After "--" the word "--json" is a package path. The output is therefore text, and the path
    // is reported as a missing file. A package may also stand before "--".
    run = RunProgram({SIGNING_HOST, "verify", "--key", FixturePath(kKey), folder.Path() + "/" + dashed, "--", "--json"});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.out.find("\n--json: error: the package file is missing\n"), std::string::npos) << run.out;
}

// Each short option does what its long one does, alone, with its value attached, or run together.
TEST_F(SigningHostTest, ShortOptionsMatchTheLongOnes) {
    const std::string key = FixturePath(kKey);
    const std::vector<std::string> packages = {Package(kSignedV3), Package(kUnsigned)};
    // One of the two packages is unsigned, so a run that was carried out ends with 1. Checking
    // this keeps two refused command lines, which end with 2 and print nothing on standard output,
    // from counting as equal.
    const auto output = [&](std::vector<std::string> options) {
        std::vector<std::string> command = {SIGNING_HOST, "verify"};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), packages.begin(), packages.end());
        const harness::ProgramRun run = RunProgram(command);
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        return run.out;
    };
    // The combined forms are the ones to watch. In "-qk" the value of -k is the next argument, in
    // "-vj2" the flag v is followed by j with its value 2 attached, and in "-k" + key the rest of
    // the word is the value. A letter that takes a value therefore ends the group.
    const struct {
        std::vector<std::string> shortForm;
        std::vector<std::string> longForm;
    } cases[] = {
        {{"-k", key}, {"--key", key}},
        {{"-k" + key}, {"--key=" + key}},
        {{"-q", "-k", key}, {"--quiet", "--key", key}},
        {{"-qk", key}, {"--quiet", "--key", key}},
        {{"-v", "-j", "2", "-k", key}, {"--verbose", "--jobs", "2", "--key", key}},
        {{"-vj2", "-pmodern", "-k", key}, {"--verbose", "--jobs=2", "--policy=modern", "--key", key}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortForm.front());
        EXPECT_EQ(output(c.shortForm), output(c.longForm));
    }
    // Short options are accepted per command, like the long ones: -k belongs to verify and is
    // unknown to check, and -q is unknown to inspect. A missing value is reported under the name
    // that the user typed, here -k.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } refused[] = {
        {{"verify", "-x", "-k", key, Package(kSignedV3)}, "unknown option '-x' for verify"},
        {{"verify", "-qv", "-k", key, Package(kSignedV3)}, "--quiet and --verbose exclude each other"},
        {{"verify", "-k"}, "-k needs a value"},
        {{"check", "-k", key, Session({kSignedV3})}, "unknown option '-k' for check"},
        {{"inspect", "-q", Package(kSignedV3)}, "unknown option '-q' for inspect"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> command = {SIGNING_HOST};
        command.insert(command.end(), r.arguments.begin(), r.arguments.end());
        const harness::ProgramRun run = RunProgram(command);
        EXPECT_EQ(run.exitStatus, 2) << r.error;
        // Compares the first line of standard error only, since a pointer to the help may follow
        // it.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "signing-host: " + r.error);
    }
    // -h after a command is its help.
    EXPECT_EQ(RunProgram({SIGNING_HOST, "verify", "-h"}).out, RunProgram({SIGNING_HOST, "help", "verify"}).out);
}

// --version names this program, whether it verifies post-quantum signatures, the plug-in that it
// loads with its version, and OpenSSL.
TEST_F(SigningHostTest, VersionNamesThePluginAndOpenSsl) {
    const harness::ProgramRun run = RunProgram({SIGNING_HOST, "--version"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> lines;
    // Splits the output at its newlines: end is set in the loop's condition, and the next line
    // starts one character after it. Text after the last newline would not be collected, and the
    // count of four below concerns complete lines.
    for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(run.out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0].rfind("signing-host ", 0), 0u);
    // The version is read from the program's own first line and then expected for the plug-in, so
    // the test demands that both agree without containing a number that changes with each release.
    const std::string version = lines[0].substr(std::string("signing-host ").size());
    EXPECT_EQ(lines[1].rfind("post-quantum signatures (ML-DSA, SLH-DSA): ", 0), 0u) << lines[1];
    // canonical resolves links and relative parts, as the program is expected to do when it names
    // the plug-in that it loaded. The path in SIGNING_PLUGIN need not be in that form.
    EXPECT_EQ(lines[2], "plug-in: " + std::filesystem::canonical(SIGNING_PLUGIN).string() + " (signing " + version + ")");
    EXPECT_EQ(lines[3].rfind("OpenSSL 3.", 0), 0u) << lines[3];
}

TEST_F(SigningHostTest, VersionAndHelp) {
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "--version"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out.rfind("signing-host ", 0), 0u);
    struct Case {
        std::vector<std::string> arguments;
        std::string topic;  // empty: every command
    };
    // The two ways to ask for help, "help check" and "check --help", are both listed for each
    // command. An empty topic stands for the general help.
    const Case cases[] = {{{"help"}, ""},           {{"--help"}, ""},          {{"help", "check"}, "check"},
                          {{"check", "--help"}, "check"}, {{"verify", "--help"}, "verify"},
                          {{"help", "inspect"}, "inspect"}, {{"inspect", "--help"}, "inspect"}};
    for (const Case& c : cases) {
        std::vector<std::string> command = {SIGNING_HOST};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        run = RunProgram(command);
        const std::string shown = c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : "");
        EXPECT_EQ(run.exitStatus, 0) << shown;
        EXPECT_EQ(run.err, "") << shown;
        // The statuses are what check and verify report; inspect reports none.
        for (const char* status : {"0 signed", "1 not_signed", "2 invalid_signature", "3 invalid_hash",
                                   "4 invalid_structure", "5 error"}) {
            // The comparison works in both directions: the table of statuses must be in the
            // general help and in that of check and verify, and must be absent from that of
            // inspect.
            EXPECT_EQ(run.out.find(status) != std::string::npos, c.topic != "inspect") << shown << ": " << status;
        }
        if (!c.topic.empty()) {
            EXPECT_EQ(run.out.rfind("usage: signing-host " + c.topic + " ", 0), 0u) << shown << ": " << run.out;
        }
    }
}

// A command's help lists exactly the options that the command accepts.
TEST_F(SigningHostTest, HelpListsTheOptionsEachCommandTakes) {
    const std::string session = Session({kSignedV3});
    const std::string package = Package(kSignedV3);
    // Each option with a value that is valid for it; an empty string marks a flag that takes none.
    // An option that is added to a command but not to this list is not compared with the help.
    const std::vector<std::pair<std::string, std::string>> options = {
        {"--plugin", SIGNING_PLUGIN}, {"--json", ""}, {"--strict", ""}, {"--key", FixturePath(kKey)},
        {"--policy", "legacy"}, {"--jobs", "2"}};
    for (const std::string command : {"check", "verify", "inspect"}) {
        const std::string help = RunProgram({SIGNING_HOST, "help", command}).out;
        for (const auto& [option, value] : options) {
            std::vector<std::string> arguments = {SIGNING_HOST, command, option};
            if (!value.empty()) arguments.push_back(value);
            // verify cannot run without a key, so one is added, except when --key is itself the
            // option under test and would be given twice.
            if (command == "verify" && option != "--key") arguments.insert(arguments.end(), {"--key", FixturePath(kKey)});
            arguments.push_back(command == "check" ? session : package);
            const harness::ProgramRun run = RunProgram(arguments);
            // Only the message about an unknown option counts as a refusal. Whatever else the run
            // reports does not matter for the question of whether the command knows the option.
            const bool refused = run.err.find("unknown option '" + option + "' for " + command) != std::string::npos;
            // One comparison covers both mistakes: an option that is accepted but not listed, and
            // one that is listed but refused. Options are looked for at the start of a line and
            // followed by a space, so a mention within a sentence does not count.
            EXPECT_EQ(help.find("\n" + option + " ") != std::string::npos, !refused)
                << command << " " << option << ": " << run.err << "\n" << help;
        }
    }
}

// A command line that cannot be run gets its reason and where to find the usage, not the usage.
TEST_F(SigningHostTest, UsageErrorsPointToTheHelp) {
    const std::string session = Session({kSignedV3});
    const std::string package = Package(kSignedV3);
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
        std::string help;
    };
    // The pointer to the help names the command as soon as one is known, and is general before
    // that. In the fifth case the error names 100, which shows that 0064 had been read as 64 and
    // accepted, so the limit is applied to the number and not to how many digits it has.
    const Case cases[] = {
        {{}, "no command given", "signing-host help"},
        {{"frobnicate"}, "unknown command 'frobnicate'", "signing-host help"},
        {{"check", "--verbose", session}, "unknown option '--verbose' for check", "signing-host help check"},
        {{"verify", "--jobs", "65", "--key", FixturePath(kKey), package}, "--jobs takes at most 64, not '65'",
         "signing-host help verify"},
        {{"verify", "--jobs=0064", "--key", FixturePath(kKey), "--jobs=100", package}, "--jobs takes at most 64, not '100'",
         "signing-host help verify"},
        {{"inspect", "--plugin", SIGNING_PLUGIN, package}, "unknown option '--plugin' for inspect",
         "signing-host help inspect"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = {SIGNING_HOST};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const harness::ProgramRun run = RunProgram(command);
        EXPECT_EQ(run.exitStatus, 2) << c.error;
        EXPECT_EQ(run.err, "signing-host: " + c.error + "\nsigning-host: see '" + c.help + "' for the usage\n");
        EXPECT_EQ(run.out, "");
    }
    // The highest number of jobs is taken.
    const harness::ProgramRun most = RunProgram({SIGNING_HOST, "verify", "--jobs=64", "--key", FixturePath(kKey), package});
    EXPECT_EQ(most.exitStatus, 0) << most.err;
}

TEST_F(SigningHostTest, UsageErrorsAndBadSessionFilesExitWith2) {
    std::string session = Session({kSignedBulk});
    std::string directory = folder.Path() + "/pkgs";
    // Command lines and files that cannot be worked with at all, as opposed to packages that fail.
    // 18446744073709551617 is 2^64 + 1, which would become 1 in 64-bit arithmetic and pass as a
    // valid number of jobs. "2x" starts with a number but is none, and a session file given as the
    // plug-in exists but cannot be loaded.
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
        {"verify", "--key", FixturePath(kKey)},
        {"verify", Package(kSignedBulk), "--key"},
        {"check", "--key", FixturePath(kKey), session},
        {"check", "--strict=yes", session},
        {"verify", "--key=", Package(kSignedBulk)},
        {"verify", "--policy=newest", "--key", FixturePath(kKey), Package(kSignedBulk)},
        {"verify", "--jobs=0", "--key", FixturePath(kKey), Package(kSignedBulk)},
        {"verify", "--jobs", "-1", "--key", FixturePath(kKey), Package(kSignedBulk)},
        {"verify", "--jobs=2x", "--key", FixturePath(kKey), Package(kSignedBulk)},
        {"verify", "--jobs=65", "--key", FixturePath(kKey), Package(kSignedBulk)},
        {"verify", "--jobs=18446744073709551617", "--key", FixturePath(kKey), Package(kSignedBulk)},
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
        // Standard error must begin with the program's name, and standard output must stay empty,
        // so that a caller who reads the output does not take an error for a result.
        EXPECT_EQ(run.err.rfind("signing-host: ", 0), 0u) << shown << ": " << run.err;
        EXPECT_EQ(run.out, "") << shown;
    }
}

// With --json even a refusal answers as one object, also when the refusal comes before --json.
TEST_F(SigningHostTest, RefusalsAnswerInJsonWhenAsked) {
    // In the first case the unknown option comes before --json, so the program cannot decide on
    // the form of its answer from what it had read by then. The others fail later: at the session
    // file, at the plug-in, and for want of a key.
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
        // The JSON error is the first line of standard error without the program's name. If there
        // were no newline, find would return npos, adding 1 would give 0, and the comparison with
        // an empty string would fail.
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
        // Only the beginning is compared, because the JSON parser's own words can go on after the
        // expected part.
        EXPECT_EQ(run.err.rfind("signing-host: " + file + ": malformed session file: not valid JSON at " + expected, 0), 0u)
            << run.err;
    }
}

TEST_F(SigningHostTest, SessionFileErrorsNameTheFileAndThePlace) {
    // The file is valid JSON but a name is a number, so the error comes from reading the session
    // and not from the parser. It gives the place as a path with indexes that start at 0, and not
    // as line and column.
    std::string bad = folder.Write("bad.json", R"({"products": [{"components": [{"name": 1}]}]})");
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "check", bad});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err, "signing-host: " + bad + ": malformed session file: \"session.products[0].components[0].name\" must be a text\n");
    std::string missing = folder.Path() + "/missing.json";
    run = RunProgram({SIGNING_HOST, "check", missing});
    EXPECT_EQ(run.err, "signing-host: " + missing + ": cannot read the session file: No such file or directory\n");
}

// Several packages end with one line that counts them by status; JSON always has the counts.
TEST_F(SigningHostTest, VerifySummarizesManyPackages) {
    const std::string fifo = folder.Path() + "/pkgs/fifo.rpm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // One package for each kind of outcome that the summary is to show, and two signed ones: 2
    // signed, 1 not signed, 1 missing and so an error, 1 FIFO that is not verified and 1 with an
    // unknown signer make 6.
    const std::vector<std::string> packages = {Package(kSignedV3), Package(kUnsigned), Package("missing.rpm"), fifo,
                                               FixturePath("signed-v3-other.rpm"), Package(kSignedBulk)};
    std::vector<std::string> command = {SIGNING_HOST, "verify", "--key", FixturePath(kKey)};
    command.insert(command.end(), packages.begin(), packages.end());
    harness::ProgramRun run = RunProgram(command);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    // Text names just the classes that occur, so the broken signatures and digests, of which there
    // are none, are left out. The JSON summary below has every class, with 0 where nothing fell
    // into it.
    const std::string summary = "\n\n2 of 6 packages signed, 1 not signed, 1 unknown key, 1 error, 1 not verified\n";
    // The summary is cut from the end of the output. Without enough characters the unsigned
    // subtraction would wrap and substr would throw, so the length is settled first.
    ASSERT_GT(run.out.size(), summary.size());
    EXPECT_EQ(run.out.substr(run.out.size() - summary.size()), summary) << run.out;

    command.insert(command.begin() + 2, "--json");
    run = RunProgram(command);
    EXPECT_EQ(json::parse(run.out)["summary"],
              json({{"packages", 6}, {"signed", 2}, {"not_signed", 1}, {"invalid_signature", 0}, {"unknown_key", 1}, {"invalid_hash", 0},
                    {"invalid_structure", 0}, {"error", 1}, {"unknown", 0}, {"not_verified", 1}}));

    // One package: its line is the last.
    run = RunProgram({SIGNING_HOST, "verify", "--key", FixturePath(kKey), Package(kSignedV3)});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.find("packages signed"), std::string::npos) << run.out;

    // --quiet: the packages that are not signed and the summary, even of one package.
    command.erase(command.begin() + 2);
    // Puts -q in the place of --json, which the statement before has removed, so the command is
    // again a text run over the same six packages.
    command.insert(command.begin() + 2, "-q");
    run = RunProgram(command);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    // ": signed" does not occur within ": not_signed", because of the word between the colon and
    // "signed", so this search finds only lines of signed packages. Since the first package is
    // signed, the output then has to start with the second.
    EXPECT_EQ(run.out.find(": signed"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.rfind(Package(kUnsigned) + ": not_signed: ", 0), 0u) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - summary.size()), summary) << run.out;
    run = RunProgram({SIGNING_HOST, "verify", "--quiet", "--key", FixturePath(kKey), Package(kSignedV3)});
    // With --quiet the count appears even for one package, since a signed package would otherwise
    // leave the output empty.
    EXPECT_EQ(run.out, "\n1 of 1 packages signed\n");

    // "-" reads the package paths from standard input, one a line.
    std::string list;
    for (const std::string& package : packages) list += package + "\n";
    const std::string listFile = folder.Write("list.txt", list);
    // The shell supplies the list as standard input. The paths must give the same summary as on
    // the command line.
    run = RunProgram({"/bin/sh", "-c", "exec '" SIGNING_HOST "' verify --key '" + FixturePath(kKey) + "' - < '" + listFile + "'"});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(run.out.substr(run.out.size() - summary.size()), summary) << run.out;
    // An empty list is refused with status 2. Ending with 0 would look as if packages had been
    // checked and found good.
    run = RunProgram({"/bin/sh", "-c", "exec '" SIGNING_HOST "' verify --key '" + FixturePath(kKey) + "' - < /dev/null"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err, "signing-host: no package paths on standard input\n");
}

// signing-host as uid 65534 when the test runs as root, which reads any file whatever its mode: a
// copy of the program and the plug-in in a folder of this test that the user can enter. As any
// other user, the program as it is. Skipped says why it cannot be arranged.
struct OtherUser {
    bool asNobody = false;
    std::string host = SIGNING_HOST;
    std::string plugin = SIGNING_PLUGIN;
    std::string skipped;

    // Sets up the copies only when the test runs as root, and otherwise leaves the members at
    // their defaults. openFolder must already be open to the other user, because the probe at the
    // end runs the copied program from inside it.
    explicit OtherUser(const std::string& openFolder) {
        if (geteuid() != 0) return;
        std::filesystem::create_directories(openFolder + "/bin/trov_stuff");
        host = openFolder + "/bin/signing-host";
        plugin = openFolder + "/bin/trov_stuff/signing.so";
        std::filesystem::copy_file(SIGNING_HOST, host);
        std::filesystem::copy_file(SIGNING_PLUGIN, plugin);
        // Set before the probe, because Run reads it to choose the user. With the old value the
        // probe would run as root and prove nothing about uid 65534.
        asNobody = true;
        const harness::ProgramRun probe = Run({host, "--version"});
        if (probe.exitStatus != 0) {
            // A probe that fails is recorded and not reported as a failed test, since it can
            // depend on the machine, for example on a folder above that the other user may not
            // enter.
            skipped = "uid 65534 cannot run " + host + " (exit status " + std::to_string(probe.exitStatus) + ", " +
                      probe.err + ")";
        }
    }

    harness::ProgramRun Run(const std::vector<std::string>& arguments) const {
        return asNobody ? harness::RunProgramAs(65534, 65534, arguments) : harness::RunProgram(arguments);
    }
};

// A package or key that cannot be read is named by the cause, in verify (text and JSON), in the
// check's summary and in inspect, which labels it by its name.
TEST_F(SigningHostTest, UnreadableFilesAreNamedByTheirCause) {
    const std::string open = folder.Path() + "/open";
    std::filesystem::create_directories(open + "/pkgs");
    // Every folder on the way is open to the other user: the test's own folder and this one.
    chmod(folder.Path().c_str(), 0755);
    // The modes are set explicitly because those of newly made folders depend on the umask. One
    // closed folder on the way would make each file below it unreadable, and the cases would fail
    // for the wrong cause.
    chmod(open.c_str(), 0755);
    chmod((open + "/pkgs").c_str(), 0755);
    const std::string key = open + "/pkgs/key.asc";
    std::filesystem::copy_file(FixturePath(kKey), key);
    const std::string unreadable = open + "/pkgs/unreadable.rpm";
    const std::string unreadableKey = open + "/pkgs/unreadable.asc";
    std::filesystem::copy_file(FixturePath(kSignedV3), unreadable);
    std::filesystem::copy_file(FixturePath(kKey), unreadableKey);
    chmod(key.c_str(), 0644);
    // The mode is taken away after the copy has been written. Mode 0 stops an ordinary user even
    // for files of his own, so the case works for any user but root.
    chmod(unreadable.c_str(), 0);
    chmod(unreadableKey.c_str(), 0);
    const std::string signedPackage = open + "/pkgs/signed.rpm";
    std::filesystem::copy_file(FixturePath(kSignedV3), signedPackage);
    chmod(signedPackage.c_str(), 0644);
    const std::string loop = open + "/pkgs/loop.rpm";
    // A link that points to itself, so that resolving it does not end and the system reports too
    // many levels of symbolic links. This holds for root as well.
    ASSERT_EQ(symlink("loop.rpm", loop.c_str()), 0);
    // A path that continues below a regular file. Opening it fails with "not a directory", which
    // is a different cause from a file that is missing, and it too does not depend on the user.
    const std::string belowAFile = signedPackage + "/inner.rpm";
    const std::string missing = open + "/pkgs/missing.rpm";
    // Made after the folders have been opened, as its probe needs to pass through them.
    const OtherUser other(open);

    // One unreadable file and how each command reports it. Either the package or the key is at
    // fault: when key differs from the readable key.asc, the key is the file that inspect is asked
    // about.
    struct Case {
        std::string package;
        std::string key;
        bool needsOtherUser;  // the mode alone stops the reading
        std::string reason;
        std::string inspected;   // inspect's first two lines for the unreadable file
        std::string checkReason;  // empty: the check is not tried
    };
    const Case cases[] = {
        {unreadable, key, true, "the package file cannot be read: permission denied",
         unreadable + " (package)\n  problem: cannot be read: permission denied\n",
         "the package file cannot be read: permission denied"},
        {signedPackage, unreadableKey, true, "the key file " + unreadableKey + " cannot be read: permission denied",
         unreadableKey + " (file)\n  problem: cannot be read: permission denied\n", ""},
        {loop, key, false, "the package file cannot be read: too many levels of symbolic links",
         loop + " (package)\n  problem: cannot be read: too many levels of symbolic links\n",
         loop + " cannot be read: too many levels of symbolic links"},
        {belowAFile, key, false, "the package file cannot be read: not a directory",
         belowAFile + " (package)\n  problem: cannot be read: not a directory\n",
         belowAFile + " cannot be read: not a directory"},
        {missing, key, false, "the package file is missing", missing + " (package)\n  problem: missing\n",
         "no file at " + missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Said at the end, once the other cases have run.
        if (c.needsOtherUser && !other.skipped.empty()) continue;
        const std::string host = c.needsOtherUser ? other.host : SIGNING_HOST;
        // Chooses the user for all commands of one case. host and plugin are chosen by the same
        // condition, because the other user may be unable to reach the program and the plug-in at
        // their normal places.
        const auto run = [&](const std::vector<std::string>& arguments) {
            return c.needsOtherUser ? other.Run(arguments) : RunProgram(arguments);
        };
        const std::string plugin = "--plugin=" + (c.needsOtherUser ? other.plugin : std::string(SIGNING_PLUGIN));
        harness::ProgramRun verify = run({host, "verify", plugin, "--json", "--key", c.key, c.package});
        if (c.key != key) {
            // A key file that cannot serve stops the run before any package, in one line.
            EXPECT_EQ(verify.exitStatus, 2) << verify.err;
            EXPECT_EQ(json::parse(verify.out)["error"], c.reason) << verify.out;
            verify = run({host, "verify", plugin, "--key", c.key, c.package});
            EXPECT_EQ(verify.err, "signing-host: " + c.reason + "\n");
            EXPECT_EQ(verify.out, "");
        } else {
            EXPECT_EQ(verify.exitStatus, 1) << verify.err;
            EXPECT_EQ(json::parse(verify.out)["results"][0]["reason"], c.reason) << verify.out;
            verify = run({host, "verify", plugin, "--key", c.key, c.package});
            EXPECT_EQ(verify.out, c.package + ": error: " + c.reason + "\n");
        }

        // The file at fault in this case: the package when the key is the readable one, and
        // otherwise the key file.
        const std::string inspected = c.key == key ? c.package : c.key;
        const harness::ProgramRun inspect = run({host, "inspect", inspected});
        EXPECT_EQ(inspect.exitStatus, 1);
        EXPECT_EQ(inspect.out, c.inspected);

        if (c.checkReason.empty()) continue;
        // The path is split into folder and name because a session gives them separately. For the
        // path below a file, the folder is then signed.rpm, a regular file. The folder is a full
        // path here, so it does not depend on where the session file lies.
        const std::filesystem::path path(c.package);
        json session = {{"environment", {{"signature", c.key}}},
                        {"products", {{{"components", {{{"name", "it"}, {"package_dir", path.parent_path().string()},
                                                        {"package_file", path.filename().string()}}}}}}}};
        const std::string sessionFile = open + "/session.json";
        WriteText(sessionFile, session.dump());
        // The session file is written by the user who runs the test and has to be readable for uid
        // 65534 too. Otherwise the check would stop at the session and not reach the package.
        chmod(sessionFile.c_str(), 0644);
        harness::ProgramRun check = run({host, "check", plugin, sessionFile});
        EXPECT_NE(check.out.find("\n    it: " + c.checkReason + "\n"), std::string::npos) << check.out;
        check = run({host, "check", plugin, "--json", sessionFile});
        EXPECT_EQ(json::parse(check.out)["packages"][0]["reason"], c.checkReason) << check.out;
    }
    // Comes last because GTEST_SKIP leaves the function and marks the test as skipped. Placed
    // earlier, it would also drop the cases that any user can run.
    if (!other.skipped.empty()) GTEST_SKIP() << "the permission cases were not tried: " << other.skipped;
}

// A file given as the key by mistake is named for what it is, with what to give instead.
TEST_F(SigningHostTest, KeyFilesGivenByMistakeSayWhatTheyAre) {
    // The program suggests exporting the key that signed the package, so the expected command
    // needs that key's ID. It is asked from a run with the right key and not written down.
    const std::string signer = json::parse(RunProgram({SIGNING_HOST, "verify", "--json", "--key", FixturePath(kKey),
                                                       Package(kSignedV3)}).out)["results"][0]["signer_key_id"];
    const std::string exportCommand = "gpg --armor --export " + signer;
    std::string secretArmor = ReadText(FixturePath(kKey));
    // Relabels both the BEGIN and the END line and leaves the contents as they are, so the label
    // alone makes the file a secret key export. The loop ends because the new text does not
    // contain the text searched for; 16 is the length of that text.
    for (std::size_t at; (at = secretArmor.find("PUBLIC KEY BLOCK")) != std::string::npos;) {
        secretArmor.replace(at, 16, "PRIVATE KEY BLOCK");
    }
    // A raw secret-key export starts with a secret key packet (tag 5) where a public one has tag 6.
    std::string secretPackets = ReadText(FixturePath("gpg1-key.pub"));
    // 0x99 and 0x95 differ only in the tag bits: tag 6 gives 0x80 + 6 * 4 + 1, tag 5 gives 0x80 +
    // 5 * 4 + 1. The cast is needed because char can be signed, and the byte would then compare as
    // a negative number.
    ASSERT_EQ(static_cast<unsigned char>(secretPackets[0]), 0x99u);
    secretPackets[0] = static_cast<char>(0x95);
    const std::string twoBlocks = ReadText(FixturePath(kKey)) + ReadText(FixturePath("other-key.asc"));
    struct Case {
        std::string key;
        std::string reason;
        std::string kind;  // as inspect labels the file
        bool modernToo;    // the modern policy refuses it with the same reason
    };
    // The first six files contain no usable public key, so the policy makes no difference. The
    // last holds two whole key blocks, which the legacy policy refuses and the modern one reads,
    // so it is a verdict about the package and not an error of the command.
    const Case cases[] = {
        {FixturePath(kSignedV3), "the key file is an RPM package, not a public key: give the signer's public key instead (" +
                                 exportCommand + ")", "package", true},
        {folder.Write("empty.asc", ""), "the key file is empty: export the signer's public key into it (" + exportCommand +
                                            "; gpg writes nothing for a key it does not hold)", "empty file", true},
        {folder.Write("secret.asc", secretArmor),
         "the key file is a secret key export, not a public key: give the public key instead (" + exportCommand +
             "), and keep the secret key with the signer", "secret key export", true},
        {folder.Write("secret.gpg", secretPackets),
         "the key file is a secret key export, not a public key: give the public key instead (" + exportCommand +
             "), and keep the secret key with the signer", "secret key export", true},
        {FixturePath("data.txt.v4.sig"), "the key file is an OpenPGP signature, not a public key: give the signer's public "
                                     "key instead (" + exportCommand + ")", "signature", true},
        {FixturePath("data.txt"), "the key file is not an OpenPGP public key (neither an armored key block nor key "
                              "packets): give the signer's public key instead (" + exportCommand + ")", "other file", true},
        {folder.Write("two-blocks.asc", twoBlocks),
         "refused by the legacy policy: the key file holds 2 armored key blocks one after the other, and the legacy "
         "policy reads a file of one block; `--policy modern` accepts it",
         "key file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        for (const std::string policy : {"legacy", "modern"}) {
            const harness::ProgramRun run =
                RunProgram({SIGNING_HOST, "verify", "--json", "--policy", policy, "--key", c.key, Package(kSignedV3)});
            if (c.modernToo) {
                // No key at all: said once, in place of any package's verdict.
                const std::string named = "the key file " + c.key + c.reason.substr(std::string("the key file").size());
                EXPECT_EQ(run.exitStatus, 2) << policy;
                EXPECT_EQ(json::parse(run.out), json({{"error", named}})) << policy;
                EXPECT_EQ(run.err, "signing-host: " + named + "\n") << policy;
                continue;
            }
            const json output = json::parse(run.out);
            const json result = output["results"][0];
            if (policy == "legacy") {
                EXPECT_EQ(result["status"], 5) << policy;
                EXPECT_EQ(result["reason"], c.reason) << policy;
                // The advice for this refusal is separate from the reason and stands once in
                // recipes. It names the signer's key, because of the two blocks that is the one to
                // keep.
                EXPECT_EQ(output["recipes"], json({"keep only the block of the key that signs the packages (" +
                                                   exportCommand + ")"}));
            } else {
                EXPECT_EQ(result["status"], 0) << policy << ": " << result["reason"];
            }
        }
        const harness::ProgramRun inspect = RunProgram({SIGNING_HOST, "inspect", c.key});
        // inspect labels the file by its contents, so a wrong file is recognised there too. The
        // exit status is left open.
        EXPECT_EQ(inspect.out.rfind(c.key + " (" + c.kind + ")\n", 0), 0u) << inspect.out;
    }
}

// A key certified again with SHA-1 whose encryption subkey's binding still uses SHA-512: the reason
// names the binding, and the gpg command it gives makes a key file that the legacy policy reads.
TEST_F(SigningHostTest, RecertifiedKeyNamesTheBindingAndItsMend) {
    const std::string key = FixturePath("recertified-key.asc");
    const json keys = json::parse(RunProgram({SIGNING_HOST, "inspect", "--json", key}).out)["files"][0]["keys"];
    // The primary key comes first and its one subkey second. The expected texts below take their
    // fingerprints and key ID from these two entries.
    ASSERT_EQ(keys.size(), 2u);
    const std::string primary = keys[0]["fingerprint"];
    const std::string subkey = keys[1]["fingerprint"];
    // Used twice: inside the expected recipe, and as a command that is really run below. This
    // shows that the printed advice works as it stands.
    const std::string dropCommand =
        "gpg --armor --export-filter drop-subkey='fpr = " + subkey + "' --export " + primary;
    const std::string reason =
        "refused by the legacy policy: the binding of subkey " + keys[1]["key_id"].get<std::string>() +
        " (encryption) uses SHA-512, though the key's self-signature uses SHA-1, and the legacy policy needs SHA-1; "
        "`--policy modern` accepts it";
    const std::string recipe = "export the key without that subkey (" + dropCommand + ") or bind it again with SHA-1 "
        "(gpg --cert-digest-algo SHA1 --quick-set-expire " + primary + " 0 " + subkey + ", then export)";
    harness::ProgramRun run = RunProgram({SIGNING_HOST, "verify", "--json", "--key", key, Package(kSignedV3)});
    json output = json::parse(run.out);
    json result = output["results"][0];
    EXPECT_EQ(result["status"], 5);
    EXPECT_EQ(result["reason"], reason);
    EXPECT_EQ(output["recipes"], json({recipe}));

    // The export without the subkey, from the public key alone, in a GnuPG home of the test's own.
    const std::string home = folder.Path() + "/gnupg";
    std::filesystem::create_directories(home);
    // GnuPG expects its home folder to be closed to others and complains about wider modes.
    chmod(home.c_str(), 0700);
    const std::string dropped = folder.Path() + "/dropped.asc";
    // GNUPGHOME is exported so that both gpg commands use the test's folder and not the keyring of
    // the user. The && chain stops at the first failure, so a failed import shows in the exit
    // status. The drop command goes in unquoted because it has quotes of its own.
    run = RunProgram({"/bin/sh", "-c", "export GNUPGHOME='" + home + "' && gpg --batch --quiet --import '" + key +
                                           "' 2>/dev/null && " + dropCommand + " > '" + dropped + "'"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Ends the background programs that gpg may have started for this home, before the folder goes
    // away with the test. The closing "true" makes the outcome irrelevant, as there may be none to
    // stop.
    RunProgram({"/bin/sh", "-c", "gpgconf --homedir '" + home + "' --kill all 2>/dev/null; true"});
    run = RunProgram({SIGNING_HOST, "verify", "--json", "--key", dropped, Package(kSignedV3)});
    result = json::parse(run.out)["results"][0];
    // Read now: signed-v3.rpm is only signed by another key.
    EXPECT_EQ(result["status"], 2) << result["reason"];
    EXPECT_EQ(result["trusted_key_ids"], json({keys[0]["key_id"]}));
}

// A package that the legacy policy refuses only for what the modern policy accepts says so first,
// and gets every fix in one recipe, given once per run; in a session the other policy is named by
// its setting, SIGNING_POLICY.
TEST_F(SigningHostTest, RefusedPackageGetsEveryFixAtOnce) {
    const std::string sign = "sign the package with " + kLegacySign;
    // Left open after the option's name: the first case completes it with the key's fingerprint,
    // the expiry value 0 and the closing bracket.
    const std::string recertify = "re-certify the key with SHA-1 (gpg --cert-digest-algo SHA1 --quick-set-expire ";
    const std::string sha512Key = FixturePath("rsa2048-sha512-key.asc");
    const std::string sha512Fingerprint =
        json::parse(RunProgram({SIGNING_HOST, "inspect", "--json", sha512Key}).out)["files"][0]["keys"][0]["fingerprint"];
    struct Case {
        std::string package;
        std::string key;
        int status;
        std::string problems;  // what the legacy policy refuses
        std::string recipe;    // what would make it accept the package, given once per run
    };
    // The cases go from three refusals at once to a single one. Where a hash is refused the status
    // is 5; where only the header+payload signature is lacking it is 1, so the status tells them
    // apart though the reasons begin alike. A recipe mentions the key only if the key is part of
    // the problem.
    const Case cases[] = {
        {"modern-rsa2048.rpm", sha512Key, 5,
         "the header signature (tag 268) uses SHA-256, and the legacy policy needs SHA-1; the package has no "
         "header+payload signature (tag 1002); the key file's self-signature uses SHA-512",
         recertify + sha512Fingerprint + " 0) and export it again, then " + sign},
        {"signed-default.rpm", FixturePath("gpg2-key.asc"), 5,
         "the header signature (tag 268) uses SHA-512, and the legacy policy needs SHA-1; the package has no "
         "header+payload signature (tag 1002)", sign},
        {"signed-header-only.rpm", FixturePath("gpg2-key.asc"), 1,
         "the package has no header+payload signature (tag 1002)", sign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        // Copied into pkgs so that one file serves both commands: verify gets this full path, and
        // the session names the same file through its relative package_dir.
        const std::string package = folder.Path() + "/pkgs/" + c.package;
        std::filesystem::copy_file(FixturePath(c.package), package);
        const harness::ProgramRun verify = RunProgram({SIGNING_HOST, "verify", "--json", "--key", c.key, package});
        const json output = json::parse(verify.out);
        const json result = output["results"][0];
        EXPECT_EQ(result["status"], c.status);
        EXPECT_EQ(result["reason"], "refused by the legacy policy: " + c.problems + "; `--policy modern` accepts it");
        EXPECT_EQ(output["recipes"], json({c.recipe}));
        // Many such packages get the recipe once, after the summary.
        const harness::ProgramRun many = RunProgram({SIGNING_HOST, "verify", "--key", c.key, package, package, package});
        const std::string recipeLine = "\nto satisfy the legacy policy instead: " + c.recipe + "\n";
        EXPECT_EQ(many.out.substr(many.out.size() - recipeLine.size()), recipeLine) << many.out;
        // The first and the last occurrence are at the same place, so the recipe appears once
        // although three packages were refused. The comparison before has already shown that it is
        // there, at the very end.
        EXPECT_EQ(many.out.find(c.recipe), many.out.rfind(c.recipe)) << many.out;

        json session = {{"environment", {{"signature", c.key}}},
                        {"products", {{{"components", {{{"name", "it"}, {"package_dir", "pkgs"}, {"package_file", c.package}}}}}}}};
        const std::string sessionFile = folder.Write("refused.json", session.dump());
        // The problems are worded as for verify, and only the way out differs: a session is
        // changed by its setting and not by an option of verify, so "--policy" must not appear in
        // the text of the check.
        const std::string inSession =
            "refused by the legacy policy: " + c.problems + "; SIGNING_POLICY=modern in the session accepts it";
        harness::ProgramRun check = RunProgram({SIGNING_HOST, "check", "--json", sessionFile});
        EXPECT_EQ(json::parse(check.out)["packages"][0]["reason"], inSession) << check.out;
        EXPECT_EQ(json::parse(check.out)["recipes"], json({c.recipe})) << check.out;
        check = RunProgram({SIGNING_HOST, "check", sessionFile});
        EXPECT_NE(check.out.find("\n    it: " + inSession + "\nto satisfy the legacy policy instead: " + c.recipe + "\n"),
                  std::string::npos)
            << check.out;
        EXPECT_EQ(check.out.find("--policy"), std::string::npos) << check.out;
    }
}

// Each status answers what the README's table and the help say it covers: every row is run here.
TEST_F(SigningHostTest, EachStatusCoversWhatTheTableSays) {
    const std::vector<std::uint8_t> bytes = ReadBytes(FixturePath(kSignedV3));
    const PackageMap map(bytes);
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& content) {
        return folder.Write(name, std::string(content.begin(), content.end()));
    };
    // Makes entries disappear without moving a byte. The number in the index is overwritten with
    // unused ones from 1097 upwards, so for {269, 273} the first becomes 1097 and the second 1098.
    // Sizes, offsets and the main header stay as they were, and the verdict depends on the absent
    // tag alone. The places are looked up in the original bytes, which are not changed.
    const auto retagged = [&](std::vector<std::uint32_t> tags) {
        std::vector<std::uint8_t> copy = bytes;
        std::uint32_t unused = 1097;
        for (std::uint32_t tag : tags) PutBigEndian32(copy, map.EntryIndex(bytes, tag), unused++);
        return copy;
    };
    // A letter of the package name: the header still reads, its digests no longer match.
    std::vector<std::uint8_t> header = bytes;
    header.at(map.mainStoreOffset + 2) ^= 0x01;
    std::vector<std::uint8_t> signature = bytes;
    std::uint32_t length = 0;
    const std::size_t headerSignature = map.EntryData(bytes, 268, &length);
    // The third byte from the end of the signature, inside its number and away from the packet's
    // lengths and algorithm fields. The signature can still be read but no longer fits the header.
    signature.at(headerSignature + length - 3) ^= 0x01;
    // No payload, with an MD5 of the main header alone, so that the digests still match.
    std::vector<std::uint8_t> noPayload(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(map.payloadOffset));
    {
        const std::vector<std::uint8_t> mainHeader(bytes.begin() + static_cast<std::ptrdiff_t>(map.mainHeaderOffset),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(map.payloadOffset));
        const std::string path = write("main-header.bin", mainHeader);
        // The -r option prints the digest first and the file name after it, so the hexadecimal
        // digits start at the beginning of the output.
        const harness::ProgramRun md5 = RunProgram({"/usr/bin/openssl", "dgst", "-md5", "-r", path});
        ASSERT_EQ(md5.exitStatus, 0) << md5.err;
        const std::size_t at = map.EntryData(bytes, 1004);
        for (std::size_t i = 0; i < 16; ++i) {
            // Turns two digits into one byte: for i = 15 these are characters 30 and 31, the last
            // of the 32. at throws if the MD5 entry were not inside the shortened file.
            noPayload.at(at + i) = static_cast<std::uint8_t>(std::stoul(md5.out.substr(2 * i, 2), nullptr, 16));
        }
    }
    std::vector<std::uint8_t> leadVersion = bytes;
    // The lead starts with four bytes of magic number, and the byte after them is the major
    // version of the format.
    leadVersion[4] = 4;
    const std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    struct Case {
        std::string what;
        std::string package;
        std::string key;
        std::string policy;
        int status;
    };
    const std::string key = FixturePath(kKey);
    const std::string modernKey = FixturePath("rsa2048-sha512-key.asc");
    // One row per statement about a status, with the policy named in each. Several files stand
    // here twice under different policies: alive-sha1-2012.rpm passes under modern and ends with 2
    // under strict, and modern-rsa2048.rpm passes under modern and strict and ends with 5 under
    // legacy.
    const Case cases[] = {
        {"signed", FixturePath(kSignedV3), key, "legacy", 0},
        {"signed, header only, modern", FixturePath("modern-rsa2048.rpm"), modernKey, "modern", 0},
        {"no signature", FixturePath(kUnsigned), key, "legacy", 1},
        {"no signature, modern", FixturePath(kUnsigned), key, "modern", 1},
        {"no header+payload signature", FixturePath("signed-header-only.rpm"), FixturePath("gpg2-key.asc"), "legacy", 1},
        {"EdDSA only", FixturePath("modern-ed25519.rpm"), FixturePath("ed25519-key.asc"), "legacy", 1},
        {"no header signature", write("no-268.rpm", retagged({268})), key, "legacy", 1},
        {"no header signature, modern", write("no-268.rpm", retagged({268})), key, "modern", 1},
        {"payload not covered, modern", FixturePath("modern-no-payload-digest.rpm"), modernKey, "modern", 1},
        {"another signer", FixturePath("signed-v3-other.rpm"), key, "legacy", 2},
        {"signature changed", write("signature.rpm", signature), key, "legacy", 2},
        {"header changed", write("header.rpm", header), key, "legacy", 3},
        {"header changed, modern", write("header.rpm", header), key, "modern", 3},
        {"no MD5 entry", write("no-md5.rpm", retagged({1004})), key, "legacy", 4},
        {"no header SHA-1 entry", write("no-sha1.rpm", retagged({269})), key, "legacy", 4},
        {"no header digest, modern", write("no-digests.rpm", retagged({269, 273})), key, "modern", 4},
        {"no payload", write("no-payload.rpm", noPayload), key, "legacy", 4},
        {"cut short", write("truncated.rpm", truncated), key, "legacy", 5},
        {"cut short, modern", write("truncated.rpm", truncated), key, "modern", 5},
        {"lead version 4.0", write("lead.rpm", leadVersion), key, "legacy", 5},
        {"not a package", FixturePath("data.txt"), key, "legacy", 5},
        {"missing", folder.Path() + "/missing.rpm", key, "legacy", 5},
        {"a folder", folder.Path(), key, "legacy", 5},
        {"refused hash", FixturePath("modern-rsa2048.rpm"), modernKey, "legacy", 5},
        {"refused key", FixturePath(kSignedV3), FixturePath("gpg2-default-key.asc"), "legacy", 5},
        {"key not RSA", FixturePath(kSignedV3), FixturePath("ed25519-key.asc"), "legacy", 5},
        {"no usable key, modern", FixturePath("modern-revoked.rpm"), FixturePath("revoked-key.asc"), "modern", 5},
        {"no key file", FixturePath(kSignedV3), folder.Path() + "/missing.asc", "modern", 5},
        {"signed, strict", FixturePath("modern-rsa2048.rpm"), modernKey, "strict", 0},
        {"SHA-1 made after 2013, strict", FixturePath("signed-v4.rpm"), FixturePath("gpg2-key.asc"), "strict", 5},
        {"RSA 1024, strict", FixturePath("alive-sha1-2012.rpm"), FixturePath("rsa1024-key.asc"), "strict", 2},
        {"RSA 1024, modern", FixturePath("alive-sha1-2012.rpm"), FixturePath("rsa1024-key.asc"), "modern", 0},
    };
    for (const Case& c : cases) {
        const harness::ProgramRun run =
            RunProgram({SIGNING_HOST, "verify", "--json", "--policy", c.policy, "--key", c.key, c.package});
        // verify stops before any package for a key file that no package could pass with; rpm_verify
        // answers 5 for it.
        if (c.what == "no usable key, modern" || c.what == "no key file") {
            EXPECT_EQ(run.exitStatus, 2) << c.what;
            EXPECT_TRUE(json::parse(run.out).contains("error")) << c.what;
            continue;
        }
        const json result = json::parse(run.out)["results"][0];
        EXPECT_EQ(result["status"], c.status) << c.what << ": " << result["message"] << " / " << result["reason"];
    }
}

}  // namespace

namespace {

using harness::RunProgram;
using nlohmann::json;

// A session that leaves TEMP_FOLDER unset (or empty) gets a private temporary folder of its own
// for the download, removed after the check; a folder that the session names is used as it is.
TEST(SigningHostTemporaryFolder, DownloadWithoutTempFolderGoesToAPrivateFolder) {
    // Three separate folders: one for the session file, one that stands in for the system's
    // temporary folder, and one that a session names itself. Keeping them apart lets the test see
    // exactly where the program wrote.
    TempDir folder, system_temp, named;
    harness::ToolPath tools({"which", "wget"});
    harness::KeyService service({{200, ReadText(FixturePath("gpg1-key.asc"))}});
    const char* saved = std::getenv("TMPDIR");
    // Copied into a string before setenv is called, because the pointer from getenv may no longer
    // be valid after the variable is changed. Whether it was set at all is still told by comparing
    // the pointer with null.
    const std::string restore = saved != nullptr ? saved : "";
    // The program inherits this variable and makes its private folder below it. As the folder
    // starts empty and belongs to this test, anything left behind in it comes from the program.
    setenv("TMPDIR", system_temp.Path().c_str(), 1);
    struct Case {
        const char* what;
        std::optional<std::string> temp_folder;
        bool private_folder;
    };
    const Case cases[] = {{"unset", std::nullopt, true}, {"empty", "", true}, {"named", named.Path(), false}};
    for (const Case& c : cases) {
        // No signature setting here: the session gives a URL, so the check has to fetch the key
        // and needs a folder to put it in.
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
            // Cuts the folder out of a log line that continues with "/PUBLIC_KEY.PUB]" after it.
            // That ending is 16 characters long, so another file name or ending in the log needs
            // another number here.
            if (line.rfind(obtained, 0) == 0) used = line.substr(obtained.size(), line.size() - obtained.size() - 16);
        }
        ASSERT_FALSE(used.empty()) << c.what << ": " << run.out;
        if (c.private_folder) {
            EXPECT_EQ(used.rfind(system_temp.Path() + "/signing-host-", 0), 0u) << c.what << ": " << used;
            // The folder is looked for after the program has ended, so this shows that it was
            // removed, while the log line proves that it had been in use.
            EXPECT_FALSE(PathExists(used)) << c.what;
            // The output shows the session's own environment.
            EXPECT_EQ(output["environment"].contains("TEMP_FOLDER"), c.temp_folder.has_value()) << c.what;
        } else {
            EXPECT_EQ(used, named.Path());
            EXPECT_TRUE(PathExists(used + "/PUBLIC_KEY.PUB"));
        }
        // Checked in all three cases: after a private folder nothing may be left, and with a named
        // folder nothing should have been made here in the first place.
        EXPECT_TRUE(std::filesystem::is_empty(system_temp.Path())) << c.what;
    }
    // Puts the variable back for the tests that run later in the same process. An unset variable
    // is removed again and not set to an empty text, since programs can treat the two differently.
    if (saved != nullptr) {
        setenv("TMPDIR", restore.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

}  // namespace
