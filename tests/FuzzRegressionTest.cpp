// Replays every committed fuzz regression input through the entry of the target that found it, and
// the seeds of each target, which must be handled soundly as well.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FuzzEntries.h"
#include "Fixtures.h"

namespace {

namespace fs = std::filesystem;

const fs::path Regressions = SIGNING_FUZZ_REGRESSIONS;

std::string Replay(fuzz::Entry entry, const fs::path& input) {
    const std::vector<std::uint8_t> bytes = ReadBytes(input.string());
    return entry(bytes.data(), bytes.size());
}

}  // namespace

TEST(FuzzRegression, EveryTargetHasItsFolder) {
    for (const fuzz::Target& target : fuzz::Targets) {
        EXPECT_TRUE(fs::is_directory(Regressions / target.name)) << target.name;
    }
}

TEST(FuzzRegression, EveryCommittedInputIsHandledSoundly) {
    for (const fs::directory_entry& folder : fs::directory_iterator(Regressions)) {
        if (!folder.is_directory()) {
            continue;
        }
        const fuzz::Entry entry = fuzz::FindEntry(folder.path().filename().string());
        if (entry == nullptr) {
            ADD_FAILURE() << folder.path() << " names no fuzz target";
            continue;
        }
        for (const fs::directory_entry& input : fs::directory_iterator(folder.path())) {
            if (input.is_regular_file() && input.path().filename().string().front() != '.') {
                EXPECT_EQ(Replay(entry, input.path()), "") << input.path();
            }
        }
    }
}

// The same seeds as scripts/run-fuzz gives each target.
TEST(FuzzRegression, TheSeedsAreHandledSoundly) {
    struct Seeds {
        const char* target;
        std::vector<const char*> extensions;
    };
    const Seeds seeds[] = {
        {"pgp_message", {".pub", ".asc", ".sig"}},
        {"certificate_store", {".pub", ".asc"}},
        {"rpm_verify", {".rpm"}},
        {"rpm_verify_modern", {".rpm"}},
    };
    for (const Seeds& s : seeds) {
        const fuzz::Entry entry = fuzz::FindEntry(s.target);
        ASSERT_NE(entry, nullptr) << s.target;
        for (const fs::directory_entry& input : fs::directory_iterator(SIGNING_FIXTURES)) {
            for (const char* extension : s.extensions) {
                if (input.path().extension() == extension) {
                    EXPECT_EQ(Replay(entry, input.path()), "") << s.target << " on " << input.path();
                }
            }
        }
    }
    // The promise target takes a key file's length, the key file and a package: the pairs that the
    // legacy policy accepts.
    const fuzz::Entry promise = fuzz::FindEntry("policy_promise");
    ASSERT_NE(promise, nullptr);
    const std::pair<const char*, const char*> pairs[] = {
        {"gpg1-key.asc", "signed-v3.rpm"},       {"gpg1-key.pub", "signed-v3.rpm"},
        {"other-key.asc", "signed-v3-other.rpm"}, {"other-key.pub", "signed-v3-other.rpm"},
        {"gpg2-key.asc", "signed-v4.rpm"},       {"gpg2-key.pub", "signed-v4.rpm"},
        {"gpg2-key-crlf.asc", "signed-v4.rpm"},
    };
    for (const auto& [key, package] : pairs) {
        const std::vector<std::uint8_t> keyBytes = ReadBytes(FixturePath(key));
        const std::vector<std::uint8_t> packageBytes = ReadBytes(FixturePath(package));
        const std::size_t n = keyBytes.size();
        std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        input.insert(input.end(), keyBytes.begin(), keyBytes.end());
        input.insert(input.end(), packageBytes.begin(), packageBytes.end());
        EXPECT_EQ(promise(input.data(), input.size()), "") << key << " with " << package;
    }
    // The armored target takes a shape byte in front of raw packets: every shape, every raw file.
    const fuzz::Entry armored = fuzz::FindEntry("pgp_armored");
    ASSERT_NE(armored, nullptr);
    for (const fs::directory_entry& input : fs::directory_iterator(SIGNING_FIXTURES)) {
        if (input.path().extension() != ".pub" && input.path().extension() != ".sig") {
            continue;
        }
        const std::vector<std::uint8_t> packets = ReadBytes(input.path().string());
        for (unsigned shape = 0; shape < 16; ++shape) {
            std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(shape)};
            bytes.insert(bytes.end(), packets.begin(), packets.end());
            EXPECT_EQ(armored(bytes.data(), bytes.size()), "") << "shape " << shape << " of " << input.path();
        }
    }
}
