// The words that both roads' reasons share, and the road that a policy's reasons take.

#include "report/RoadReasons.h"

#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "ExplanationFacts.h"
#include "TestFiles.h"
#include "openpgp/PgpKeyring.h"
#include "report/ClassicRoadReasons.h"
#include "report/VerifySetReasons.h"
#include "rpm/VerifySet.h"

namespace {

TEST(RoadReasons, EachPolicyTakesTheReasonsOfItsRoad) {
    const Explaining legacy(FixturePath("signed-v3.rpm"), FixturePath("gpg1-key.asc"), VerifyPolicy::Legacy());
    EXPECT_EQ(typeid(*legacy.reasons), typeid(ClassicRoadReasons));
    const Explaining modern(FixturePath("signed-v3.rpm"), FixturePath("gpg1-key.asc"), VerifyPolicy::Modern());
    EXPECT_EQ(typeid(*modern.reasons), typeid(VerifySetReasons));
}

// A signature that fails to verify tells of bytes changed after signing; a rule of the key is its
// own reason. A signature's range comes from its row.
TEST(RoadReasons, SharedWords) {
    EXPECT_EQ(SignatureName(268), "the header signature (tag 268)");
    EXPECT_EQ(SignatureName(1002), "the header+payload signature (tag 1002)");
    EXPECT_EQ(SignatureName(278), "the header signature (tag 278)");
    EXPECT_EQ(DoesNotVerify("the header signature (tag 268)", std::string(PgpKeyring::NotVerifiedReason)),
              "the header signature (tag 268) does not verify: the package or the signature was changed after signing "
              "(The signature does not verify with the PGP certificate)");
    EXPECT_EQ(DoesNotVerify("the header signature (tag 267)", "The key is revoked"),
              "the header signature (tag 267) does not verify: The key is revoked");
    EXPECT_EQ(DigestDiffers(*FindVerifyRow(269), "aa", "bb"),
              "header SHA-1 (tag 269) differs: stored aa, computed bb (the main header changed after signing)");
    EXPECT_EQ(DigestDiffers(*FindVerifyRow(1004), "aa", "bb"),
              "MD5 (tag 1004) differs: stored aa, computed bb (the main header or the payload changed after signing)");
    EXPECT_EQ(DigestDiffers(*FindVerifyRow(5092, VerifyHeader::Main), "aa", "bb"),
              "payload digest (tag 5092) differs: stored aa, computed bb (the payload changed after signing)");
}

}  // namespace
