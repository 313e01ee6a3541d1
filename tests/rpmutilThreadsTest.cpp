// rpm_verify called from several threads at once, and from a thread that is cancelled.

#include "entry/rpmutil.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "Verdicts.h"

// Each thread walks the same table of packages and keys from a different start, so that at any
// moment the threads verify with different keys; every answer must be the one a lone call gives.
TEST(RpmVerifyThreads, ConcurrentCallsGiveTheSequentialVerdicts) {
    const std::string gpg1 = FixturePath("gpg1-key.asc");
    const std::string gpg2 = FixturePath("gpg2-key.asc");
    const std::string other = FixturePath("other-key.pub");
    const std::string missing = TestFolder() + "no-such-key.asc";
    const std::vector<std::pair<std::string, std::string>> calls = {
        {FixturePath("signed-v3.rpm"), gpg1},       {FixturePath("signed-v3.rpm"), other},
        {FixturePath("signed-v3-other.rpm"), other}, {FixturePath("signed-v3-other.rpm"), gpg1},
        {FixturePath("signed-v4.rpm"), gpg2},       {FixturePath("signed-v4.rpm"), gpg1},
        {FixturePath("multichunk-v3.rpm"), gpg1},   {FixturePath("multichunk-v3.rpm"), gpg2},
        {FixturePath("unsigned.rpm"), gpg1},        {FixturePath("signed-v3.rpm"), missing},
        {FixturePath("data.txt"), gpg1},            {FixturePath("signed-v3.rpm"), FixturePath("data.txt")},
    };
    std::vector<Verdict> expected;
    for (const auto& [package, key] : calls) expected.push_back(Verify(package, key));
    // The table holds every kind of answer, so that a call that met another thread's key shows.
    ASSERT_EQ(expected[0].status, 0);
    ASSERT_EQ(expected[1].status, 2);
    ASSERT_EQ(expected[2].status, 0);
    ASSERT_EQ(expected[3].status, 2);

    constexpr std::size_t threadCount = 8;
    constexpr std::size_t rounds = 6;
    std::vector<std::vector<std::string>> mismatches(threadCount);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < rounds * calls.size(); ++i) {
                const std::size_t call = (t * 5 + i) % calls.size();
                const Verdict got = Verify(calls[call].first, calls[call].second);
                if (!(got == expected[call])) {
                    mismatches[t].push_back(std::to_string(got.status) + " " + got.message + " instead of " +
                                            std::to_string(expected[call].status) + " " + expected[call].message);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < threadCount; ++t) {
        EXPECT_TRUE(mismatches[t].empty()) << "thread " << t << ": " << mismatches[t].size() << " wrong answers, first: "
                                           << (mismatches[t].empty() ? "" : mismatches[t].front());
    }
}

namespace {

// The status of the answer plus one, so that no answer reads as PTHREAD_CANCELED.
void* VerifyPackageAt(void* path) {
    RPM_RESULT result = rpm_verify(static_cast<const char*>(path), FixturePath("gpg1-key.asc").c_str());
    std::free(result.message);
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(result.status) + 1);
}

}  // namespace

