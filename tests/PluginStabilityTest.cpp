// Whole checks again and again in one process must not make it grow: the entry point releases every
// message that rpm_verify hands it, and nothing else of a check outlives it but the process-wide
// certificate store, which keeps only the last certificate. The sanitizer build adds
// LeakSanitizer's check at exit.

#include <gtest/gtest.h>

#include <string>

#include "Footprint.h"
#include "PluginHarness.h"
#include "Session.h"

TEST(PluginStability, RepeatedChecksDoNotGrow) {
    harness::TempDir folder;
    const std::string signedV3 = harness::ReadFile(harness::Fixture("signed-v3.rpm"));
    folder.Write("truncated.rpm", signedV3.substr(0, 300));
    folder.Write("bad-hash.rpm", signedV3.substr(0, signedV3.size() - 1) + "x");
    const std::string rejectedKey = folder.Write("rejected.asc", "http://key.invalid/\n");

    int verified = 0;
    ExpectStable(
        [&] {
            // Every kind of verdict among the packages, and a missing one.
            host::Session session;
            session.Environment()["signature"] = harness::Fixture("gpg1-key.asc");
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
