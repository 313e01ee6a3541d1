// The plug-in's entry point, loaded with dlopen into this process, which provides the host layer:
// package list validation, the key file check and the reported outcomes.

#include "PluginHarness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>


namespace {

using harness::RunCheck;
using harness::ValueOf;
using Lines = std::vector<std::string>;

const std::string kKey = "gpg1-key.asc";
const std::string kSignedV3 = "signed-v3.rpm";
const std::string kSignedBulk = "multichunk-v3.rpm";
const std::string kUnsigned = "unsigned.rpm";

const std::string kStarted = "signing_validate_package_list: started";
const std::string kFinished = "signing_validate_package_list: finished";

std::string UserKey(const std::string& path) { return "signing_get_public_key: public key specified by user " + path; }

std::string Verified(int status, const std::string& path, const std::string& message) {
    return "_signing_validate_file: signing validation result " + std::to_string(status) + " (0 is success) for " + path +
        " package [" + message + "]";
}

std::string NotAvailable(const std::string& name) {
    return "signing_validate_package_list: component '" + name + "' is not verified because it is not available";
}

void ExpectNoOutcome(const host::Session& session) {
    for (const char* key : {"SIGNIFICANCE", "SHORT_DESC", "FULL_DESC"}) EXPECT_EQ(ValueOf(session, key), "<unset>") << key;
}

class PluginPackageList : public ::testing::Test {
protected:
    void SetUp() override { session.Environment()["signature"] = key; }

    Lines Around(const Lines& middle) const {
        Lines lines = {kStarted, UserKey(key)};
        lines.insert(lines.end(), middle.begin(), middle.end());
        lines.push_back(kFinished);
        return lines;
    }

    std::string key = FixturePath(kKey);
    host::Session session;
};

TEST_F(PluginPackageList, NothingToVerifySucceedsWithoutOutcome) {
    for (int products : {0, 2}) {
        host::Session empty;
        empty.Environment()["signature"] = key;
        for (int i = 0; i < products; ++i) empty.AddProduct();
        harness::CheckRun run = RunCheck(empty);
        EXPECT_EQ(run.result, 0) << products;
        EXPECT_EQ(run.log, Around({})) << products;
        ExpectNoOutcome(empty);
    }
}

TEST_F(PluginPackageList, MissingPackagesAreLoggedButAreNoFailure) {
    std::size_t product = session.AddProduct();
    session.AddComponent(product, {"first", "/nonexistent-folder", "a.rpm", {}});
    session.AddComponent(product, {"second", SIGNING_FIXTURES, "no-such-package.rpm", {}});
    session.AddComponent(product, {"folder", SIGNING_FIXTURES, "", {}});  // names the folder itself
    harness::CheckRun run = RunCheck(session);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.log, Around({NotAvailable("first"), NotAvailable("second"), NotAvailable("folder")}));
    ExpectNoOutcome(session);
}

// Every available package is verified and logged, across products; one failure among them
// appends the error outcome once.
TEST_F(PluginPackageList, OneFailingPackageAmongThreeFailsTheCheckOnce) {
    std::size_t first = session.AddProduct();
    session.AddComponent(first, {"good-bulk", SIGNING_FIXTURES, kSignedBulk, {}});
    session.AddComponent(first, {"bad", SIGNING_FIXTURES, kUnsigned, {}});
    session.AddComponent(first, {"gone", SIGNING_FIXTURES, "missing.rpm", {}});
    std::size_t second = session.AddProduct();
    session.AddComponent(second, {"good-v3", SIGNING_FIXTURES, kSignedV3, {}});

    harness::CheckRun run = RunCheck(session);

    std::string bulk = FixturePath(kSignedBulk), bad = FixturePath(kUnsigned), v3 = FixturePath(kSignedV3);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.log, Around({Verified(0, bulk, bulk + " is signed."), Verified(1, bad, bad + " is not signed."),
                           NotAvailable("gone"), Verified(0, v3, v3 + " is signed."),
                           "signing_validate_package_list: ;1"}));
    EXPECT_EQ(ValueOf(session, "SIGNIFICANCE"), ";1");
    EXPECT_EQ(ValueOf(session, "SHORT_DESC"), ";SIGNING_prereq_err_signing_check_short_desc");
    EXPECT_EQ(ValueOf(session, "FULL_DESC"), ";SIGNING_prereq_err_signing_check_full_desc");
}

