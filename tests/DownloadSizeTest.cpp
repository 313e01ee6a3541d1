// The size limit of a downloaded key file. This program carries the key acquisition itself with
// the plug-in's own time limit: sending 16 MiB to real wget and curl may take longer than the one
// second of the time-limit tests on a busy machine or under a sanitizer, and only the size may
// stop these downloads.

#include "PluginHarness.h"
#include "signing_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace {

using harness::FolderEntries;
using harness::ToolPath;

// A key service that answers more than a key file can be: the tool cannot write past 16 MiB, the
// attempt fails with a line that says so, and nothing of the answer stays.
TEST(DownloadSizeTest, AnswerLargerThan16MiBIsStopped) {
    const std::string key = ReadText(FixturePath("gpg1-key.asc"));
    // A real key in front, so that only the size can fail it.
    const std::string answer = key + std::string((std::size_t{16} << 20) + 4096 - key.size(), '\n');
    for (const char* tool : {"wget", "curl"}) {
        ToolPath tools({"which", tool});
        harness::KeyService service({{200, answer}});
        TempDir temp;
        host::Session session;
        session.Environment()["TEMP_FOLDER"] = temp.Path();
        session.Environment()["signing_url"] = service.Url("/key");
        key_download download;

        EXPECT_EQ(_signing_get_public_key(&session, download), "") << tool;

        const std::string stopped =
            "_signing_call_webservice: web service answer is larger than 16 MiB, the download was stopped";
        EXPECT_EQ(std::count(session.Log().begin(), session.Log().end(), stopped), 3) << tool;
        EXPECT_TRUE(FolderEntries(temp.Path()).empty()) << tool << ": nothing of the answer stays";
    }
}

}  // namespace
