// The record that the modern road keeps of a verification, for a caller that asks: each item with
// its result and the verdict, as the answer came to them, also when the verification raises.

#include "rpm/VerificationRecord.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "entry/rpmutil_internal.h"
#include "rpm/RpmModernVerifier.h"
#include "support/FileHelper.h"

namespace {

struct Recorded {
    ProcessingResult result;
    std::string message;
};

Recorded VerifyRecording(const char* package, const char* key, VerificationRecord& record) {
    FileHelper file(FixturePath(package));
    RpmModernVerifier verifier(file, FixturePath(key), VerifyPolicy::Modern());
    std::string message;
    const ProcessingResult result = verifier.Verify(message, record);
    return {result, message};
}

const VerifyItem* SignatureItem(const VerificationRecord& record) {
    const auto& items = record.Items();
    const auto found = std::find_if(items.begin(), items.end(),
                                    [](const VerifyItem& item) { return item._Row->_Kind == VerifyKind::Signature; });
    return found == items.end() ? nullptr : &*found;
}

// The record outlives the verifier and the file handle: the items and the digests they point to
// stay readable, and say what the answer said.
TEST(VerificationRecord, KeepsWhatEachItemCameTo) {
    VerificationRecord signedRecord;
    const Recorded good = VerifyRecording("modern-ed25519.rpm", "ed25519-key.asc", signedRecord);
    EXPECT_EQ(good.result, Signed);
    ASSERT_TRUE(signedRecord.Outcome());
    EXPECT_EQ(signedRecord.Outcome()->_Result, Signed);
    ASSERT_NE(signedRecord.Package(), nullptr);
    const VerifyItem* signature = SignatureItem(signedRecord);
    ASSERT_NE(signature, nullptr);
    EXPECT_EQ(signature->_Status, ItemStatus::Good);
    EXPECT_FALSE(signature->_Issuer.empty());
    for (const VerifyItem& item : signedRecord.Items()) {
        if (item._Row->_Kind == VerifyKind::Digest) {
            EXPECT_EQ(item._Status, ItemStatus::Good) << item._Row->_Tag;
        }
    }

    // A stranger's key: the signature item is ignored with the keyring's reason, and the verdict
    // the record keeps is the answer's.
    VerificationRecord strangerRecord;
    const Recorded stranger = VerifyRecording("modern-ed25519.rpm", "gpg1-key.asc", strangerRecord);
    ASSERT_TRUE(strangerRecord.Outcome());
    EXPECT_EQ(strangerRecord.Outcome()->_Result, stranger.result);
    EXPECT_NE(stranger.result, Signed);
    const VerifyItem* ignored = SignatureItem(strangerRecord);
    ASSERT_NE(ignored, nullptr);
    EXPECT_EQ(ignored->_Status, ItemStatus::Ignored);
    EXPECT_FALSE(ignored->_Reason.empty());
}

// Asked for through rpm_verify_policy_recorded, the record keeps the file and the keyring past the
// call: the package's reading still reads its entries, and what it says is the answer's.
TEST(VerificationRecord, HandedOverItOutlivesTheCall) {
    VerificationRecord record;
    RPM_RESULT answer = rpm_verify_policy_recorded(FixturePath("modern-rsa2048.rpm").c_str(),
                                                   FixturePath("gpg1-key.asc").c_str(), RPM_POLICY_MODERN, record);
    const int status = answer.status;
    std::free(answer.message);
    EXPECT_EQ(status, RPM_STATUS_INVALID_SIGNATURE);
    ASSERT_TRUE(record.Outcome());
    EXPECT_EQ(AnswerStatus(record.Outcome()->_Result), status);
    ASSERT_NE(record.Package(), nullptr);
    const RpmHeaderIndex& header = record.Package()->SignatureHeader();
    for (const RpmHeaderEntry& entry : header.Entries()) {
        EXPECT_EQ(header.Data(entry, "entry").size(), entry._Length) << entry._Tag;
    }
}

// A verification that cannot read the package records nothing.
TEST(VerificationRecord, IsEmptyWhenThePackageCannotBeRead) {
    VerificationRecord record;
    EXPECT_ANY_THROW(VerifyRecording("gpg1-key.asc", "gpg1-key.asc", record));
    EXPECT_EQ(record.Package(), nullptr);
    EXPECT_TRUE(record.Items().empty());
    EXPECT_FALSE(record.Outcome());
}

}  // namespace
