// The verify set's reasons: what its record holds, and the refusal of its reading.

#include "report/VerifySetReasons.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExplanationFacts.h"
#include "PackageMap.h"
#include "TestFiles.h"
#include "report/Mend.h"

namespace {

// The refusal of the verification's reading is a problem of its own only where the inspection read
// the package; otherwise the inspection's words say it, and nothing past the refusal is named.
TEST(VerifySetReasons, TheReadingsRefusalIsNamedWhereTheInspectionReadThePackage) {
    const std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("signed-v3.rpm"));
    std::vector<std::uint8_t> reservedTag = bytes;
    // The second signature-header entry (268) as tag 12, which only a main header may use.
    PutBigEndian32(reservedTag, 128, 12);
    std::vector<std::uint8_t> badMagic = bytes;
    badMagic.at(97) ^= 0x01;
    struct Case {
        std::string package;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {WriteTemporary("set-reasons-tag.rpm", reservedTag),
         {"the package cannot be read: Invalid format of data: RPM signature header entry 12 has a tag reserved to the header"}},
        {WriteTemporary("set-reasons-magic.rpm", badMagic), {}},
        {FixturePath("signed-v3.rpm"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        const Explaining explaining(c.package, FixturePath("gpg1-key.asc"), VerifyPolicy::Modern());
        Mend mend(VerifyPolicy::Modern());
        explaining.reasons->AddRefusals(mend);
        EXPECT_EQ(mend.ProblemsText(), Join(c.problems, "; "));
    }
}

}  // namespace