TEST_F(PluginPackageList, EarlierOutcomesStayInFront) {
    session.Environment()["SIGNIFICANCE"] = ";0";
    session.Environment()["SHORT_DESC"] = ";earlier_short";
    session.Environment()["FULL_DESC"] = ";earlier_full";
    session.AddComponent(session.AddProduct(), {"bad", SIGNING_FIXTURES, kUnsigned, {}});
    EXPECT_EQ(RunCheck(session).result, 1);
    EXPECT_EQ(ValueOf(session, "SIGNIFICANCE"), ";0;1");
    EXPECT_EQ(ValueOf(session, "SHORT_DESC"), ";earlier_short;SIGNING_prereq_err_signing_check_short_desc");
    EXPECT_EQ(ValueOf(session, "FULL_DESC"), ";earlier_full;SIGNING_prereq_err_signing_check_full_desc");
}

TEST_F(PluginPackageList, PackagePathIsJoinedAsGiven) {
    std::string folder = std::string(SIGNING_FIXTURES) + "/";
    session.AddComponent(session.AddProduct(), {"slash", folder, kSignedBulk, {}});
    harness::CheckRun run = RunCheck(session);
    std::string path = folder + "/" + kSignedBulk;
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.log, Around({Verified(0, path, path + " is signed.")}));
    ExpectNoOutcome(session);
}

// The key file check reads pieces of at most 79 characters and refuses one that holds "http://".
TEST(PluginKeyFile, KeyFilesHoldingAnAddressAreRefused) {
    const std::string address = "http://";
    struct Case {
        const char* what;
        std::string content;
        bool refused;
    };
    const Case cases[] = {
        {"empty file", "", false},
        {"address in capitals", "-----BEGIN PGP PUBLIC KEY BLOCK-----\nHTTP://example.invalid/key\n", false},
        {"address on a line", "-----BEGIN PGP PUBLIC KEY BLOCK-----\nsee http://example.invalid/key\n", true},
        {"address at the very end of a piece", std::string(72, 'A') + address + "\n", true},
        {"address split across two pieces", std::string(76, 'A') + address + "\n", false},
        {"address wholly in the second piece", std::string(79, 'A') + address + "\n", true},
        {"address on a last line without line end", "AAAA\nhttp://", true},
    };
    for (const Case& c : cases) {
        TempDir folder;
        host::Session session;
        std::string key = folder.Write("key.asc", c.content);
        session.Environment()["signature"] = key;
        harness::CheckRun run = RunCheck(session);
        if (c.refused) {
            EXPECT_EQ(run.result, 1) << c.what;
            EXPECT_EQ(run.log, (Lines{kStarted, UserKey(key), "_signing_is_valid_key: public key contains incorrect value",
                                   "signing_validate_package_list: public key is not valid",
                                   "_signing_set_optional_prerequisite_status: ;0"}))
                << c.what;
            EXPECT_EQ(ValueOf(session, "SHORT_DESC"), ";SIGNING_prereq_war_signing_check_validate_short_desc") << c.what;
        } else {
            EXPECT_EQ(run.result, 0) << c.what;
            EXPECT_EQ(run.log, (Lines{kStarted, UserKey(key), kFinished})) << c.what;
            ExpectNoOutcome(session);
        }
    }
}

// A key path that names no file is a refused key (validate row), not a missing one; earlier
// outcomes stay in front.
TEST(PluginKeyFile, KeyPathWithoutFileIsRefused) {
    host::Session session;
    session.Environment()["signature"] = "/nonexistent-folder/key.asc";
    session.Environment()["SIGNIFICANCE"] = ";1";
    session.Environment()["SHORT_DESC"] = ";SIGNING_prereq_err_signing_check_short_desc";
    session.Environment()["FULL_DESC"] = ";SIGNING_prereq_err_signing_check_full_desc";
    session.AddComponent(session.AddProduct(), {"good", SIGNING_FIXTURES, kSignedBulk, {}});

    harness::CheckRun run = RunCheck(session);

    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.log, (Lines{kStarted, UserKey("/nonexistent-folder/key.asc"), "_signing_is_valid_key: unable to open file",
                           "signing_validate_package_list: public key is not valid",
                           "_signing_set_optional_prerequisite_status: ;1;0"}));
    EXPECT_EQ(ValueOf(session, "SIGNIFICANCE"), ";1;0");
    EXPECT_EQ(ValueOf(session, "SHORT_DESC"),
        ";SIGNING_prereq_err_signing_check_short_desc;SIGNING_prereq_war_signing_check_validate_short_desc");
    EXPECT_EQ(ValueOf(session, "FULL_DESC"),
        ";SIGNING_prereq_err_signing_check_full_desc;SIGNING_prereq_war_signing_check_validate_full_desc");
}

