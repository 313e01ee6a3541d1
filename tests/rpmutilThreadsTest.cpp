// rpm_verify called from several threads at once, and from a thread that is cancelled.

#include "rpmutil.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures.h"

namespace {

struct Verdict {
    int status;
    std::string message;
    bool operator==(const Verdict&) const = default;
};

Verdict Verify(const std::string& package, const std::string& key) {
    RPM_RESULT result = rpm_verify(package.c_str(), key.c_str());
    Verdict verdict{result.status, result.message ? result.message : "(null)"};
    std::free(result.message);
    return verdict;
}

}  // namespace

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

void* VerifyPackageAt(void* path) {
    RPM_RESULT result = rpm_verify(static_cast<const char*>(path), FixturePath("gpg1-key.asc").c_str());
    std::free(result.message);
    return nullptr;
}

}  // namespace

// Opening a FIFO without a writer blocks; the host gives up on the call and cancels the thread.
// The cancellation must unwind through rpm_verify and end only that thread.
TEST(RpmVerifyThreads, CancelledCallEndsItsThreadOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string fifo = TestFolder() + "package-fifo.rpm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            pthread_t thread;
            if (pthread_create(&thread, nullptr, VerifyPackageAt, const_cast<char*>(fifo.c_str())) != 0) std::exit(2);
            // Deferred: the cancellation takes effect where the call waits, in the FIFO's open.
            pthread_cancel(thread);
            void* outcome = nullptr;
            pthread_join(thread, &outcome);
            std::exit(outcome == PTHREAD_CANCELED ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}
