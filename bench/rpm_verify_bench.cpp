// Loads a built plug-in as the installer does and times rpm_verify on one package, so that the
// benchmark measures the shipped library rather than a separately linked copy of the engine.
// Usage: rpm_verify_bench [-n runs] [-p POLICY] <signing.so> <package> <key file>
// With -p the check goes through rpm_verify_policy under that policy.
// Prints one line per run; exits 0 when every run answered "signed", 1 when one did not, and 2
// when the plug-in cannot be loaded or the arguments are wrong.

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "entry/rpmutil.h"
#include "rpm/VerifyPolicy.h"

namespace {

using RpmVerify = RPM_RESULT (*)(const char*, const char*);
using RpmVerifyPolicy = RPM_RESULT (*)(const char*, const char*, RPM_POLICY);

int Usage()
{
    std::fprintf(stderr, "usage: rpm_verify_bench [-n runs] [-p POLICY] <signing.so> <package> <key file>\n"
                         "POLICY: legacy, modern or another policy the engine names\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    long runs = 1;
    int policy = -1;  // none given: rpm_verify
    int option;
    while ((option = getopt(argc, argv, "n:p:")) != -1) {
        if (option == 'p') {
            // Every policy the engine names, read as the plug-in's hosts read them.
            const VerifyPolicy* named = VerifyPolicy::Named(optarg);
            if (named == nullptr) {
                return Usage();
            }
            policy = named->_Code;
            continue;
        }
        if (option != 'n') {
            return Usage();
        }
        char* end = nullptr;
        runs = std::strtol(optarg, &end, 10);
        if (*optarg == '\0' || *end != '\0' || runs < 1) {
            return Usage();
        }
    }
    if (argc - optind != 3) {
        return Usage();
    }
    const char* pluginPath = argv[optind];
    const char* packagePath = argv[optind + 1];
    const char* keyPath = argv[optind + 2];

    // Lazy binding: the plug-in also refers to installer functions that this driver never calls.
    void* plugin = dlopen(pluginPath, RTLD_LAZY | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "rpm_verify_bench: cannot load %s: %s\n", pluginPath, dlerror());
        return 2;
    }
    auto verify = reinterpret_cast<RpmVerify>(dlsym(plugin, "rpm_verify"));
    if (verify == nullptr) {
        std::fprintf(stderr, "rpm_verify_bench: no rpm_verify in %s: %s\n", pluginPath, dlerror());
        return 2;
    }
    auto verifyPolicy = reinterpret_cast<RpmVerifyPolicy>(dlsym(plugin, "rpm_verify_policy"));
    if (policy >= 0 && verifyPolicy == nullptr) {
        std::fprintf(stderr, "rpm_verify_bench: no rpm_verify_policy in %s\n", pluginPath);
        return 2;
    }

    bool allSigned = true;
    for (long run = 1; run <= runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        RPM_RESULT result = policy < 0 ? verify(packagePath, keyPath)
                                       : verifyPolicy(packagePath, keyPath, static_cast<RPM_POLICY>(policy));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("run %ld: %.6f s, status %d: %s\n", run, elapsed.count(), static_cast<int>(result.status),
                    result.message != nullptr ? result.message : "(no message)");
        allSigned = allSigned && result.status == RPM_STATUS_SIGNED;
        std::free(result.message);
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %ld KiB\n", usage.ru_maxrss);
    // The plug-in stays loaded: its process-wide key store lives until the process ends.
    return allSigned ? 0 : 1;
}
