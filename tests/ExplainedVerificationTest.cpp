// The verification that an explanation words: made on the policy's road only when first asked
// for, and as far as asked (the verify set's items without their digests until it is run).

#include "report/ExplainedVerification.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "PackageMap.h"
#include "TestFiles.h"
#include "entry/rpmutil_internal.h"
#include "report/KeyInspection.h"
#include "rpm/VerifyPolicy.h"

namespace {

bool AnyDigestFed(const VerificationRecord& record) {
    const auto& items = record.Items();
    return std::any_of(items.begin(), items.end(), [](const VerifyItem& item) { return item._Digest != nullptr; });
}

TEST(ExplainedVerification, TheVerifySetIsReadFirstAndRunOnlyWhenAsked) {
    const KeyInspection key(FixturePath("gpg1-key.asc"));
    ExplainedVerification verification(FixturePath("signed-v3.rpm"), FixturePath("gpg1-key.asc"), VerifyPolicy::Modern(), key);
    const VerificationRecord& prepared = verification.Record();
    ASSERT_NE(prepared.Package(), nullptr);
    EXPECT_FALSE(prepared.Items().empty());
    EXPECT_FALSE(AnyDigestFed(prepared));
    EXPECT_FALSE(prepared.Outcome());
    EXPECT_TRUE(verification.Refusal().empty());

    const VerificationRecord& run = verification.Run();
    EXPECT_TRUE(AnyDigestFed(run));
    ASSERT_TRUE(run.Outcome());
    EXPECT_EQ(run.Outcome()->_Result, Signed);
}

// A package that the verification refuses to read has no items, and the refusal is kept; the
// classic road's record is its own run, whatever the verify set made of the package.
TEST(ExplainedVerification, KeepsTheReadingsRefusalAndTheClassicRoadsRecord) {
    std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("signed-v3.rpm"));
    // The second signature-header entry (268) as tag 12, which only a main header may use.
    PutBigEndian32(bytes, 128, 12);
    const std::string package = WriteTemporary("explained-reserved-tag.rpm", bytes);
    const KeyInspection key(FixturePath("gpg1-key.asc"));

    ExplainedVerification modern(package, FixturePath("gpg1-key.asc"), VerifyPolicy::Modern(), key);
    EXPECT_EQ(modern.Record().Package(), nullptr);
    EXPECT_EQ(modern.Refusal(), "Invalid format of data: RPM signature header entry 12 has a tag reserved to the header");
    EXPECT_TRUE(modern.Run().Items().empty());

    ExplainedVerification legacy(package, FixturePath("gpg1-key.asc"), VerifyPolicy::Legacy(), key);
    const ClassicVerificationRecord& record = legacy.Classic();
    EXPECT_EQ(&legacy.Classic(), &record);
    EXPECT_EQ(record._Stopped, ClassicVerificationRecord::Step::NoHeaderSignature);
    EXPECT_EQ(record._Verdict, NotSigned);
}

// The refusal of a reading that the caller's verification kept is worded as it was kept: the
// package is not read again, even when it is gone.
TEST(ExplainedVerification, AnAdoptedRefusalIsNotReadAgain) {
    std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("signed-v3.rpm"));
    PutBigEndian32(bytes, 128, 12);
    const std::string package = WriteTemporary("explained-adopted-refusal.rpm", bytes);
    const KeyInspection key(FixturePath("gpg1-key.asc"));
    RecordedVerification recorded;
    recorded._VerifySet = std::make_unique<VerificationRecord>();
    RPM_RESULT answer = rpm_verify_policy_recorded(package.c_str(), FixturePath("gpg1-key.asc").c_str(), RPM_POLICY_MODERN,
                                                   *recorded._VerifySet);
    std::free(answer.message);
    ASSERT_EQ(std::remove(package.c_str()), 0);
    ExplainedVerification verification(package, FixturePath("gpg1-key.asc"), VerifyPolicy::Modern(), key);
    verification.Adopt(std::move(recorded));
    EXPECT_EQ(verification.Refusal(), "Invalid format of data: RPM signature header entry 12 has a tag reserved to the header");
}

// A record that the caller's own verification kept is the one worded: nothing is verified again.
TEST(ExplainedVerification, AnAdoptedClassicRecordIsNotRunAgain) {
    const KeyInspection key(FixturePath("gpg1-key.asc"));
    ExplainedVerification verification(FixturePath("signed-v3.rpm"), FixturePath("gpg1-key.asc"), VerifyPolicy::Legacy(), key);
    RecordedVerification kept;
    kept._Classic.emplace()._Stopped = ClassicVerificationRecord::Step::EmptyPayload;
    verification.Adopt(std::move(kept));
    EXPECT_EQ(verification.Classic()._Stopped, ClassicVerificationRecord::Step::EmptyPayload);
    EXPECT_TRUE(verification.Classic()._Signatures.empty());
}

}  // namespace