// Runs the check on a thread of its own. A check still blocked after 20 s is taken to wait for a
// writer on the FIFO: one is opened and closed to let it go, and the test fails; a check that
// does not end even then ends the test program, so that no test hangs.
harness::CheckRun RunCheckReleasingFifo(host::Session& session, const std::string& fifo, const std::string& what) {
    std::packaged_task<harness::CheckRun()> check([&] { return RunCheck(session); });
    std::future<harness::CheckRun> finished = check.get_future();
    std::thread checking(std::move(check));
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
        if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            std::fprintf(stderr, "%s does not end\n", what.c_str());
            std::abort();
        }
        ADD_FAILURE() << what << " waited for a writer";
    }
    checking.join();
    return finished.get();
}

// A key path that never ends (a FIFO without a writer, a device) is refused at once with the line
// of a file that cannot be opened; a folder reads as an empty key file, as it always has. A
// check that hangs instead is cut short here, so the test fails rather than waits.
TEST(PluginKeyFile, KeyPathsThatAreNoRegularFileAreRefusedAtOnce) {
    TempDir folder;
    const std::string fifo = folder.Path() + "/key.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string linked_fifo = folder.Path() + "/key.asc";
    ASSERT_EQ(symlink(fifo.c_str(), linked_fifo.c_str()), 0);
    const std::string refused = "_signing_is_valid_key: unable to open file";
    struct Case {
        std::string key;
        bool refused;
    };
    const Case cases[] = {
        {fifo, true}, {linked_fifo, true}, {"/dev/zero", true}, {"/dev/null", true}, {folder.Path(), false}};
    for (const Case& c : cases) {
        host::Session session;
        session.Environment()["signature"] = c.key;
        harness::CheckRun run = RunCheckReleasingFifo(session, fifo, "the key check of " + c.key);
        if (c.refused) {
            EXPECT_EQ(run.result, 1) << c.key;
            EXPECT_EQ(run.log, (Lines{kStarted, UserKey(c.key), refused, "signing_validate_package_list: public key is not valid",
                                   "_signing_set_optional_prerequisite_status: ;0"}))
                << c.key;
        } else {
            EXPECT_EQ(run.result, 0) << c.key;
            EXPECT_EQ(run.log, (Lines{kStarted, UserKey(c.key), kFinished})) << c.key;
        }
    }
}

// A package path that the installer found to be a file but that is a FIFO by the time it is read
// (swapped in between) is refused at once, on the calling thread and on the workers alike, and the
// packages after it are still checked. A check that hangs instead is cut short here.
TEST(PluginPackagePath, PackageSwappedForAFifoIsRefusedAtOnce) {
    TempDir folder;
    const std::string fifo = folder.Path() + "/swapped.rpm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string v3 = FixturePath(kSignedV3);
    for (const char* threads : {"1", "4"}) {
        host::Session session;
        session.Environment()["signature"] = FixturePath(kKey);
        session.Environment()["SIGNING_THREADS"] = threads;
        session.ClaimFileExists(fifo);
        const std::size_t product = session.AddProduct();
        session.AddComponent(product, {"swapped", folder.Path(), "swapped.rpm", {}});
        session.AddComponent(product, {"good-v3", SIGNING_FIXTURES, kSignedV3, {}});
        harness::CheckRun run =
            RunCheckReleasingFifo(session, fifo, std::string("the check of a FIFO package, ") + threads + " threads");
        EXPECT_EQ(run.result, 1) << threads;
        EXPECT_EQ(run.log, (Lines{kStarted, UserKey(FixturePath(kKey)),
                                  Verified(5, fifo, "File operation error: Cannot open file " + fifo + ": Not a regular file"),
                                  Verified(0, v3, v3 + " is signed."), "signing_validate_package_list: ;1", kFinished}))
            << threads;
    }
}

// A package's verdict comes from rpm_verify with the session's key: a key that did not sign the
// package fails it.
TEST(PluginKeyFile, PackagesAreVerifiedWithTheSessionKey) {
    host::Session session;
    session.Environment()["signature"] = FixturePath("other-key.asc");
    session.AddComponent(session.AddProduct(), {"good", SIGNING_FIXTURES, kSignedBulk, {}});
    harness::CheckRun run = RunCheck(session);
    EXPECT_EQ(run.result, 1);
    ASSERT_EQ(run.log.size(), 5u);
    EXPECT_NE(run.log[2].find("_signing_validate_file: signing validation result "), std::string::npos);
    EXPECT_EQ(run.log[2].find("_signing_validate_file: signing validation result 0 "), std::string::npos);
    EXPECT_EQ(ValueOf(session, "SIGNIFICANCE"), ";1");
}

}  // namespace

