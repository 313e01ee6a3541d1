// KeyFileMends over real key files: what keeps each policy from verifying with them, and the gpg
// command that mends it.

#include "report/KeyFileMends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "report/KeyInspection.h"
#include "report/Mend.h"
#include "rpm/VerifyPolicy.h"

namespace {

struct Mended {
    std::string problems;
    std::string fixes;
    bool alternativeAccepts;
    int signerAsked;
};

Mended MendsOf(const KeyInspection& key, const VerifyPolicy& policy) {
    int asked = 0;
    const KeyFileMends mends(key, policy, [&asked] {
        ++asked;
        return std::string("0x0123456789ABCDEF");
    });
    Mend mend(policy);
    mends.AddTo(mend);
    return {mend.ProblemsText(), mend.FixesText(), mend.AlternativeAccepts(), asked};
}

// Each problem with its fix; the alternative (the modern policy) is a way out only where every
// problem is the legacy reading's alone, and the signer is asked only where a fix names it.
TEST(KeyFileMends, NameEachProblemWithTheCommandThatMendsIt) {
    struct Case {
        const char* file;
        const VerifyPolicy& policy;
        const char* problems;
        const char* fixes;
        bool alternativeAccepts;
        int signerAsked;
    };
    const std::string reCertify = "re-certify the key with SHA-1 (gpg --cert-digest-algo SHA1 --quick-set-expire ";
    const std::string makeRsaKey = "make an RSA signing key certified with SHA-1 (gpg --cert-digest-algo SHA1 "
                                   "--quick-generate-key 'NAME <EMAIL>' rsa2048 sign never) and export it";
    const std::string signLegacy = "sign the package with an RSA key and rpmsign --addsign --rpmv3 --define "
                                   "'_gpg_digest_algo sha1'";
    const std::string makeRsaKeyAndSign = makeRsaKey + ", then " + signLegacy;
    const std::string reCertifyGpg2 = reCertify + "836E8C1DECBFFADFC844725E33E60492F7C36D9B 0) and export it again";
    const std::string dropSubkey =
        reCertify + "B505004562D88ECFE8551A202790527C31CC0D55 0) and export it again, and export the key without that "
                    "subkey (gpg --armor --export-filter drop-subkey='fpr = 6E6F0A1EA9DF05D42E89A5667BA4A8750BC07D72' "
                    "--export B505004562D88ECFE8551A202790527C31CC0D55)";
    const VerifyPolicy& legacy = VerifyPolicy::Legacy();
    const VerifyPolicy& modern = VerifyPolicy::Modern();
    const Case cases[] = {
        {"gpg1-key.asc", legacy, "", "", true, 0},
        {"gpg1-key.asc", modern, "", "", false, 0},
        {"gpg2-default-key.asc", legacy, "the key file's self-signature uses SHA-512, and the legacy policy needs SHA-1",
         reCertifyGpg2.c_str(), true, 0},
        {"gpg2-default-key.asc", modern, "", "", false, 0},
        {"ed25519-key.asc", legacy, "the key file holds EdDSA key 0x3A0AA42FC8553FFF, and the legacy policy takes RSA keys only",
         makeRsaKeyAndSign.c_str(), true, 0},
        {"ed25519-subkey-key.asc", legacy,
         "the key file's self-signature uses SHA-512, and the legacy policy needs SHA-1; the key file holds EdDSA subkey "
         "0x7BA4A8750BC07D72, and the legacy policy takes RSA keys only",
         dropSubkey.c_str(), true, 0},
        {"revoked-key.asc", modern, "the key file holds no key that may verify signatures (0x03399CEEDB629510: The key is revoked)",
         "", false, 0},
        {"signed-v3.rpm", legacy, "the key file is an RPM package, not a public key",
         "give the signer's public key instead (gpg --armor --export 0x0123456789ABCDEF)", false, 1},
        {"signed-v3.rpm", modern, "the key file is an RPM package, not a public key",
         "give the signer's public key instead (gpg --armor --export 0x0123456789ABCDEF)", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " under " + std::string(c.policy._Name));
        const Mended mended = MendsOf(KeyInspection(FixturePath(c.file)), c.policy);
        EXPECT_EQ(mended.problems, c.problems);
        EXPECT_EQ(mended.fixes, c.fixes);
        EXPECT_EQ(mended.alternativeAccepts, c.alternativeAccepts);
        EXPECT_EQ(mended.signerAsked, c.signerAsked);
    }
}

// Several blocks: every problem of the legacy reading at once, the hash note said once, each fix
// once and in the order of the problems.
TEST(KeyFileMends, GiveEveryLegacyProblemOfTheFileAtOnce) {
    const Mended mended = MendsOf(KeyInspection(FixturePath("two-keys.asc")), VerifyPolicy::Legacy());
    EXPECT_EQ(mended.problems,
              "the key file holds 2 armored key blocks one after the other, and the legacy policy reads a file of one "
              "block; the key file holds EdDSA key 0x3A0AA42FC8553FFF, and the legacy policy takes RSA keys only; the "
              "key file's self-signature uses SHA-512 (key 0x3B1C26347B650A10), and the legacy policy needs SHA-1");
    EXPECT_EQ(mended.fixes.rfind("keep only the block of the key that signs the packages (gpg --armor --export "
                                 "0x0123456789ABCDEF), and make an RSA signing key",
                                 0),
              0u)
        << mended.fixes;
    EXPECT_TRUE(mended.alternativeAccepts);
}

// The keys the policy trusts: the one the last signature packet names under the legacy reading,
// every candidate under the modern one.
TEST(KeyFileMends, TrustWhatEachReadingTrusts) {
    const KeyInspection key(FixturePath("two-keys.asc"));
    const auto noSigner = [] { return std::string(); };
    EXPECT_TRUE(KeyFileMends(key, VerifyPolicy::Legacy(), noSigner).Trusted().empty());
    EXPECT_EQ(KeyFileMends(key, VerifyPolicy::Modern(), noSigner).Trusted(), key.CandidateKeyIDs());
    const KeyInspection one(FixturePath("gpg1-key.asc"));
    ASSERT_TRUE(one._LegacyKeyID);
    EXPECT_EQ(KeyFileMends(one, VerifyPolicy::Legacy(), noSigner).Trusted(), std::vector{*one._LegacyKeyID});
}

// An empty file: the fix is the export command, and a note that gpg writes nothing for a key it
// does not hold.
TEST(KeyFileMends, TellAnEmptyFileFromAnotherMistake) {
    const Mended mended = MendsOf(KeyInspection(std::span<const std::uint8_t>()), VerifyPolicy::Modern());
    EXPECT_EQ(mended.problems, "the key file is empty");
    EXPECT_EQ(mended.fixes, "export the signer's public key into it (gpg --armor --export 0x0123456789ABCDEF; gpg "
                            "writes nothing for a key it does not hold)");
}

}  // namespace
