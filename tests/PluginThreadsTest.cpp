// The session's packages on a pool of workers: the same verdicts, log lines and outcome keys as
// one after the other, whatever SIGNING_THREADS says; no thread at all with 1 or with a value that
// is not a positive number; the calling thread alone when no thread can be started; no worker
// left once the entry point returns.

#include "PluginHarness.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer of GCC 12: when a thread is cancelled, its unwinding skips instrumented frames
// without unpoisoning their stack, and the runtime's own clean-up then calls sigaltstack into that
// stale poison and stops the process. Nothing of the program calls sigaltstack; its output is
// always the runtime's own. Built in, so that no file has to be reachable for programs that the
// tests start, as other users among them.
extern "C" const char* __asan_default_suppressions() { return "interceptor_name:sigaltstack\n"; }
#endif

namespace {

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
        std::string bytes = ReadText(FixturePath("signed-v3.rpm"));
        bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
        folder.Write("tampered.rpm", bytes);
    }

    // Every kind of verdict, missing packages among them, big and small packages interleaved so
    // that the workers finish out of turn.
    Outcome Check(const char* threads, const char* policy = nullptr) {
        host::Session session;
        session.Environment()["signature"] = FixturePath("gpg1-key.asc");
        if (threads != nullptr) session.Environment()["SIGNING_THREADS"] = threads;
        if (policy != nullptr) session.Environment()["SIGNING_POLICY"] = policy;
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
        // The calling thread may be one of the test's own.
        const int runningBefore = harness::ThreadsRunning();
        const int result = harness::LoadedPlugin().ValidatePackageList(&session);
        EXPECT_EQ(harness::ThreadsRunning(), runningBefore) << "a thread outlived the check";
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

    TempDir folder;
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

// A worker that gets no memory at all, not even for its thread-local variables or the
// registration of their destructors, answers status 5 for its packages (with no message: there is
// no memory for one); the host goes on, the check fails, and the next check answers as ever.
TEST_F(PluginThreadsTest, WorkersWithoutMemoryFailTheirPackagesAndNotTheHost) {
    if (!harness::CanRefuseAllocationsOnNewThreads()) GTEST_SKIP() << "the sanitizer's runtime owns malloc";
    const Outcome inTurn = Check("1");
    harness::RefuseAllocationsOnNewThreads(true);
    const Outcome outcome = Check("8");
    harness::RefuseAllocationsOnNewThreads(false);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.significance, ";1");
    int verdicts = 0;
    for (const std::string& line : outcome.log) {
        if (line.rfind("_signing_validate_file: ", 0) != 0) continue;
        ++verdicts;
        EXPECT_NE(line.find(" result 5 (0 is success) "), std::string::npos) << line;
    }
    EXPECT_EQ(verdicts, 7);
    ExpectSameAnswer(Check("8"), inTurn);
}

// A host thread that gets no memory at all, not even for its thread-local variables or the records
// that release them when it ends, is answered through the result (status 5; there is no memory
// for a message) rather than ended with the whole host, under both policies; the host's next
// check, on a thread with memory, answers as ever.
TEST_F(PluginThreadsTest, HostThreadWithoutMemoryIsAnsweredAndNotAborted) {
    if (!harness::CanRefuseAllocationsOnNewThreads()) GTEST_SKIP() << "the sanitizer's runtime owns malloc";
    const std::string package = FixturePath("signed-v3.rpm");
    const std::string key = FixturePath("gpg1-key.asc");
    for (const int policy : {0, 1}) {
        SCOPED_TRACE(policy);
        struct Call {
            const host::Plugin* plugin;
            const char* package;
            const char* key;
            int policy;
            int status = -1;
            bool message = true;
        } call{&harness::LoadedPlugin(), package.c_str(), key.c_str(), policy};
        const auto verifyWithoutMemory = [](void* opaque) -> void* {
            auto* c = static_cast<Call*>(opaque);
            const RPM_RESULT result = c->plugin->VerifyWithPolicy(c->package, c->key, c->policy);
            c->status = result.status;
            c->message = result.message != nullptr;
            std::free(result.message);
            return nullptr;
        };
        harness::RefuseAllocationsOnNewThreads(true);
        pthread_t thread;
        const int started = pthread_create(&thread, nullptr, verifyWithoutMemory, &call);
        // The thread takes up the refusal when it starts, which may come after pthread_create returns.
        const int joined = started == 0 ? pthread_join(thread, nullptr) : -1;
        harness::RefuseAllocationsOnNewThreads(false);
        ASSERT_EQ(started, 0);
        ASSERT_EQ(joined, 0);
        EXPECT_EQ(call.status, 5);
        EXPECT_FALSE(call.message);
        RPM_RESULT again = harness::LoadedPlugin().VerifyWithPolicy(package.c_str(), key.c_str(), policy);
        EXPECT_EQ(again.status, 0);
        std::free(again.message);
    }
}

