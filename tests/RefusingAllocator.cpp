// The replaceable allocation functions of the plug-in test program; see RefuseAllocationFrom.

#include "PluginHarness.h"

#include <atomic>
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
