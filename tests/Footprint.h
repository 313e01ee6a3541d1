#pragma once
// The footprint of the test process: live heap bytes, resident size and open descriptors, and the
// check that a repeated piece of work leaves it where it was after a warm-up.

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define SIGNING_UNDER_ASAN 1
// From the sanitizer runtime's allocator interface, whose header g++ does not ship.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes held by live heap blocks. AddressSanitizer's allocator keeps freed blocks in quarantine, so
// there the process size says little and its own count of live bytes is taken.
inline std::size_t LiveHeapBytes() {
#ifdef SIGNING_UNDER_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Whether LiveHeapBytes counts exactly. glibc also counts the blocks parked in its per-thread
// caches, whose number drifts for hundreds of rounds; the test runs turn those caches off
// (GLIBC_TUNABLES=glibc.malloc.tcache_count=0, set in tests/CMakeLists.txt). Run without that,
// only the resident size and the descriptors are compared.
inline bool HeapCountIsExact() {
#ifdef SIGNING_UNDER_ASAN
    return true;
#else
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr && std::strstr(tunables, "glibc.malloc.tcache_count=0") != nullptr;
#endif
}

inline std::size_t ResidentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long size = 0;
    unsigned long resident = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu %lu", &size, &resident) != 2) {
        ADD_FAILURE() << "cannot read /proc/self/statm";
    }
    if (statm != nullptr) {
        std::fclose(statm);
    }
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

inline std::size_t OpenDescriptors() {
    std::size_t count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds) != nullptr) {
            ++count;
        }
        closedir(fds);
    }
    return count;
}

struct Footprint {
    std::size_t heap;
    std::size_t resident;
    std::size_t descriptors;
};

inline Footprint Measure() { return {LiveHeapBytes(), ResidentBytes(), OpenDescriptors()}; }

// Runs round to warm up, then rounds times more, and expects the footprint to stay: the live heap
// within 1 KiB (where it is counted exactly), the open descriptors exactly, and (without
// AddressSanitizer) the resident size within 1 MiB. Under AddressSanitizer a few rounds warm up the
// certificate store and OpenSSL's caches; with glibc's allocator the warm-up is as long as the
// measure, for its free lists to settle.
template <class Round>
void ExpectStable(Round round, int rounds) {
#ifdef SIGNING_UNDER_ASAN
    const int warmUp = 3;
#else
    const int warmUp = rounds;
#endif
    for (int i = 0; i < warmUp; ++i) {
        round();
    }
    const Footprint before = Measure();
    for (int i = 0; i < rounds; ++i) {
        round();
    }
    const Footprint after = Measure();
    // One leaked block of even 16 bytes per round would exceed this bound several times over.
    if (HeapCountIsExact()) {
        EXPECT_LE(after.heap, before.heap + 1024) << "live heap grew from " << before.heap << " to " << after.heap
                                                  << " bytes over " << rounds << " rounds";
    }
    EXPECT_EQ(after.descriptors, before.descriptors);
#ifndef SIGNING_UNDER_ASAN
    EXPECT_LE(after.resident, before.resident + 1024 * 1024)
        << "resident size grew from " << before.resident << " to " << after.resident << " bytes";
#endif
}