// A session of 16 sound packages on 32 workers under a limit of the address space, from a little
// above what the process has mapped to far above (few workers start, then more): each package
// answers signed or status 5, never a verdict it does not deserve, and once the limit is lifted
// the same session answers as ever. The limit would stay on for the process, so the sessions run
// in a child.
TEST_F(PluginThreadsTest, AddressSpaceLimitGivesNoWrongVerdictAndLeavesNothingBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's runtime maps far more address space than any limit could leave";
#endif
    const host::Plugin& plugin = harness::LoadedPlugin();
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(120);
        int out_of_memory = 0;
        // The packages answered signed; wrong is set by any answer other than signed or status 5.
        const auto session_verdicts = [&plugin, &out_of_memory](bool& wrong) {
            host::Session session;
            session.Environment()["signature"] = FixturePath("gpg1-key.asc");
            session.Environment()["SIGNING_THREADS"] = "32";
            const std::size_t product = session.AddProduct();
            for (int i = 0; i < 16; ++i) {
                session.AddComponent(product, {"c" + std::to_string(i), SIGNING_FIXTURES, i % 2 ? "signed-v3.rpm" : "multichunk-v3.rpm", {}});
            }
            plugin.ValidatePackageList(&session);
            int signed_count = 0;
            for (const std::string& line : session.Log()) {
                if (line.rfind("_signing_validate_file: ", 0) != 0) continue;
                if (line.find(" result 0 (0 is success) ") != std::string::npos) {
                    ++signed_count;
                } else if (line.find(" result 5 (0 is success) ") != std::string::npos) {
                    ++out_of_memory;
                } else {
                    wrong = true;
                }
            }
            return signed_count;
        };
        rlimit original{};
        if (getrlimit(RLIMIT_AS, &original) != 0) _exit(10);
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        if (pages == 0) _exit(11);
        const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        for (const rlim_t extra_mib : {0, 1, 2, 4, 8, 16, 32, 64, 128}) {
            rlimit limited = original;
            limited.rlim_cur = mapped + (extra_mib << 20);
            if (setrlimit(RLIMIT_AS, &limited) != 0) _exit(12);
            bool wrong = false;
            session_verdicts(wrong);
            if (setrlimit(RLIMIT_AS, &original) != 0) _exit(13);
            if (wrong) _exit(20);
            bool wrong_after = false;
            const int out_of_memory_before = out_of_memory;
            if (session_verdicts(wrong_after) != 16 || wrong_after || out_of_memory != out_of_memory_before) _exit(21);
        }
        _exit(out_of_memory > 0 ? 0 : 22);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // 20: a verdict under the limit that a sound package does not deserve; 21: a later session
    // changed; 22: no limit was low enough to refuse anything.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A host thread with a small stack: the packages checked on it, one after the other, give the
// answer of a check on a large one, under both policies.
TEST_F(PluginThreadsTest, SmallStackOfTheCallingThreadChecksEveryPackage) {
    const auto runOnItsThread = [](void* check) -> void* {
        (*static_cast<std::function<void()>*>(check))();
        return nullptr;
    };
    for (const char* policy : {"legacy", "modern"}) {
        SCOPED_TRACE(policy);
        const Outcome onLargeStack = Check("1", policy);
        Outcome onSmallStack{};
        std::function<void()> check = [&] { onSmallStack = Check("1", policy); };
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_attr_init(&attributes), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attributes, runOnItsThread, &check), 0);
        pthread_attr_destroy(&attributes);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        ExpectSameAnswer(onSmallStack, onLargeStack);
    }
}

