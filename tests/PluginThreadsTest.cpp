// The session's packages on a pool of workers: the same verdicts, log lines and outcome keys as
// one after the other, whatever SIGNING_THREADS says; no thread at all with 1 or with a value that
// is not a positive number; the calling thread alone when no thread can be started; no worker
// left once the entry point returns.

#include "PluginHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using harness::Fixture;
using Lines = std::vector<std::string>;

struct Outcome {
    int result;
    Lines log;
    std::string significance;
    std::string shortDesc;
    std::string fullDesc;
    int threadsStarted;
};

class PluginThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string bytes = harness::ReadFile(Fixture("signed-v3.rpm"));
        bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
        folder.Write("tampered.rpm", bytes);
    }

    // Every kind of verdict, missing packages among them, big and small packages interleaved so
    // that the workers finish out of turn.
    Outcome Check(const char* threads) {
        host::Session session;
        session.Environment()["signature"] = Fixture("gpg1-key.asc");
        if (threads != nullptr) session.Environment()["SIGNING_THREADS"] = threads;
        const std::size_t product = session.AddProduct();
        const std::vector<std::pair<std::string, std::string>> packages = {
            {SIGNING_FIXTURES, "multichunk-v3.rpm"}, {SIGNING_FIXTURES, "signed-v3.rpm"},
            {SIGNING_FIXTURES, "gone-1.rpm"},        {SIGNING_FIXTURES, "unsigned.rpm"},
            {folder.Path(), "tampered.rpm"},         {SIGNING_FIXTURES, "signed-v4.rpm"},
            {SIGNING_FIXTURES, "multichunk-v3.rpm"}, {SIGNING_FIXTURES, "gone-2.rpm"},
        };
        for (const auto& [dir, file] : packages) session.AddComponent(product, {"c-" + file, dir, file, {}});
        const std::size_t second = session.AddProduct();
        session.AddComponent(second, {"c-last", SIGNING_FIXTURES, "signed-v3.rpm", {}});

        const int startedBefore = harness::ThreadsStarted();
        const int result = harness::LoadedPlugin().ValidatePackageList(&session);
        EXPECT_EQ(harness::ThreadsRunning(), 0) << "a thread outlived the check";
        return {result,
                session.Log(),
                harness::ValueOf(session, "SIGNIFICANCE"),
                harness::ValueOf(session, "SHORT_DESC"),
                harness::ValueOf(session, "FULL_DESC"),
                harness::ThreadsStarted() - startedBefore};
    }

    static void ExpectSameAnswer(const Outcome& outcome, const Outcome& inTurn) {
        EXPECT_EQ(outcome.result, inTurn.result);
        EXPECT_EQ(outcome.log, inTurn.log);
        EXPECT_EQ(outcome.significance, inTurn.significance);
        EXPECT_EQ(outcome.shortDesc, inTurn.shortDesc);
        EXPECT_EQ(outcome.fullDesc, inTurn.fullDesc);
    }

    harness::TempDir folder;
};

const std::string kInvalidLead = "signing_validate_package_list: SIGNING_THREADS '";
const std::string kInvalidTail = "' is not a positive number, packages are checked one at a time";

TEST_F(PluginThreadsTest, EveryPoolSizeGivesTheAnswerOfTheCheckInTurn) {
    const Outcome inTurn = Check("1");
    ASSERT_EQ(inTurn.result, 1);
    EXPECT_EQ(inTurn.threadsStarted, 0);
    EXPECT_EQ(inTurn.significance, ";1");
    for (const char* threads : {"2", "3", "8", "64", "1000", static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(threads == nullptr ? "unset" : threads);
        for (int round = 0; round < 5; ++round) {
            const Outcome outcome = Check(threads);
            ExpectSameAnswer(outcome, inTurn);
            EXPECT_GT(outcome.threadsStarted, 0);
        }
    }
}

TEST_F(PluginThreadsTest, ValuesThatAreNoPositiveNumberAreLoggedAndStartNoThread) {
    const Outcome inTurn = Check("1");
    for (const char* threads : {"0", "00", "-2", "+2", " 2", "2 ", "2x", "two", "1.5"}) {
        SCOPED_TRACE(threads);
        Outcome outcome = Check(threads);
        EXPECT_EQ(outcome.threadsStarted, 0);
        // The one added line comes after the key lines, before the first package's.
        Lines expected = inTurn.log;
        expected.insert(expected.begin() + 2, kInvalidLead + threads + kInvalidTail);
        EXPECT_EQ(outcome.log, expected);
        EXPECT_EQ(outcome.result, inTurn.result);
        EXPECT_EQ(outcome.significance, inTurn.significance);
    }
}

TEST_F(PluginThreadsTest, WithoutThreadsTheCallingThreadChecksEveryPackage) {
    const Outcome inTurn = Check("1");
    harness::RefuseThreadStarts(true);
    const Outcome outcome = Check("8");
    harness::RefuseThreadStarts(false);
    ExpectSameAnswer(outcome, inTurn);
    EXPECT_EQ(outcome.threadsStarted, 0);
}

}  // namespace
