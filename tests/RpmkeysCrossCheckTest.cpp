// Both verifiers must agree on what both of them judge: the field's own rpmkeys, run with a
// temporary key database, and rpm_verify.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "RpmTags.h"
#include "rpmutil.h"

namespace {

std::string Run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

bool HaveRpmkeys() { return std::system("command -v rpmkeys >/dev/null 2>&1") == 0; }

// One temporary key database per key, removed with the object.
class KeyDatabases {
public:
    ~KeyDatabases() {
        for (const auto& [key, folder] : _Folders) Run("rm -rf '" + folder + "'");
    }
    std::string For(const std::string& key) {
        auto it = _Folders.find(key);
        if (it != _Folders.end()) return it->second;
        char folder[] = "/tmp/rpmkeys-db-XXXXXX";
        if (mkdtemp(folder) == nullptr) return {};
        Run("rpmkeys --dbpath '" + std::string(folder) + "' --import '" + key + "' 2>&1");
        return _Folders[key] = folder;
    }

private:
    std::map<std::string, std::string> _Folders;
};

// What rpmkeys makes of the package: 3 for a bad SHA-1 header or MD5 digest, 2 for a bad
// RSA/SHA-1 signature, 0 when both RSA/SHA-1 signatures are good, -1 when it judges nothing
// that rpm_verify judges.
int RpmkeysVerdict(KeyDatabases& databases, const std::string& package, const std::string& key) {
    const std::string out = Run("rpmkeys --dbpath '" + databases.For(key) + "' --checksig -v '" + package + "' 2>&1");
    const std::regex digestBad(R"((Header SHA1|MD5) digest: BAD)");
    const std::regex signatureBad(R"(V[34] RSA/SHA1 Signature, key ID \w+: BAD)");
    const std::regex headerGood(R"(Header V[34] RSA/SHA1 Signature, key ID \w+: OK)");
    const std::regex payloadGood(R"(\n\s+V[34] RSA/SHA1 Signature, key ID \w+: OK)");
    if (std::regex_search(out, digestBad)) return 3;
    if (std::regex_search(out, signatureBad)) return 2;
    if (std::regex_search(out, headerGood) && std::regex_search(out, payloadGood)) return 0;
    return -1;
}

}  // namespace

TEST(RpmkeysCrossCheck, BothToolsAgree) {
    if (!HaveRpmkeys()) GTEST_SKIP() << "rpmkeys is not installed";
    const std::string gpg1 = FixturePath("gpg1-key.asc");
    std::vector<std::pair<std::string, std::string>> cases = {
        {FixturePath("signed-v3.rpm"), gpg1},
        {FixturePath("signed-v4.rpm"), FixturePath("gpg2-key.asc")},
        {FixturePath("multichunk-v3.rpm"), gpg1},
        {FixturePath("signed-v3-other.rpm"), FixturePath("other-key.asc")},
    };
    const std::vector<std::uint8_t> original = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(original);
    auto tampered = [&](const char* name, std::size_t at) {
        std::vector<std::uint8_t> bytes = original;
        bytes.at(at) ^= 0x01;
        cases.emplace_back(WriteTemporary(std::string("crosscheck-") + name + ".rpm", bytes), gpg1);
    };
    std::uint32_t count = 0;
    tampered("payload", original.size() - 1);
    tampered("main-header", (map.mainStoreOffset + map.payloadOffset) / 2);
    const std::size_t headerSignature = map.EntryData(original, rpmtag::Rsa, &count);
    tampered("header-signature", headerSignature + count - 1);
    const std::size_t payloadSignature = map.EntryData(original, rpmtag::Pgp, &count);
    tampered("payload-signature", payloadSignature + count - 1);

    KeyDatabases databases;
    int judged = 0;
    for (const auto& [package, key] : cases) {
        const int expected = RpmkeysVerdict(databases, package, key);
        if (expected < 0) continue;
        ++judged;
        RPM_RESULT result = rpm_verify(package.c_str(), key.c_str());
        EXPECT_EQ(result.status, expected) << package << ": " << result.message;
        std::free(result.message);
    }
    EXPECT_EQ(judged, static_cast<int>(cases.size()));
}