// A host thread cancelled in the middle of a check (an installer that gives up on it) ends there,
// and only it: whatever the moment, in a read of a package, in a wait for the digest threads or
// for the workers, in the key's read, every thread that the check started is joined, and the
// checks after answer as before. The packages have several MiB, so that their digests run on
// threads of their own; the moments are drawn over the time that one check takes.
class PluginThreadsCancellation : public ::testing::Test {
protected:
    struct Call {
        std::string what;
        std::function<void()> run;
    };

    void SetUp() override {
        const std::string tail(3u << 20, '\x5a');
        legacyPackage = folder.Write("big-legacy.rpm", ReadText(FixturePath("multichunk-v3.rpm")) + tail);
        modernPackage = folder.Write("big-modern.rpm", ReadText(FixturePath("modern-rsa2048.rpm")) + tail);
    }

    Call Verify(const std::string& package, int policy) const {
        return {"rpm_verify_policy " + std::to_string(policy), [this, package, policy] {
                    RPM_RESULT result = harness::LoadedPlugin().VerifyWithPolicy(package.c_str(), key.c_str(), policy);
                    std::free(result.message);
                }};
    }

    Call Session(const char* policy, const char* threads) const {
        return {std::string("signing_validate_package_list ") + policy + " SIGNING_THREADS=" + threads, [this, policy, threads] {
                    host::Session session;
                    session.Environment()["signature"] = key;
                    session.Environment()["SIGNING_POLICY"] = policy;
                    session.Environment()["SIGNING_THREADS"] = threads;
                    const std::size_t product = session.AddProduct();
                    for (const std::string* package : {&legacyPackage, &modernPackage, &legacyPackage, &modernPackage}) {
                        const std::size_t slash = package->rfind('/');
                        session.AddComponent(product, {"c", package->substr(0, slash), package->substr(slash + 1), {}});
                    }
                    harness::LoadedPlugin().ValidatePackageList(&session);
                }};
    }

    static void* RunCall(void* call) {
        static_cast<const Call*>(call)->run();
        return nullptr;
    }

    TempDir folder;
    std::string legacyPackage, modernPackage;
    const std::string key = FixturePath("gpg1-key.asc");
};

TEST_F(PluginThreadsCancellation, CancelledAtAnyMomentTheCheckEndsItsThreadOnly) {
    const std::vector<Call> calls = {
        Verify(legacyPackage, 0),        Verify(modernPackage, 1),        Session("legacy", "1"),
        Session("legacy", "2"),          Session("legacy", "8"),          Session("modern", "1"),
        Session("modern", "2"),          Session("modern", "8"),
    };
    auto verdict = [&](const std::string& package, int policy) {
        RPM_RESULT result = harness::LoadedPlugin().VerifyWithPolicy(package.c_str(), key.c_str(), policy);
        std::unique_ptr<char, decltype(&std::free)> message(result.message, &std::free);
        return std::to_string(result.status) + " " + (message ? message.get() : "(null)");
    };
    const std::string legacyBefore = verdict(legacyPackage, 0), modernBefore = verdict(modernPackage, 1);
    constexpr int kRounds = 16;
    std::mt19937 moments(20261225);
    int cancelled = 0;
    for (const Call& call : calls) {
        SCOPED_TRACE(call.what);
        const auto started = std::chrono::steady_clock::now();
        call.run();
        const auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        std::uniform_int_distribution<long> moment(0, length.count() + length.count() / 4);
        for (int round = 0; round < kRounds; ++round) {
            pthread_t thread;
            ASSERT_EQ(pthread_create(&thread, nullptr, RunCall, const_cast<Call*>(&call)), 0);
            std::this_thread::sleep_for(std::chrono::microseconds(moment(moments)));
            pthread_cancel(thread);
            void* outcome = nullptr;
            ASSERT_EQ(pthread_join(thread, &outcome), 0);
            if (outcome == PTHREAD_CANCELED) ++cancelled;
            EXPECT_EQ(harness::ThreadsRunning(), 0) << "round " << round << ": a thread of the check outlived it";
        }
    }
    EXPECT_GT(cancelled, 0) << "no call was cancelled: the moments miss the checks";
    EXPECT_EQ(verdict(legacyPackage, 0), legacyBefore);
    EXPECT_EQ(verdict(modernPackage, 1), modernBefore);
}

}  // namespace
