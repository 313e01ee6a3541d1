// Both verifiers must agree on what both of them judge: the field's own rpmkeys, run with a
// temporary key database, and rpm_verify.

#include <algorithm>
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

// The policies follow rpm 4.18's answers. Later rpm (4.20 on Debian 13) checks through Sequoia,
// whose policy refuses the SHA-1 signatures that the modern policy takes on purpose.
std::string RpmkeysVersion() {
    std::string out = Run("rpmkeys --version 2>&1");
    const std::size_t start = out.find("4.");
    return start == std::string::npos ? out : out.substr(start, out.find_first_of(" \n", start) - start);
}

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

// What rpmkeys says of the package, checked with the key alone.
std::string RpmkeysCheck(KeyDatabases& databases, const std::string& package, const std::string& key) {
    return Run("rpmkeys --dbpath '" + databases.For(key) + "' --checksig -v '" + package + "' 2>&1");
}

// What rpmkeys said, in the legacy policy's terms: 3 for a bad SHA-1 header or MD5 digest, 2 for a
// bad RSA/SHA-1 signature, 0 when both RSA/SHA-1 signatures are good, -1 when it judges nothing
// that rpm_verify judges.
int LegacyVerdict(const std::string& out) {
    const std::regex digestBad(R"((Header SHA1|MD5) digest: BAD)");
    const std::regex signatureBad(R"(V[34] RSA/SHA1 Signature, key ID \w+: BAD)");
    const std::regex headerGood(R"(Header V[34] RSA/SHA1 Signature, key ID \w+: OK)");
    const std::regex payloadGood(R"(\n\s+V[34] RSA/SHA1 Signature, key ID \w+: OK)");
    if (std::regex_search(out, digestBad)) return 3;
    if (std::regex_search(out, signatureBad)) return 2;
    if (std::regex_search(out, headerGood) && std::regex_search(out, payloadGood)) return 0;
    return -1;
}