// The host gives up on a call that takes too long and cancels its thread, at whatever point the
// check has reached: before it starts, while the key is read, while the package is read. The
// cancellation must unwind through rpm_verify and end only that thread; a thread that the
// cancellation reaches too late finishes with its answer.
TEST(RpmVerifyThreads, CancelledCallEndsItsThreadOnly) {
#if defined(__SANITIZE_ADDRESS__)
    // The unwinding of a cancellation starts in the C library, so AddressSanitizer never clears the
    // poison of the instrumented frames it leaves; its runtime then trips over that poison at the
    // first handler on the way ("CHECK failed: asan_thread.cpp"), whatever the code does.
    GTEST_SKIP() << "AddressSanitizer cannot follow the unwinding of a cancelled thread";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("signed-v3.rpm"));
    // Read on the calling thread in many pieces, each a point where the cancellation can land:
    // below the size from which the digests run on threads of their own.
    bytes.resize(bytes.size() + 960 * 1024, 0x5A);
    const std::string package = WriteTemporary("cancelled-check.rpm", bytes);
    // The "threadsafe" style runs the test again in a fresh process up to here, which then ends
    // with _exit: its copy of the package and the folder around it go first, as no destructor
    // of that process runs.
    const auto leave = [&package](int status) {
        unlink(package.c_str());
        rmdir(TestFolder().c_str());
        _exit(status);
    };
    void* const answer = reinterpret_cast<void*>(std::intptr_t{RPM_STATUS_INVALID_HASH} + 1);
    EXPECT_EXIT(
        {
            alarm(60);  // a check that never ends kills the child, and the test fails rather than waits
            // One whole check first, so that the libraries' one-time set-up (OpenSSL reading its
            // configuration) is done: a cancellation inside that is the library's to survive (under
            // ThreadSanitizer its once-guard stays taken for ever), not what is tried here.
            pthread_t first;
            void* firstOutcome = nullptr;
            if (pthread_create(&first, nullptr, VerifyPackageAt, const_cast<char*>(package.c_str())) != 0 ||
                pthread_join(first, &firstOutcome) != 0 || firstOutcome != answer) {
                leave(5);
            }
            int cancelled = 0;
            for (int round = 0; round < 150; ++round) {
                pthread_t thread;
                if (pthread_create(&thread, nullptr, VerifyPackageAt, const_cast<char*>(package.c_str())) != 0) leave(2);
                // From at once to past the end of a check.
                std::this_thread::sleep_for(std::chrono::microseconds(round * 40));
                pthread_cancel(thread);
                void* outcome = nullptr;
                pthread_join(thread, &outcome);
                if (outcome == PTHREAD_CANCELED) {
                    ++cancelled;
                } else if (outcome != answer) {
                    leave(3);
                }
            }
            leave(cancelled > 0 ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

namespace {

struct SmallStackCall {
    std::string package;
    std::string key;
    RPM_POLICY policy;
    Verdict verdict;
};

void* VerifyOnThisStack(void* opaque) {
    auto* call = static_cast<SmallStackCall*>(opaque);
    call->verdict = Verify(call->package, call->key, call->policy);
    return nullptr;
}

}  // namespace

// A host may call from a thread with a small stack: the check keeps its buffers on the heap, so a
// package is checked on a 64 KiB stack under every policy, with the answer of a call on a large one.
TEST(RpmVerifyThreads, SmallStackChecksAPackage) {
    constexpr std::size_t stackSize = 64 * 1024;
    const std::string gpg1 = FixturePath("gpg1-key.asc");
    const std::string gpg2 = FixturePath("gpg2-key.asc");
    const struct {
        const char* package;
        const std::string& key;
    } cases[] = {
        {"signed-v3.rpm", gpg1}, {"signed-v4.rpm", gpg2}, {"multichunk-v3.rpm", gpg1}, {"signed-v3-other.rpm", gpg1}};
    for (const RPM_POLICY policy : {RPM_POLICY_LEGACY, RPM_POLICY_MODERN}) {
        for (const auto& [package, key] : cases) {
            SmallStackCall call{FixturePath(package), key, policy, {}};
            const Verdict expected = Verify(call.package, call.key, policy);
            pthread_attr_t attributes;
            ASSERT_EQ(pthread_attr_init(&attributes), 0);
            ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackSize), 0);
            pthread_t thread;
            ASSERT_EQ(pthread_create(&thread, &attributes, VerifyOnThisStack, &call), 0);
            pthread_attr_destroy(&attributes);
            ASSERT_EQ(pthread_join(thread, nullptr), 0);
            EXPECT_EQ(call.verdict, expected) << package << " under policy " << policy;
        }
    }
}
