// Verifying again and again in one process must not make it grow: every object, message, stream and
// descriptor of a verification is released by the time it answers. The process-wide certificate store
// keeps the last certificate it made; that one is replaced, not accumulated, so after a warm-up the
// live heap stays where it was. The sanitizer build adds LeakSanitizer's check at exit.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Footprint.h"
#include "PackageMap.h"
#include "TestFiles.h"
#include "RpmTags.h"
#include "entry/rpmutil.h"

TEST(MemoryStability, RepeatedRpmVerifyDoesNotGrow) {
    const std::vector<std::uint8_t> signedV3 = ReadBytes(FixturePath("signed-v3.rpm"));
    std::vector<std::uint8_t> badPacket = signedV3;
    const PackageMap map(signedV3);
    std::uint32_t packetSize = 0;
    const std::size_t packet = map.EntryData(signedV3, rpmtag::Pgp, &packetSize);
    ASSERT_GT(packetSize, 20u);
    badPacket[packet + packetSize - 10] ^= 0x40;  // inside the signature value
    const std::vector<std::uint8_t> keyBytes = ReadBytes(FixturePath("gpg1-key.asc"));

    struct Case {
        std::string package;
        std::string key;
    };
    // Every kind of answer: signed, not signed, wrong key, bad signature value, bad hash, truncated
    // package, key file cut short, missing package, not a package.
    std::vector<std::uint8_t> badHash = signedV3;
    badHash.back() ^= 1;
    const std::string gpg1 = FixturePath("gpg1-key.asc");
    const std::vector<Case> cases = {
        {FixturePath("signed-v3.rpm"), gpg1},
        {FixturePath("multichunk-v3.rpm"), gpg1},
        {FixturePath("unsigned.rpm"), gpg1},
        {FixturePath("signed-v4.rpm"), gpg1},
        {WriteTemporary("stability-bad-packet.rpm", badPacket), gpg1},
        {WriteTemporary("stability-bad-hash.rpm", badHash), gpg1},
        {WriteTemporary("stability-truncated.rpm", {signedV3.begin(), signedV3.begin() + 300}), gpg1},
        {FixturePath("signed-v3.rpm"), WriteTemporary("stability-cut.asc", {keyBytes.begin(), keyBytes.end() - 40})},
        {FixturePath("signed-v3.rpm"), FixturePath("no-such-key.asc")},
        {FixturePath("no-such-package.rpm"), gpg1},
        {FixturePath("data.txt"), gpg1},
    };
    std::vector<int> statuses;
    ExpectStable(
        [&] {
            statuses.clear();
            for (const Case& c : cases) {
                const RPM_RESULT result = rpm_verify(c.package.c_str(), c.key.c_str());
                statuses.push_back(result.status);
                std::free(result.message);
            }
        },
        250);
    for (const std::string& made : {cases[4].package, cases[5].package, cases[6].package, cases[7].key}) {
        std::remove(made.c_str());
    }
    // The rounds went where they were meant to.
    EXPECT_EQ(statuses, (std::vector<int>{0, 0, 1, 2, 2, 3, 5, 5, 5, 5, 5}));
}
