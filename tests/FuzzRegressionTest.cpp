// Replays every committed fuzz regression input through the entry of the target that found it, and
// the seeds of each target, which must be handled soundly as well.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FuzzEntries.h"
#include "PackageMap.h"
#include "Reframing.h"
#include "TestFiles.h"
#include "entry/rpmutil.h"
#include "support/Base64.h"

namespace {

namespace fs = std::filesystem;

const fs::path Regressions = SIGNING_FUZZ_REGRESSIONS;

std::string Replay(fuzz::Entry entry, const fs::path& input) {
    const std::vector<std::uint8_t> bytes = ReadBytes(input.string());
    return entry(bytes.data(), bytes.size());
}

// The input of the promise target: the key file's length, the key file, the package.
std::vector<std::uint8_t> PromiseInput(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& package) {
    const std::size_t n = key.size();
    std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                       static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    input.insert(input.end(), key.begin(), key.end());
    input.insert(input.end(), package.begin(), package.end());
    return input;
}

int StatusOf(const std::string& package, const std::string& key, RPM_POLICY policy) {
    const RPM_RESULT result = rpm_verify_policy(package.c_str(), key.c_str(), policy);
    std::free(result.message);
    return result.status;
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
    // The fixtures' top folder and the v6 packages and keys.
    const fs::path folders[] = {SIGNING_FIXTURES, fs::path(SIGNING_FIXTURES) / "v6"};
    for (const Seeds& s : seeds) {
        const fuzz::Entry entry = fuzz::FindEntry(s.target);
        ASSERT_NE(entry, nullptr) << s.target;
        for (const fs::path& folder : folders) {
            for (const fs::directory_entry& input : fs::directory_iterator(folder)) {
                for (const char* extension : s.extensions) {
                    if (input.path().extension() == extension) {
                        EXPECT_EQ(Replay(entry, input.path()), "") << s.target << " on " << input.path();
                    }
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
        const std::vector<std::uint8_t> input = PromiseInput(ReadBytes(FixturePath(key)), ReadBytes(FixturePath(package)));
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

// The README's exceptions to the promise between the policies, one real case each made from the
// fixtures: the legacy policy calls the package signed, the modern one refuses it, and the promise
// target recognises the exception. A case the modern policy comes to accept, or that the target no
// longer recognises, fails here.
TEST(FuzzRegression, ThePromiseTargetRecognisesEachListedException) {
    using Bytes = std::vector<std::uint8_t>;
    const auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    const auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    struct Case {
        const char* exception;
        const char* key;
        const char* package;
        std::function<void(Bytes& key, Bytes& package)> change;
        int modernStatus = -1;  // -1: any refusal
    };
    // A string entry of the package's signature header: the text and its NUL.
    const auto withStringEntry = [](Bytes& package, std::uint32_t tag, std::uint32_t type, const std::string& value) {
        Bytes data(value.begin(), value.end());
        data.push_back(0);
        package = WithSignatureEntry(package, tag, type, 1, data);
    };
    // The package's own header signature (268) as one element of an OpenPGP signature array, its
    // last octet changed: it names the trusted key and does not verify.
    const auto brokenArrayElement = [](const Bytes& package) {
        const PackageMap map(package);
        const std::size_t at = map.EntryData(package, 268);
        const std::uint32_t length = BigEndian32(package, map.EntryIndex(package, 268) + 12);
        Bytes packet(package.begin() + static_cast<std::ptrdiff_t>(at), package.begin() + static_cast<std::ptrdiff_t>(at + length));
        packet.back() ^= 0x01;
        std::uint32_t textLength = 0;
        const auto base64 = Base64::Encode(packet.data(), static_cast<std::uint32_t>(packet.size()), textLength);
        return std::string(reinterpret_cast<const char*>(base64.get()), textLength);
    };
    const Case cases[] = {
        {"armor checksum", "gpg2-key.asc", "signed-v4.rpm",
         [&](Bytes& key, Bytes&) {
             const std::size_t at = text(key).rfind("\n=") + 2;
             key[at] = key[at] == 'A' ? 'B' : 'A';
         }},
        {"BEGIN line with more text", "gpg1-key.asc", "signed-v3.rpm",
         [&](Bytes& key, Bytes&) {
             std::string armor = text(key);
             armor.insert(armor.find('\n'), "--");
             key = bytes(armor);
         }},
        {"checksum not on a line of its own", "gpg1-key.asc", "signed-v3.rpm",
         [&](Bytes& key, Bytes&) { key[text(key).rfind("\n=")] = ' '; }},
        {"user ID changed after its self-signature", "gpg1-key.pub", "signed-v3.rpm",
         [&](Bytes& key, Bytes&) { key[text(key).find("Fixture") + 2] ^= 0x20; }},
        {"key packet changed outside its material (creation time)", "gpg1-key.pub", "signed-v3.rpm",
         [](Bytes& key, Bytes&) { key[4] ^= 0x01; }},
        {"packet header without its leading bit", "gpg2-key.pub", "signed-v4.rpm",
         [&](Bytes& key, Bytes&) { key[text(key).find("Fixture") - 2] &= 0x7F; }},
        {"SHA-256 header digest that does not match", "gpg2-key.pub", "signed-v4.rpm",
         [](Bytes&, Bytes& package) {
             const std::size_t at = PackageMap(package).EntryData(package, 273);
             package.at(at) = package.at(at) == '0' ? '1' : '0';
         }},
        {"MD5 entry of another type", "gpg2-key.pub", "signed-v4.rpm",
         [](Bytes&, Bytes& package) { PutBigEndian32(package, PackageMap(package).EntryIndex(package, 1004) + 4, 4); }},
        {"version 3 signature relabelled RSA encrypt-only", "gpg1-key.pub", "signed-v3.rpm",
         [](Bytes&, Bytes& package) {
             // Old-format header of three octets, version, hashed length, five hashed octets, key ID.
             package.at(PackageMap(package).EntryData(package, 268) + 3 + 2 + 5 + 8) = 2;
         }},
        {"version 3 signature relabelled RSA sign-only", "gpg1-key.pub", "signed-v3.rpm",
         [](Bytes&, Bytes& package) { package.at(PackageMap(package).EntryData(package, 268) + 3 + 2 + 5 + 8) = 3; }},
        {"SHA3-256 header digest (279) that does not match", "gpg1-key.asc", "signed-v3.rpm",
         [&](Bytes&, Bytes& package) { withStringEntry(package, 279, 6, std::string(64, '0')); }, 3},
        {"OpenPGP signature array (278) element that is not base64", "gpg1-key.asc", "signed-v3.rpm",
         [&](Bytes&, Bytes& package) { withStringEntry(package, 278, 8, "not base64!"); }, 5},
        {"OpenPGP signature array (278) element of the trusted key that does not verify", "gpg1-key.asc", "signed-v3.rpm",
         [&](Bytes&, Bytes& package) { withStringEntry(package, 278, 8, brokenArrayElement(package)); }, 2},
    };
    const fuzz::Entry promise = fuzz::FindEntry("policy_promise");
    ASSERT_NE(promise, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exception);
        Bytes key = ReadBytes(FixturePath(c.key));
        Bytes package = ReadBytes(FixturePath(c.package));
        c.change(key, package);
        const std::string keyPath = WriteTemporary("promise-key", key);
        const std::string packagePath = WriteTemporary("promise-package.rpm", package);
        EXPECT_EQ(StatusOf(packagePath, keyPath, RPM_POLICY_LEGACY), 0);
        const int modern = StatusOf(packagePath, keyPath, RPM_POLICY_MODERN);
        EXPECT_NE(modern, 0);
        if (c.modernStatus >= 0) {
            EXPECT_EQ(modern, c.modernStatus);
        }
        const Bytes input = PromiseInput(key, package);
        EXPECT_EQ(promise(input.data(), input.size()), "");
    }
}
