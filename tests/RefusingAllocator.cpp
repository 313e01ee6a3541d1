// The replaceable allocation functions of the plug-in test program; see RefuseAllocationFrom.

#include "PluginHarness.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> refuseFrom{0};  // 0: refuse none
}

namespace harness {
void RefuseAllocationFrom(std::size_t size) { refuseFrom = size; }
bool AllocationRefusalPending() { return refuseFrom.load() != 0; }
}  // namespace harness

void* operator new(std::size_t size) {
    std::size_t limit = refuseFrom.load();
    if (limit != 0 && size >= limit) {
        refuseFrom = 0;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

// malloc, calloc and realloc of this program, which the C library, its dynamic loader and the
// loaded plug-in use too: on a thread that refuses, each fails as on a system out of memory. The
// blocks come from the C library's own allocator, so its free releases them. Not with a
// sanitizer, whose runtime owns these functions.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace {
// In the program itself, so the flag lives in the static thread-local block: reading it allocates nothing.
thread_local bool t_RefusesAllocations = false;
std::atomic<bool> newThreadsRefuse{false};
}  // namespace

namespace harness {
bool CanRefuseAllocationsOnNewThreads() { return true; }
void RefuseAllocationsOnNewThreads(bool refuse) { newThreadsRefuse = refuse; }
void TakeAllocationRefusalOfNewThreads() { t_RefusesAllocations = newThreadsRefuse.load(); }
}  // namespace harness

extern "C" void* malloc(std::size_t size) {
    if (t_RefusesAllocations) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    if (t_RefusesAllocations) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) {
    if (t_RefusesAllocations) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, size);
}
#else
namespace harness {
bool CanRefuseAllocationsOnNewThreads() { return false; }
void RefuseAllocationsOnNewThreads(bool) {}
void TakeAllocationRefusalOfNewThreads() {}
}  // namespace harness
#endif
