// Both verifiers must agree on what both of them judge: the field's own rpmkeys, run with a
// temporary key database, and rpm_verify.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "PackageMap.h"
#include "TestFiles.h"
#include "RpmTags.h"
#include "entry/rpmutil.h"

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
    std::string For(const std::string& key) {
        const auto [found, made] = _Folders.try_emplace(key);
        if (made) Run("rpmkeys --dbpath '" + found->second.Path() + "' --import '" + key + "' 2>&1");
        return found->second.Path();
    }

private:
    std::map<std::string, TempDir> _Folders;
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

// What rpmkeys makes of the package, in the modern policy's terms: 3 for any bad digest, 2 for a
// bad signature or one by a key it does not hold, 0 when a header signature and everything else
// is good, -1 when it judges nothing that the modern policy judges alike (no signature at all).
int RpmkeysModernVerdict(KeyDatabases& databases, const std::string& package, const std::string& key) {
    const std::string out = Run("rpmkeys --dbpath '" + databases.For(key) + "' --checksig -v '" + package + "' 2>&1");
    const std::regex digestBad(R"(digest: BAD)");
    const std::regex signatureBad(R"(Signature, key ID \w+: (BAD|NOKEY))");
    const std::regex headerGood(R"(Header V[34] \S+ Signature, key ID \w+: OK)");
    const std::regex anyNotOk(R"(: (BAD|NOKEY|NOTFOUND|NOTTRUSTED))");
    if (std::regex_search(out, digestBad)) return 3;
    if (std::regex_search(out, signatureBad)) return 2;
    if (std::regex_search(out, headerGood) && !std::regex_search(out, anyNotOk)) return 0;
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

// The modern policy on every package of the fixtures with its signer's key and with another one,
// and on tampered copies. Two packages differ by design and are left out: a revoked key verifies
// nothing here while rpmkeys ignores revocations (modern-revoked.rpm), and a header signature
// alone does not cover the payload here (modern-no-payload-digest.rpm).
TEST(RpmkeysCrossCheck, BothToolsAgreeUnderTheModernPolicy) {
    if (!HaveRpmkeys()) GTEST_SKIP() << "rpmkeys is not installed";
    auto key = [](const char* name) { return FixturePath(std::string(name) + ".asc"); };
    const std::pair<const char*, const char*> signers[] = {
        {"signed-v3.rpm", "gpg1-key"},
        {"signed-v4.rpm", "gpg2-key"},
        {"multichunk-v3.rpm", "gpg1-key"},
        {"signed-v3-other.rpm", "other-key"},
        {"signed-header-only.rpm", "gpg2-key"},
        {"signed-default.rpm", "gpg2-key"},
        {"modern-rsa2048.rpm", "rsa2048-sha512-key"},
        {"modern-rsa2048.rpm", "two-keys"},
        {"modern-rsa4096-sha512.rpm", "rsa4096-key"},
        {"modern-ed25519.rpm", "ed25519-key"},
        {"modern-ed25519-subkey.rpm", "ed25519-subkey-key"},
        {"modern-rpmv3-sha256.rpm", "rsa2048-sha512-key"},
        {"modern-ed25519-rpmv3.rpm", "ed25519-key"},
        {"modern-v3sig-sha256.rpm", "gpg1-sha256-key"},
    };
    std::vector<std::pair<std::string, std::string>> cases;
    for (const auto& [package, signer] : signers) {
        cases.emplace_back(FixturePath(package), key(signer));
        // Someone else's key.
        cases.emplace_back(FixturePath(package), key(std::string(signer) == "rsa4096-key" ? "ed25519-key" : "rsa4096-key"));
    }
    for (const char* name : {"modern-rsa2048", "modern-ed25519-rpmv3"}) {
        const std::vector<std::uint8_t> original = ReadBytes(FixturePath(std::string(name) + ".rpm"));
        const PackageMap map(original);
        const std::string signer = key(std::string(name) == "modern-rsa2048" ? "rsa2048-sha512-key" : "ed25519-key");
        auto tampered = [&](const char* what, std::size_t at) {
            std::vector<std::uint8_t> bytes = original;
            bytes.at(at) ^= 0x01;
            cases.emplace_back(WriteTemporary(std::string("crosscheck-") + name + "-" + what + ".rpm", bytes), signer);
        };
        std::uint32_t count = 0;
        tampered("payload", original.size() - 1);
        tampered("main-header", (map.mainStoreOffset + map.payloadOffset) / 2);
        tampered("sha256", map.EntryData(original, rpmtag::Sha256));
        for (std::uint32_t tag : {rpmtag::Rsa, rpmtag::Dsa, rpmtag::Gpg}) {
            const std::size_t at = map.EntryData(original, tag, &count);
            if (at != 0) tampered(("signature-" + std::to_string(tag)).c_str(), at + count - 1);
        }
    }

    KeyDatabases databases;
    int judged = 0;
    for (const auto& [package, key] : cases) {
        const int expected = RpmkeysModernVerdict(databases, package, key);
        if (expected < 0) continue;
        ++judged;
        RPM_RESULT result = rpm_verify_policy(package.c_str(), key.c_str(), RPM_POLICY_MODERN);
        EXPECT_EQ(result.status, expected) << package << " with " << key << ": " << result.message;
        std::free(result.message);
    }
    EXPECT_EQ(judged, static_cast<int>(cases.size()));
}
