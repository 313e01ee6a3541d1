// KeyInspection over real key files: both readings side by side.

#include "report/KeyInspection.h"

#include <gtest/gtest.h>

#include "TestFiles.h"

namespace {

// Both readings are made from the same file, and they may disagree: a file that the legacy policy
// cannot use must still give a complete keyring.
TEST(KeyInspection, ReadsEveryKeyAndWhatTheLegacyPolicyUses) {
    struct Case {
        const char* file;
        std::size_t primaryKeys;
        std::size_t subkeys;
        // OpenPGP hash numbers, where 2 is SHA-1 and 10 is SHA-512. An empty list means that the
        // row does not check them, not that the key has none.
        std::vector<std::uint8_t> selfSignatureHashes;
        bool legacyReads;
    };
    const Case cases[] = {
        {"gpg1-key.asc", 1, 0, {2}, true},
        {"gpg1-key.pub", 1, 0, {2}, true},
        {"subkey-key.asc", 1, 1, {2}, true},
        {"gpg2-default-key.asc", 1, 0, {10}, false},
        {"two-keys.asc", 2, 0, {}, false},
        {"ed25519-key.asc", 1, 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        KeyInspection key(FixturePath(c.file));
        EXPECT_EQ(key._FileProblem, "");
        ASSERT_TRUE(key._Keyring) << key._KeyringProblem;
        EXPECT_EQ(key.PrimaryKeyCount(), c.primaryKeys);
        // Primary keys and subkeys share one list, so subkey-key.asc with one of each gives two
        // entries.
        EXPECT_EQ(key._Keyring->Entries().size(), c.primaryKeys + c.subkeys);
        if (!c.selfSignatureHashes.empty()) {
            EXPECT_EQ(key.SelfSignatureHashAlgorithms(), c.selfSignatureHashes);
        }
        // Together with the next check: the legacy reading leaves either a key ID or a problem,
        // not both and not neither.
        EXPECT_EQ(key._LegacyKeyID.has_value(), c.legacyReads) << key._LegacyProblem;
        EXPECT_EQ(key._LegacyProblem.empty(), c.legacyReads);
        for (const PgpKeyringEntry& entry : key._Keyring->Entries()) {
            EXPECT_EQ(entry._Key->_Version, 4);
            EXPECT_NE(entry._Key->_CreationTime, 0u);
            if (!entry._IsSubkey) {
                EXPECT_FALSE(entry._UserIDs.empty());
            }
        }
    }
}

// The legacy policy trusts the key ID of the last signature packet; for a single key that is the
// key's own ID, which the keyring reading computes from the key itself.
TEST(KeyInspection, LegacyKeyIDIsThePrimaryKeyOfASingleKeyFile) {
    KeyInspection key(FixturePath("gpg1-key.asc"));
    ASSERT_TRUE(key._LegacyKeyID);
    // Must hold before front() is called, and it shows that the file offers no second key the ID
    // could belong to.
    ASSERT_EQ(key.CandidateKeyIDs().size(), 1u);
    EXPECT_EQ(*key._LegacyKeyID, key.CandidateKeyIDs().front());
}

TEST(KeyInspection, FilesThatAreNoKeyFile) {
    EXPECT_EQ(KeyInspection(TestFolder() + "no-such.asc")._FileProblem, "missing");
    EXPECT_EQ(KeyInspection(TestFolder())._FileProblem, "a folder, not a key file");
    // Reading this device would not come to an end, so the kind of file has to be found out before
    // its content is read.
    EXPECT_EQ(KeyInspection("/dev/zero")._FileProblem, "not a regular file");
    const std::vector<std::uint8_t> text = {'n', 'o', ' ', 'k', 'e', 'y'};
    // With parentheses in place of the braces this line would declare a function taking a span
    // named text.
    KeyInspection garbage{std::span<const std::uint8_t>(text)};
    // The two readings fail separately, and each gives its own reason.
    EXPECT_FALSE(garbage._Keyring);
    EXPECT_NE(garbage._KeyringProblem, "");
    EXPECT_NE(garbage._LegacyProblem, "");
}

}  // namespace