// What rpmkeys said, in the modern policy's terms: 3 for any bad digest, 2 for a bad signature or
// one by a key it does not hold, 0 when a header signature and everything else is good, -1 when it
// judges nothing that the modern policy judges alike (no signature at all).
int ModernVerdict(const std::string& out) {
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

// Every package of the fixtures with its signer's key and with another one, and tampered copies,
// each under the policies that judge it alike rpmkeys: the legacy policy through rpm_verify, the
// modern one through rpm_verify_policy. Two packages differ by design and are left out: a revoked
// key verifies nothing here while rpmkeys ignores revocations (modern-revoked.rpm), and a header
// signature alone does not cover the payload here (modern-no-payload-digest.rpm).
TEST(RpmkeysCrossCheck, BothToolsAgreeUnderEachPolicy) {
    if (!HaveRpmkeys()) GTEST_SKIP() << "rpmkeys is not installed";
    if (const std::string version = RpmkeysVersion(); version.rfind("4.18.", 0) != 0) {
        GTEST_SKIP() << "rpmkeys is rpm " << version << ", not the rpm 4.18 whose answers the policies follow";
    }
    auto key = [](const char* name) { return FixturePath(std::string(name) + ".asc"); };
    struct Case {
        std::string package;
        std::string key;
        bool legacy;  // judged under the legacy policy too
    };
    struct Signer {
        const char* package;
        const char* key;
        bool legacy;
    };
    const Signer signers[] = {
        {"signed-v3.rpm", "gpg1-key", true},
        {"signed-v4.rpm", "gpg2-key", true},
        {"multichunk-v3.rpm", "gpg1-key", true},
        {"signed-v3-other.rpm", "other-key", true},
        {"signed-header-only.rpm", "gpg2-key", false},
        {"signed-default.rpm", "gpg2-key", false},
        {"modern-rsa2048.rpm", "rsa2048-sha512-key", false},
        {"modern-rsa2048.rpm", "two-keys", false},
        {"modern-rsa4096-sha512.rpm", "rsa4096-key", false},
        {"modern-ed25519.rpm", "ed25519-key", false},
        {"modern-ed25519-subkey.rpm", "ed25519-subkey-key", false},
        {"modern-rpmv3-sha256.rpm", "rsa2048-sha512-key", false},
        {"modern-ed25519-rpmv3.rpm", "ed25519-key", false},
        {"modern-v3sig-sha256.rpm", "gpg1-sha256-key", false},
        // Version 4 signatures that rpm 4.18 judges beside the signature array 278 it does not
        // read: a version 4 package, and v6 packages with compatibility copies in 268 and 267.
        {"v6/v4-rsa-with-278.rpm", "v6/v4-rsa2048", false},
        {"v6/v6-v4compat-rsa2048.rpm", "v6/v4-rsa2048", false},
        {"v6/v6-v4compat-ed25519.rpm", "v6/v4-ed25519", false},
    };
    std::vector<Case> cases;
    for (const Signer& s : signers) {
        cases.push_back({FixturePath(s.package), key(s.key), s.legacy});
        // Someone else's key.
        cases.push_back({FixturePath(s.package), key(std::string(s.key) == "rsa4096-key" ? "ed25519-key" : "rsa4096-key"), false});
    }
    // One byte changed in the payload, the main header, the SHA-256 header digest and each
    // signature.
    struct Tampered {
        const char* package;
        const char* key;
        bool legacy;
        std::vector<std::uint32_t> signatureTags;
    };
    const Tampered tampered[] = {
        {"signed-v3", "gpg1-key", true, {rpmtag::Rsa, rpmtag::Pgp}},
        {"modern-rsa2048", "rsa2048-sha512-key", false, {rpmtag::Rsa, rpmtag::Dsa, rpmtag::Gpg}},
        {"modern-ed25519-rpmv3", "ed25519-key", false, {rpmtag::Rsa, rpmtag::Dsa, rpmtag::Gpg}},
        // A bad 268 refuses the package though the same signature in 278 is good.
        {"v6/v4-rsa-with-278", "v6/v4-rsa2048", false, {rpmtag::Rsa}},
        {"v6/v6-v4compat-rsa2048", "v6/v4-rsa2048", false, {rpmtag::Rsa}},
        {"v6/v6-v4compat-ed25519", "v6/v4-ed25519", false, {rpmtag::Dsa}},
    };
    for (const Tampered& t : tampered) {
        const std::vector<std::uint8_t> original = ReadBytes(FixturePath(std::string(t.package) + ".rpm"));
        const PackageMap map(original);
        std::string name(t.package);
        std::replace(name.begin(), name.end(), '/', '-');
        auto changed = [&](const std::string& what, std::size_t at) {
            std::vector<std::uint8_t> bytes = original;
            bytes.at(at) ^= 0x01;
            cases.push_back({WriteTemporary("crosscheck-" + name + "-" + what + ".rpm", bytes), key(t.key), t.legacy});
        };
        std::uint32_t count = 0;
        changed("payload", original.size() - 1);
        changed("main-header", (map.mainStoreOffset + map.payloadOffset) / 2);
        // The legacy policy reads no SHA-256 digest.
        if (!t.legacy) changed("sha256", map.EntryData(original, rpmtag::Sha256));
        for (std::uint32_t tag : t.signatureTags) {
            const std::size_t at = map.EntryData(original, tag, &count);
            if (at != 0) changed("signature-" + std::to_string(tag), at + count - 1);
        }
    }

    KeyDatabases databases;
    int judged = 0;
    int judgedByLegacy = 0;
    for (const Case& c : cases) {
        const std::string out = RpmkeysCheck(databases, c.package, c.key);
        if (const int expected = ModernVerdict(out); expected >= 0) {
            ++judged;
            RPM_RESULT result = rpm_verify_policy(c.package.c_str(), c.key.c_str(), RPM_POLICY_MODERN);
            EXPECT_EQ(result.status, expected) << c.package << " with " << c.key << ": " << result.message;
            std::free(result.message);
        }
        if (!c.legacy) continue;
        if (const int expected = LegacyVerdict(out); expected >= 0) {
            ++judgedByLegacy;
            RPM_RESULT result = rpm_verify(c.package.c_str(), c.key.c_str());
            EXPECT_EQ(result.status, expected) << c.package << ": " << result.message;
            std::free(result.message);
        }
    }
    const auto legacyCases = std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.legacy; });
    EXPECT_EQ(judgedByLegacy, legacyCases);
    EXPECT_EQ(judged, static_cast<int>(cases.size()));
}
