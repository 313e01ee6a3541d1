// One libFuzzer target; FUZZ_ENTRY names the function of FuzzEntries.h that it runs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string problem = fuzz::FUZZ_ENTRY(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "fuzz target: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
