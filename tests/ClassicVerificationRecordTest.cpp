#include "rpm/ClassicVerificationRecord.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "entry/rpmutil.h"
#include "entry/rpmutil_internal.h"
#include "rpm/RpmLayout.h"
#include "PackageMap.h"
#include "TestFiles.h"

namespace {

using Step = ClassicVerificationRecord::Step;
using Rule = PgpClassicCheck::Rule;

struct Answer {
    int status;
    std::string message;
};

Answer Take(RPM_RESULT result) {
    Answer answer{result.status, result.message != nullptr ? result.message : ""};
    std::free(result.message);
    return answer;
}

std::vector<std::uint8_t> WithByteFlipped(std::vector<std::uint8_t> bytes, std::size_t at) {
    bytes.at(at) ^= 0x01;
    return bytes;
}

// The package as a temporary file: the fixture as it is, or changed by the case.
struct Case {
    const char* name;
    const char* package;
    const char* key;
    // Where to flip a byte: nowhere, in the main header's store, in the payload's last byte.
    enum class Change { None, MainHeader, Payload } change;
    Step stopped;
    ProcessingResult verdict;
    // The rule that refused the first signature entry read (None: verified or none read).
    Rule firstRule;
    std::size_t signatures;
};

std::string PackageFor(const Case& c) {
    const std::vector<std::uint8_t> bytes = ReadBytes(FixturePath(c.package));
    switch (c.change) {
        case Case::Change::None: return FixturePath(c.package);
        case Case::Change::MainHeader:
            return WriteTemporary("record-header.rpm", WithByteFlipped(bytes, PackageMap(bytes).mainStoreOffset));
        case Case::Change::Payload: return WriteTemporary("record-payload.rpm", WithByteFlipped(bytes, bytes.size() - 1));
    }
    return {};
}

}  // namespace

// The record says where the classic road stopped and what it compared, and asking for it leaves the
// answer as rpm_verify_policy gives it.
TEST(ClassicVerificationRecord, SaysWhereTheClassicRoadStopped) {
    const Case cases[] = {
        {"signed", "signed-v4.rpm", "gpg2-key.asc", Case::Change::None, Step::Verified, Signed, Rule::None, 2},
        {"another signer", "signed-v3.rpm", "gpg2-key.asc", Case::Change::None, Step::HeaderSignature,
         InvalidSignature, Rule::IssuerKey, 1},
        {"main header changed", "signed-v4.rpm", "gpg2-key.asc", Case::Change::MainHeader, Step::HeaderSha1,
         InvalidHash, Rule::None, 0},
        {"payload changed", "signed-v4.rpm", "gpg2-key.asc", Case::Change::Payload, Step::PayloadMd5, InvalidHash,
         Rule::None, 0},
        {"header signature only", "signed-header-only.rpm", "gpg2-key.asc", Case::Change::None,
         Step::PayloadSignatures, NotSigned, Rule::None, 1},
        {"unsigned", "unsigned.rpm", "gpg2-key.asc", Case::Change::None, Step::NoHeaderSignature, NotSigned,
         Rule::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string package = PackageFor(c);
        const std::string key = FixturePath(c.key);
        ClassicVerificationRecord record;
        const Answer recorded =
            Take(rpm_verify_policy_recorded(package.c_str(), key.c_str(), RPM_POLICY_LEGACY, record));
        const Answer plain = Take(rpm_verify_policy(package.c_str(), key.c_str(), RPM_POLICY_LEGACY));
        if (c.change != Case::Change::None) std::remove(package.c_str());
        EXPECT_EQ(recorded.status, plain.status);
        EXPECT_EQ(recorded.message, plain.message);

        EXPECT_EQ(record._Stopped, c.stopped);
        ASSERT_TRUE(record._Verdict.has_value());
        EXPECT_EQ(*record._Verdict, c.verdict);
        EXPECT_FALSE(record._Raised.has_value());
        ASSERT_EQ(record._Signatures.size(), c.signatures);
        // Both pairs of digests, also past the first that differs: a changed main header changes
        // both, a changed payload the MD5 alone.
        ASSERT_TRUE(record._StoredSha1 && record._ComputedSha1 && record._StoredMd5 && record._ComputedMd5);
        EXPECT_EQ(*record._StoredSha1 != *record._ComputedSha1, c.change == Case::Change::MainHeader);
        EXPECT_EQ(*record._StoredMd5 != *record._ComputedMd5, c.change != Case::Change::None);
        if (c.signatures == 0) continue;
        const ClassicSignatureEntry& first = record._Signatures.front();
        EXPECT_EQ(first._Tag, SigTagRsa);
        ASSERT_TRUE(first._HoldsSignature);
        EXPECT_TRUE(first._Check._Checked);
        EXPECT_EQ(first._Check._Refused, c.firstRule);
        EXPECT_EQ(first._Check._Issuer == first._Check._TrustedKey, c.firstRule != Rule::IssuerKey);
        for (std::size_t i = 1; i < record._Signatures.size(); ++i) {
            EXPECT_EQ(record._Signatures[i]._Tag, SigTagPgp);
            EXPECT_EQ(record._Signatures[i]._Result, Signed);
        }
    }
}

// A signature whose reading refuses it ends the verification with that text, kept on its entry
// and on the record, with the answer unchanged.
TEST(ClassicVerificationRecord, KeepsWhatRefusedASignaturesReading) {
    const std::string package = FixturePath("alive-before-key.rpm");
    const std::string key = FixturePath("gpg2-key.asc");
    ClassicVerificationRecord record;
    const Answer recorded = Take(rpm_verify_policy_recorded(package.c_str(), key.c_str(), RPM_POLICY_LEGACY, record));
    EXPECT_EQ(recorded.message, Take(rpm_verify_policy(package.c_str(), key.c_str(), RPM_POLICY_LEGACY)).message);
    EXPECT_EQ(record._Raised, "Invalid format of data: Hash algorithm is not supported");
    ASSERT_EQ(record._Signatures.size(), 1u);
    EXPECT_EQ(record._Signatures[0]._Refusal, record._Raised);
    EXPECT_FALSE(record._Verdict.has_value());
}

// The verify set's road has a record of its own; it leaves this one untouched.
TEST(ClassicVerificationRecord, IsLeftAloneByTheVerifySetsRoad) {
    const std::string package = FixturePath("signed-v4.rpm");
    const std::string key = FixturePath("gpg2-key.asc");
    ClassicVerificationRecord record;
    const Answer recorded = Take(rpm_verify_policy_recorded(package.c_str(), key.c_str(), RPM_POLICY_MODERN, record));
    EXPECT_EQ(recorded.status, RPM_STATUS_SIGNED);
    EXPECT_EQ(record._Stopped, Step::NotReached);
    EXPECT_TRUE(record._Signatures.empty());
}
