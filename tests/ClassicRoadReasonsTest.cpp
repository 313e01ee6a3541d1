// The classic road's reasons: what its record holds, and the inspection past where it stopped.

#include "report/ClassicRoadReasons.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExplanationFacts.h"
#include "PackageMap.h"
#include "TestFiles.h"
#include "report/Mend.h"
#include "rpm/VerifySet.h"

namespace {

std::string KeyIDOfFixture(const char* keyFile) {
    const KeyInspection key(FixturePath(keyFile));
    return key.CandidateKeyIDs().empty() ? std::string() : KeyIDText(key.CandidateKeyIDs().front());
}

std::optional<std::string> SignerText(const RoadReasons& reasons) {
    const std::optional<KeyID> signer = reasons.Signer();
    return signer ? std::optional<std::string>(KeyIDText(*signer)) : std::nullopt;
}

// The road reads the header+payload signatures only after the header signature verified: before,
// the inspection says whether the package has one.
TEST(ClassicRoadReasons, CarriesWhatTheRoadReadElseWhatTheInspectionFound) {
    struct Case {
        const char* package;
        const char* key;
        bool header;
        bool payload;
        std::optional<std::string> signer;
    };
    const Case cases[] = {
        {"signed-v3.rpm", "gpg1-key.asc", true, true, KeyIDOfFixture("gpg1-key.asc")},
        // Stopped at its header signature, by another key than the trusted one.
        {"signed-v3-other.rpm", "gpg1-key.asc", true, true, KeyIDOfFixture("other-key.asc")},
        {"signed-header-only.rpm", "gpg2-key.asc", true, false, KeyIDOfFixture("gpg2-key.asc")},
        {"unsigned.rpm", "gpg1-key.asc", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        const Explaining explaining(FixturePath(c.package), FixturePath(c.key), VerifyPolicy::Legacy());
        EXPECT_EQ(explaining.reasons->Carries(VerifyRange::Header), c.header);
        EXPECT_EQ(explaining.reasons->Carries(VerifyRange::HeaderAndPayload), c.payload);
        EXPECT_EQ(SignerText(*explaining.reasons), c.signer);
    }
}

// Both digest pairs come from the one read: a changed main header shows in the header SHA-1 and in
// the MD5, a changed payload in the MD5 alone.
TEST(ClassicRoadReasons, DifferingDigestsAreTheRecordsPairs) {
    const std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(bytes);
    const auto flipped = [&bytes](const char* name, std::size_t at) {
        std::vector<std::uint8_t> changed = bytes;
        changed.at(at) ^= 0x01;
        return WriteTemporary(name, changed);
    };
    const std::string header = flipped("classic-reasons-header.rpm", map.mainStoreOffset + 1);
    const std::string payload = flipped("classic-reasons-payload.rpm", bytes.size() - 5);
    const auto starts = [](const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; };

    const Explaining changedHeader(header, FixturePath("gpg1-key.asc"), VerifyPolicy::Legacy());
    const std::vector<std::string> both = changedHeader.reasons->DifferingDigests();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(starts(both[0], "header SHA-1 (tag 269) differs: stored ")) << both[0];
    EXPECT_TRUE(starts(both[1], "MD5 (tag 1004) differs: stored ")) << both[1];

    const Explaining changedPayload(payload, FixturePath("gpg1-key.asc"), VerifyPolicy::Legacy());
    const std::vector<std::string> md5 = changedPayload.reasons->DifferingDigests();
    ASSERT_EQ(md5.size(), 1u);
    EXPECT_TRUE(starts(md5[0], "MD5 (tag 1004) differs: stored ")) << md5[0];

    const Explaining unchanged(FixturePath("signed-v3.rpm"), FixturePath("gpg1-key.asc"), VerifyPolicy::Legacy());
    EXPECT_TRUE(unchanged.reasons->DifferingDigests().empty());
}

}  // namespace
