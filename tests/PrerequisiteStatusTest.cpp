// The warning outcome table, with the plug-in's reporting source built into this test over the
// host layer: every status code but 4 selects the validate row.

#include "PluginHarness.h"
#include "signing_internal.h"

#include <gtest/gtest.h>

namespace {

// The code picks only the text row: the appended significance is 0 for both rows, so the log line
// is the same in every case.
TEST(PrerequisiteStatusTest, StatusCodeSelectsTheRow) {
    const std::string validate = "validate", download = "download";
    // 3 and 5 sit on either side of 4, and -1 and 99 show that negative and large codes also fall
    // to the validate row.
    const std::pair<int, std::string> cases[] = {{0, validate}, {2, validate}, {3, validate}, {4, download},
        {5, validate}, {-1, validate}, {99, validate}};
    for (const auto& [code, row] : cases) {
        // A new session per code keeps the lists at one element; a shared one would hold ";0;0"
        // after the second code.
        host::Session session;
        _signing_set_optional_prerequisite_status(&session, code);
        EXPECT_EQ(session.Log(), std::vector<std::string>{"_signing_set_optional_prerequisite_status: ;0"}) << code;
        EXPECT_EQ(harness::ValueOf(session, "SIGNIFICANCE"), ";0") << code;
        EXPECT_EQ(harness::ValueOf(session, "SHORT_DESC"), ";SIGNING_prereq_war_signing_check_" + row + "_short_desc") << code;
        EXPECT_EQ(harness::ValueOf(session, "FULL_DESC"), ";SIGNING_prereq_war_signing_check_" + row + "_full_desc") << code;
    }
}

TEST(PrerequisiteStatusTest, AppendsBehindEarlierElements) {
    host::Session session;
    // One element per list, so the three lists stay parallel: the same position in each describes
    // one warning.
    session.Environment() = {{"SIGNIFICANCE", ";1"}, {"SHORT_DESC", ";s"}, {"FULL_DESC", ";f"}};
    _signing_set_optional_prerequisite_status(&session, 3);
    _signing_set_optional_prerequisite_status(&session, 4);
    // Each line logs the whole significance list after its append, so the second shows ";1;0;0".
    EXPECT_EQ(session.Log(), (std::vector<std::string>{"_signing_set_optional_prerequisite_status: ;1;0",
                                 "_signing_set_optional_prerequisite_status: ;1;0;0"}));
    EXPECT_EQ(harness::ValueOf(session, "SIGNIFICANCE"), ";1;0;0");
    EXPECT_EQ(harness::ValueOf(session, "SHORT_DESC"),
        ";s;SIGNING_prereq_war_signing_check_validate_short_desc;SIGNING_prereq_war_signing_check_download_short_desc");
    EXPECT_EQ(harness::ValueOf(session, "FULL_DESC"),
        ";f;SIGNING_prereq_war_signing_check_validate_full_desc;SIGNING_prereq_war_signing_check_download_full_desc");
}

}  // namespace
