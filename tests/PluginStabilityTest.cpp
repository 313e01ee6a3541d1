// Whole checks again and again in one process must not make it grow: the entry point releases every
// message that rpm_verify hands it, and nothing else of a check outlives it but the process-wide
// certificate store, which keeps only the last certificate. The sanitizer build adds
// LeakSanitizer's check at exit.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "Footprint.h"
#include "PluginHarness.h"
#include "Session.h"

TEST(PluginStability, RepeatedChecksDoNotGrow) {
    TempDir folder;
    const std::string signedV3 = ReadText(FixturePath("signed-v3.rpm"));
    folder.Write("truncated.rpm", signedV3.substr(0, 300));
    folder.Write("bad-hash.rpm", signedV3.substr(0, signedV3.size() - 1) + "x");
    const std::string rejectedKey = folder.Write("rejected.asc", "http://key.invalid/\n");

    int verified = 0;
    ExpectStable(
        [&] {
            // Every kind of verdict among the packages, and a missing one.
            host::Session session;
            session.Environment()["signature"] = FixturePath("gpg1-key.asc");
            const std::size_t product = session.AddProduct();
            for (const char* package : {"signed-v3.rpm", "multichunk-v3.rpm", "unsigned.rpm", "signed-v4.rpm"}) {
                session.AddComponent(product, {package, SIGNING_FIXTURES, package, {}});
            }
            for (const char* package : {"truncated.rpm", "bad-hash.rpm", "missing.rpm"}) {
                session.AddComponent(product, {package, folder.Path(), package, {}});
            }
            EXPECT_EQ(harness::RunCheck(session).result, 1);
            verified = 0;
            for (const std::string& line : session.Log()) {
                verified += line.rfind("_signing_validate_file: ", 0) == 0 ? 1 : 0;
            }

            // A key file refused before any package.
            host::Session refused;
            refused.Environment()["signature"] = rejectedKey;
            refused.AddComponent(refused.AddProduct(), {"signed", SIGNING_FIXTURES, "signed-v3.rpm", {}});
            EXPECT_EQ(harness::RunCheck(refused).result, 1);
        },
        200);
    EXPECT_EQ(verified, 6);
}

// A host that loads the plug-in for each check and unloads it after, again and again: each time on
// a pool of workers, or on the calling thread alone, which then ends. The library really goes each
// time, and takes everything of its own with it, the OpenSSL library context and providers of its
// checks and its digest algorithms included.
TEST(PluginStability, LoadCheckUnloadCyclesDoNotGrow) {
    TempDir folder;
    // A copy that no other part of this program has loaded, so that unloading it unloads it.
    const std::string plugin = folder.Path() + "/signing.so";
    std::filesystem::copy_file(SIGNING_PLUGIN, plugin);
    constexpr int kCycles = 1000;
    for (const char* threads : {"1", "2", "8"}) {
        SCOPED_TRACE(std::string("SIGNING_THREADS=") + threads);
        int cycles = 0;
        int unloaded = 0;
        auto cycle = [&] {
            void* library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(library, nullptr) << dlerror();
            auto* validate = reinterpret_cast<int (*)(session_t*)>(dlsym(library, "signing_validate_package_list"));
            ASSERT_NE(validate, nullptr);
            int result = -1;
            std::thread([&] {
                host::Session session;
                session.Environment()["signature"] = FixturePath("gpg1-key.asc");
                session.Environment()["SIGNING_THREADS"] = threads;
                const std::size_t product = session.AddProduct();
                for (const char* package : {"signed-v3.rpm", "multichunk-v3.rpm", "signed-v3.rpm"}) {
                    session.AddComponent(product, {package, SIGNING_FIXTURES, package, {}});
                }
                result = validate(&session);
            }).join();
            EXPECT_EQ(result, 0);
            dlclose(library);
            ++cycles;
            if (void* still = dlopen(plugin.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
                dlclose(still);
            } else {
                ++unloaded;
            }
        };
#ifdef SIGNING_UNDER_ASAN
        // The sanitizer's runtime adds an exit handler of its own for each one that the library
        // registers and never removes it, a few dozen bytes a cycle; what the library itself
        // left would be some 100 KiB a cycle. LeakSanitizer judges the rest at exit.
        cycle();
        const Footprint before = Measure();
        for (int i = 0; i < kCycles; ++i) cycle();
        const Footprint after = Measure();
        EXPECT_LE(after.heap, before.heap + kCycles * 1024u) << "live heap grew from " << before.heap << " to "
                                                             << after.heap << " bytes over " << kCycles << " cycles";
        EXPECT_EQ(after.descriptors, before.descriptors);
#else
        ExpectStable(cycle, kCycles);
#endif
        EXPECT_EQ(unloaded, cycles) << "the library stayed loaded after dlclose";
    }
}
