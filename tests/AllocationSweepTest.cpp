// Checks that run out of memory: from the K-th allocation on, every allocation of the engine and of
// OpenSSL fails, for every K up to what a whole check needs. Such a check answers its verdict or
// status 5, never a verdict it did not reach (2 or 3 for a sound package), and the next check, with
// memory, answers as ever. Also under an address-space limit (RLIMIT_AS), in a child process.
// A program of its own: it owns operator new and OpenSSL's allocation functions.

#include <openssl/crypto.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "entry/rpmutil.h"

namespace {

// While refusing, the allocations still granted; each allocation takes one.
std::atomic<bool> refusing{false};
std::atomic<long> granted{0};
std::atomic<long> counted{0};

bool Grant() {
    counted.fetch_add(1, std::memory_order_relaxed);
    return !refusing.load(std::memory_order_relaxed) || granted.fetch_sub(1, std::memory_order_relaxed) > 0;
}

void* OpenSslAllocate(std::size_t size, const char*, int) { return Grant() ? std::malloc(size) : nullptr; }
void* OpenSslReallocate(void* block, std::size_t size, const char*, int) {
    return Grant() ? std::realloc(block, size) : nullptr;
}
void OpenSslRelease(void* block, const char*, int) { std::free(block); }

// Before anything of the engine is initialised (it sets OpenSSL up when it is loaded): OpenSSL
// takes allocation functions only before its first allocation.
struct OpenSslAllocations {
    OpenSslAllocations() : inPlace(CRYPTO_set_mem_functions(OpenSslAllocate, OpenSslReallocate, OpenSslRelease) == 1) {}
    bool inPlace;
};
__attribute__((init_priority(101))) OpenSslAllocations openSslAllocations;

struct Answer {
    int status;
    std::string message;
};

// One check; with refuseFrom >= 0, allocations from that one on are refused during it.
Answer Check(const std::string& package, const std::string& key, RPM_POLICY policy, long refuseFrom = -1) {
    if (refuseFrom >= 0) {
        granted = refuseFrom;
        refusing = true;
    }
    RPM_RESULT result = rpm_verify_policy(package.c_str(), key.c_str(), policy);
    refusing = false;
    Answer answer{result.status, result.message != nullptr ? result.message : "(no message)"};
    std::free(result.message);
    return answer;
}

// How many allocations a whole check makes.
long AllocationsOf(const std::string& package, const std::string& key, RPM_POLICY policy) {
    const long before = counted.load();
    Check(package, key, policy);
    return counted.load() - before;
}

struct Case {
    std::string package;
    std::string key;
    int status;  // the verdict with memory
};

// Sound packages and damaged ones, both policies, every kind of key the engine makes.
std::vector<std::pair<Case, RPM_POLICY>> Cases() {
    std::vector<std::uint8_t> tampered = ReadBytes(FixturePath("signed-v3.rpm"));
    tampered.back() ^= 0x01;
    const std::string tamperedPath = WriteTemporary("sweep-tampered.rpm", tampered);
    const std::string v6 = FixturePath("v6/");
    const std::vector<Case> both = {
        {FixturePath("signed-v3.rpm"), FixturePath("gpg1-key.asc"), 0},
        {FixturePath("signed-v3.rpm"), FixturePath("other-key.asc"), 2},
        {tamperedPath, FixturePath("gpg1-key.asc"), 3},
        {FixturePath("signed-v4.rpm"), FixturePath("gpg2-key.asc"), 0},
    };
    const std::vector<Case> modern = {
        {FixturePath("modern-rsa2048.rpm"), FixturePath("rsa2048-sha512-key.asc"), 0},
        {FixturePath("modern-ed25519.rpm"), FixturePath("ed25519-key.asc"), 0},
        {v6 + "v6-v4sig-nistp256.rpm", v6 + "v4-nistp256.asc", 0},
        {v6 + "v6-v6sig-ed448-sha512.rpm", v6 + "v6-ed448.asc", 0},
        {FixturePath("modern-dsa2048.rpm"), FixturePath("dsa2048-key.asc"), 0},
    };
    std::vector<std::pair<Case, RPM_POLICY>> cases;
    for (const Case& c : both) {
        cases.emplace_back(c, RPM_POLICY_LEGACY);
        cases.emplace_back(c, RPM_POLICY_MODERN);
    }
    for (const Case& c : modern) cases.emplace_back(c, RPM_POLICY_MODERN);
    return cases;
}

std::string Describe(const Case& c, RPM_POLICY policy) {
    return c.package.substr(c.package.rfind('/') + 1) + " with " + c.key.substr(c.key.rfind('/') + 1) + " under policy " +
           std::to_string(policy);
}

}  // namespace

