// Mend: the problems of one reason and their fixes, worded at once.

#include "report/Mend.h"

#include <gtest/gtest.h>

#include "rpm/VerifyPolicy.h"

namespace {

// The legacy policy points to the modern one only when every problem is one that the modern
// policy does not mind; each fix is said once, in order, before signing again; the hash note is
// said once.
TEST(Mend, WordsEveryProblemWithItsFixesAndTheWayOut) {
    Mend mend(VerifyPolicy::Legacy());
    mend.Add("the key file's self-signature uses SHA-512" + mend.HashNote(), true);
    mend.Add("the binding uses SHA-256" + mend.HashNote(), true);
    mend.KeyFix("re-certify the key");
    mend.KeyFix("drop the subkey");
    mend.KeyFix("re-certify the key");
    mend.Sign(true);
    EXPECT_EQ(mend.ProblemsText(), "the key file's self-signature uses SHA-512, and the legacy policy needs SHA-1; "
                                   "the binding uses SHA-256");
    EXPECT_EQ(mend.FixesText(), "re-certify the key, and drop the subkey, then sign the package with an RSA key and "
                                "rpmsign --addsign --rpmv3 --define '_gpg_digest_algo sha1'");
    EXPECT_TRUE(mend.AlternativeAccepts());
    EXPECT_EQ(mend.Text("use --policy modern"), mend.ProblemsText() + ": " + mend.FixesText() + "; or use --policy modern");

    mend.Add("the package has no signature", false);
    EXPECT_FALSE(mend.AlternativeAccepts());
    EXPECT_EQ(mend.Text("use --policy modern").find("use --policy modern"), std::string::npos);
}

// A policy without an alternative never points to one, and a mend without fixes is its problems.
TEST(Mend, PointsToNoAlternativeThatThePolicyLacks) {
    Mend mend(VerifyPolicy::Modern());
    mend.Add("the key file is empty", true);
    EXPECT_FALSE(mend.AlternativeAccepts());
    EXPECT_EQ(mend.Text("never said"), "the key file is empty");
}

}  // namespace