namespace {

// What an installer operation raises leaves the entry point unchanged, from any step; the
// plug-in's own handler stays out of it (no "internal error" line).
TEST(PluginHostFailure, HostExceptionsPassThroughTheEntryPoint) {
    for (const char* key : {"SIGNING_DEFAULT_URL", "SIGNIFICANCE", "FULL_DESC"}) {
        host::Session session;
        session.Environment()["signature"] = FixturePath(kKey);
        session.AddComponent(session.AddProduct(), {"bad", SIGNING_FIXTURES, kUnsigned, {}});
        session.FailOnKey(key);
        EXPECT_THROW(
            {
                try {
                    harness::LoadedPlugin().ValidatePackageList(&session);
                } catch (const host::HostOperationError& error) {
                    EXPECT_EQ(std::string(error.what()), std::string("installer operation failed on ") + key);
                    throw;
                }
            },
            host::HostOperationError)
            << key;
        for (const std::string& line : session.Log()) EXPECT_EQ(line.find("internal error"), std::string::npos) << line;
    }
}

// A failure of the plug-in's own, here no memory for the package path, does not reach the host:
// it is logged and ends the check as failed.
TEST(PluginHostFailure, OwnFailuresEndTheCheckAsFailed) {
    const std::string folder(5000, 'd');  // the package path is the first allocation this large
    host::Session session;
    session.Environment()["signature"] = FixturePath(kKey);
    session.AddComponent(session.AddProduct(), {"long", folder, kSignedV3, {}});
    harness::RefuseAllocationFrom(folder.size());
    harness::CheckRun run = RunCheck(session);
    EXPECT_FALSE(harness::AllocationRefusalPending());
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.log, (Lines{kStarted, UserKey(FixturePath(kKey)), "signing_validate_package_list: internal error [std::bad_alloc]"}));
}

}  // namespace

// The session chooses the verification policy; only a session that names one gets a line about it.
TEST(PluginPolicy, SessionValueChoosesThePolicy) {
    const std::string package = FixturePath("modern-rsa2048.rpm");
    const std::string key = FixturePath("rsa2048-sha512-key.asc");
    const std::string policyLine = "signing_validate_package_list: verification policy ";
    const std::string unsupportedHash =
        "Could not verify " + package + " with key " + key + " - Invalid format of data: Hash algorithm is not supported";
    struct Case {
        const char* policy;  // null: unset
        int result;
        Lines verdict;
    };
    const Lines legacyVerdict = {Verified(5, package, unsupportedHash), "signing_validate_package_list: ;1"};
    const Case cases[] = {
        {nullptr, 1, legacyVerdict},
        {"", 1, legacyVerdict},
        {"legacy", 1, legacyVerdict},
        {"modern", 0, {Verified(0, package, package + " is signed.")}},
        {"strict", 0, {Verified(0, package, package + " is signed.")}},
    };
    for (const Case& c : cases) {
        host::Session session;
        session.Environment()["signature"] = key;
        if (c.policy != nullptr) session.Environment()["SIGNING_POLICY"] = c.policy;
        session.AddComponent(session.AddProduct(), {"modern", SIGNING_FIXTURES, "modern-rsa2048.rpm", {}});
        harness::CheckRun run = RunCheck(session);
        const std::string name = c.policy ? c.policy : "(unset)";
        EXPECT_EQ(run.result, c.result) << name;
        // The policy line comes first, before anything about the key.
        Lines expected = {kStarted};
        if (c.policy != nullptr && *c.policy != '\0') expected.push_back(policyLine + c.policy);
        expected.push_back(UserKey(key));
        expected.insert(expected.end(), c.verdict.begin(), c.verdict.end());
        expected.push_back(kFinished);
        EXPECT_EQ(run.log, expected) << name;
    }
}

TEST(PluginPolicy, AnUnknownPolicyVerifiesNothingAndFailsTheCheck) {
    host::Session session;
    session.Environment()["signature"] = FixturePath(kKey);
    session.Environment()["SIGNING_POLICY"] = "Modern";
    session.AddComponent(session.AddProduct(), {"good", SIGNING_FIXTURES, kSignedV3, {}});
    harness::CheckRun run = RunCheck(session);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.log, (Lines{kStarted,
                              "signing_validate_package_list: unknown verification policy 'Modern', no package is verified",
                              "signing_validate_package_list: ;1", kFinished}));
    EXPECT_EQ(ValueOf(session, "SIGNIFICANCE"), ";1");
    EXPECT_EQ(ValueOf(session, "SHORT_DESC"), ";SIGNING_prereq_err_signing_check_short_desc");
    EXPECT_EQ(ValueOf(session, "FULL_DESC"), ";SIGNING_prereq_err_signing_check_full_desc");
}