// The C++ allocation functions of this program, which the engine uses. Their blocks come from
// malloc, so free releases them; the compiler, which sees both here, cannot tell.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (!Grant()) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

TEST(AllocationSweep, ARefusedAllocationNeverGivesAVerdictOrChangesALaterOne) {
    ASSERT_TRUE(openSslAllocations.inPlace) << "OpenSSL allocated before this program could take over its allocations";
    for (const auto& [c, policy] : Cases()) {
        SCOPED_TRACE(Describe(c, policy));
        const Answer first = Check(c.package, c.key, policy);
        ASSERT_EQ(first.status, c.status) << first.message;
        const long needed = AllocationsOf(c.package, c.key, policy);
        ASSERT_GT(needed, 0);
        int failures = 0;
        for (long from = 0; from <= needed && failures < 5; ++from) {
            const Answer refused = Check(c.package, c.key, policy, from);
            const Answer after = Check(c.package, c.key, policy);
            const bool sound = (refused.status == c.status || refused.status == RPM_STATUS_ERROR) && after.status == c.status;
            if (!sound) {
                ++failures;
                ADD_FAILURE() << "refused from allocation " << from << " of " << needed << ": " << refused.status << " ["
                              << refused.message << "], then " << after.status << " [" << after.message << "]";
            }
        }
    }
}

// The same under a limit of the address space, a little above what the process has mapped, with
// the heap filled up to a little less each time: the limit would stay on for the process unless
// lifted, so it runs in a child.
TEST(AllocationSweep, AnAddressSpaceLimitNeverGivesAVerdictOrChangesALaterOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's runtime maps far more address space than any limit could leave";
#endif
    const auto cases = Cases();
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(120);
        rlimit original{};
        if (getrlimit(RLIMIT_AS, &original) != 0) _exit(10);
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        if (pages == 0) _exit(11);
        const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        int outOfMemory = 0;
        rlimit limited = original;
        limited.rlim_cur = mapped + (rlim_t{4} << 20);
        // Under the limit, the heap is filled up and then as much of it freed as the step leaves
        // for the check: from nothing to more than a check needs.
        constexpr std::size_t ballastBlock = 4096;
        for (std::size_t left = 0; left <= (std::size_t{1} << 20); left += 8 * ballastBlock) {
            for (const auto& [c, policy] : cases) {
                if (setrlimit(RLIMIT_AS, &limited) != 0) _exit(12);
                std::vector<void*> ballast;
                ballast.reserve(8192);
                while (ballast.size() < ballast.capacity()) {
                    void* block = std::malloc(ballastBlock);
                    if (block == nullptr) break;
                    ballast.push_back(block);
                }
                for (std::size_t freed = 0; freed < left && !ballast.empty(); freed += ballastBlock) {
                    std::free(ballast.back());
                    ballast.pop_back();
                }
                const RPM_RESULT refused = rpm_verify_policy(c.package.c_str(), c.key.c_str(), policy);
                std::free(refused.message);
                for (void* block : ballast) std::free(block);
                if (setrlimit(RLIMIT_AS, &original) != 0) _exit(13);
                if (refused.status != c.status && refused.status != RPM_STATUS_ERROR) _exit(20);
                if (refused.status == RPM_STATUS_ERROR) ++outOfMemory;
                const RPM_RESULT after = rpm_verify_policy(c.package.c_str(), c.key.c_str(), policy);
                std::free(after.message);
                if (after.status != c.status) _exit(21);
            }
        }
        _exit(outOfMemory > 0 ? 0 : 22);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // 20: a verdict under the limit that the package does not deserve; 21: a later check changed;
    // 22: no limit was low enough to refuse anything.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
