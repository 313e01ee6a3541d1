// The warning outcome of the two key failures, appended to the session's outcome keys.

#include "signing_internal.h"

namespace {

// Rows in the order validate, download, file. No status code selects the file row; its keys are
// kept for the host catalogue.
enum outcome_row { kValidateRow = 0, kDownloadRow = 1, kFileRow = 2 };

const char* const kShortDescriptions[] = {
    ";SIGNING_prereq_war_signing_check_validate_short_desc",
    ";SIGNING_prereq_war_signing_check_download_short_desc",
    ";SIGNING_prereq_war_signing_check_file_short_desc",
};

const char* const kFullDescriptions[] = {
    ";SIGNING_prereq_war_signing_check_validate_full_desc",
    ";SIGNING_prereq_war_signing_check_download_full_desc",
    ";SIGNING_prereq_war_signing_check_file_full_desc",
};

}  // namespace

void _signing_set_optional_prerequisite_status(session_t* session, int status_code) {
    std::string significance = session_value(session, "SIGNIFICANCE") + ";0";
    SIGNING_LOG("_signing_set_optional_prerequisite_status: %s", significance.c_str());
    set_session_value(session, "SIGNIFICANCE", significance);

    outcome_row row = status_code == kStatusNoKeyLocation ? kDownloadRow : kValidateRow;
    set_session_value(session, "SHORT_DESC", session_value(session, "SHORT_DESC") + kShortDescriptions[row]);
    set_session_value(session, "FULL_DESC", session_value(session, "FULL_DESC") + kFullDescriptions[row]);
}
