// The modern policy through rpm_verify_policy: real packages made by rpmsign with today's defaults,
// and, further down, the packages of the v6 format.

#include "rpm/RpmModernVerifier.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/VerificationLibrary.h"

#include "support/Base.h"
#include "PackageMap.h"
#include "TestFiles.h"
#include "HexDigest.h"
#include "Verdicts.h"
#include "openpgp/PgpPacketReader.h"
#include "PgpTestPackets.h"
#include "RpmTags.h"
#include "entry/rpmutil.h"
#include "support/Exceptions.h"
#include "Reframing.h"
#include "rpm/RpmOpenPgpEntry.h"
#include "support/Base64.h"

namespace {

std::string Key(const char* name) { return FixturePath(std::string(name) + ".asc"); }

}  // namespace

TEST(ModernPolicy, PackagesOfTodaysToolsVerify) {
    struct Case {
        const char* package;
        const char* key;
        int status;
    };
    const Case cases[] = {
        // rpmsign's defaults: a header-only signature, the payload digest in the main header.
        {"modern-rsa2048.rpm", "rsa2048-sha512-key", 0},
        {"modern-rsa4096-sha512.rpm", "rsa4096-key", 0},
        {"modern-ed25519.rpm", "ed25519-key", 0},
        {"modern-ed25519-subkey.rpm", "ed25519-subkey-key", 0},
        {"signed-default.rpm", "gpg2-key", 0},
        {"signed-header-only.rpm", "gpg2-key", 0},
        // With a header+payload signature as well, RSA (tag 1002) and EdDSA (tag 1005).
        {"modern-rpmv3-sha256.rpm", "rsa2048-sha512-key", 0},
        {"modern-ed25519-rpmv3.rpm", "ed25519-key", 0},
        {"modern-v3sig-sha256.rpm", "gpg1-sha256-key", 0},
        // DSA, as the older distributions signed: 1024 bits over SHA-1, 2048 bits over SHA-256,
        // header-only and with a header+payload signature (tag 1005).
        {"modern-dsa1024-sha1.rpm", "dsa1024-key", 0},
        {"modern-dsa2048.rpm", "dsa2048-key", 0},
        {"modern-dsa2048-rpmv3.rpm", "dsa2048-key", 0},
        // Kept from scripts/signing-matrix: RSA 1024 and DSA 3072 by rpmsign 4.18, ECDSA P-384 by
        // rpmsign 6.1 (which rpm 4.18 cannot verify).
        {"matrix-rsa1024.rpm", "matrix-rsa1024-key", 0},
        {"matrix-dsa3072.rpm", "matrix-dsa3072-key", 0},
        {"matrix-nistp384-rpmsign6.rpm", "matrix-nistp384-key", 0},
        {"matrix-dsa3072.rpm", "dsa2048-key", 2},
        // Both keys of a two-key file sign: the signature's issuer picks the key.
        {"modern-rsa2048.rpm", "two-keys", 0},
        {"modern-ed25519.rpm", "two-keys", 0},
        {"unsigned.rpm", "rsa2048-sha512-key", 1},
        // A signed main header without payload digest, and no header+payload signature: nothing
        // signed covers the payload.
        {"modern-no-payload-digest.rpm", "rsa2048-sha512-key", 1},
        // Another signer.
        {"modern-rsa2048.rpm", "rsa4096-key", 2},
        {"modern-ed25519.rpm", "rsa2048-sha512-key", 2},
        {"modern-ed25519-subkey.rpm", "ed25519-key", 2},
        {"signed-v3.rpm", "other-key", 2},
        {"modern-dsa2048.rpm", "dsa1024-key", 2},
        {"modern-dsa1024-sha1.rpm", "dsa2048-key", 2},
    };
    const std::string suffixes[] = {" is signed.", " is not signed.", " has invalid signature."};
    for (const Case& c : cases) {
        const std::string package = FixturePath(c.package);
        const Verdict v = Verify(package, Key(c.key), RPM_POLICY_MODERN);
        EXPECT_EQ(v.status, c.status) << c.package << " with " << c.key << ": " << v.message;
        EXPECT_EQ(v.message, package + suffixes[c.status]) << c.package << " with " << c.key;
    }
}

TEST(ModernPolicy, RefusalsKeepTheLegacyForms) {
    const std::string revoked = FixturePath("modern-revoked.rpm");
    EXPECT_EQ(Verify(revoked, Key("revoked-key"), RPM_POLICY_MODERN).message,
              "Could not verify " + revoked + " with key " + Key("revoked-key") +
                  " - Invalid format of data: No key of the PGP public key file can verify signatures");

    const std::string missingKey = FixturePath("absent-key.asc");
    const Verdict noKey = Verify(FixturePath("modern-rsa2048.rpm"), missingKey, RPM_POLICY_MODERN);
    EXPECT_EQ(noKey.status, 5);
    EXPECT_EQ(noKey.message.rfind("Could not verify " + FixturePath("modern-rsa2048.rpm") + " with key " + missingKey +
                                      " - File operation error: File not found:",
                                  0),
              0u)
        << noKey.message;

    // A key path that never ends is refused at once, as by the legacy policy.
    const std::string fifoKey = TestFolder() + "modern-key-" + std::to_string(getpid()) + ".fifo";
    unlink(fifoKey.c_str());
    ASSERT_EQ(mkfifo(fifoKey.c_str(), 0600), 0);
    for (const std::string& endless : {fifoKey, std::string("/dev/zero")}) {
        const Verdict v = Verify(FixturePath("modern-rsa2048.rpm"), endless, RPM_POLICY_MODERN);
        EXPECT_EQ(v.status, 5);
        EXPECT_EQ(v.message, "Could not verify " + FixturePath("modern-rsa2048.rpm") + " with key " + endless +
                                 " - File operation error: Cannot open file " + endless + ": Not a regular file");
    }
    unlink(fifoKey.c_str());

    const std::string text = FixturePath("data.txt");
    EXPECT_EQ(Verify(text, Key("gpg1-key"), RPM_POLICY_MODERN).message, text + " is not an RPM file.");

    const Verdict unknown = Verify(FixturePath("signed-v3.rpm"), Key("gpg1-key"), static_cast<RPM_POLICY>(7));
    EXPECT_EQ(unknown.status, 5);
    EXPECT_EQ(unknown.message, "Unknown verification policy 7");
}

// A revocation certificate published after the key (cat key.asc revoke.asc) revokes it; the
// legacy policy reads one armored block only, and answers for such a file as it always did.
TEST(ModernPolicy, ARevocationInALaterBlockRevokes) {
    using pgptest::operator+;
    // revoked-key as gpg exports it: the key, its revocation, the user ID and its self-signature.
    const pgptest::Bytes exported = pgptest::ReadFixture("revoked-key.pub");
    std::vector<pgptest::Bytes> packets;
    PgpPacketReader reader(exported);
    while (auto packet = reader.Next()) {
        const auto body = packet->Body();
        packets.emplace_back(exported.begin() + static_cast<std::ptrdiff_t>(packet->_Offset),
                             exported.begin() + (body.data() + body.size() - exported.data()));
    }
    ASSERT_EQ(packets.size(), 4u);
    const pgptest::Bytes key = pgptest::Armored(packets[0] + packets[2] + packets[3]);
    const pgptest::Bytes revocation = pgptest::Armored(packets[1]);
    const std::string package = FixturePath("modern-revoked.rpm");
    const std::string unrevoked = WriteTemporary("modern-unrevoked.asc", key);
    const std::string revoked = WriteTemporary("modern-revoked-two-blocks.asc", key + revocation);
    EXPECT_EQ(Verify(package, unrevoked, RPM_POLICY_MODERN).status, 0);
    EXPECT_EQ(Verify(package, revoked, RPM_POLICY_MODERN).message,
              "Could not verify " + package + " with key " + revoked +
                  " - Invalid format of data: No key of the PGP public key file can verify signatures");

    const pgptest::Bytes legacyKey = pgptest::ReadFixture("gpg2-key.asc");
    const std::string legacyTwoBlocks = WriteTemporary("legacy-two-blocks.asc", legacyKey + revocation);
    const std::string legacyPackage = FixturePath("signed-v4.rpm");
    EXPECT_EQ(Verify(legacyPackage, legacyTwoBlocks, RPM_POLICY_LEGACY).message,
              "Could not verify " + legacyPackage + " with key " + legacyTwoBlocks +
                  " - Invalid format of data: base64 encoding of PGP public key is corrupted");
}


// Whatever the legacy policy accepts, the modern one accepts too: every package of the fixtures
// with every key file of them.
TEST(ModernPolicy, AcceptsEverythingTheLegacyPolicyAccepts) {
    std::vector<std::string> packages;
    std::vector<std::string> keys;
    for (const auto& entry : std::filesystem::directory_iterator(SIGNING_FIXTURES)) {
        const std::string path = entry.path().string();
        if (entry.path().extension() == ".rpm") packages.push_back(path);
        if (entry.path().extension() == ".asc" || entry.path().extension() == ".pub") keys.push_back(path);
    }
    ASSERT_GT(packages.size(), 10u);
    int acceptedByLegacy = 0;
    for (const std::string& package : packages) {
        for (const std::string& key : keys) {
            if (Verify(package, key, RPM_POLICY_LEGACY).status != RPM_STATUS_SIGNED) continue;
            ++acceptedByLegacy;
            const Verdict modern = Verify(package, key, RPM_POLICY_MODERN);
            EXPECT_EQ(modern.status, RPM_STATUS_SIGNED) << package << " with " << key << ": " << modern.message;
        }
    }
    EXPECT_GT(acceptedByLegacy, 5);
}

// Calls on several threads at once get the answers they get one by one: nothing of one call's
// keyring, digests or package reaches another.
TEST(ModernPolicy, ConcurrentCallsGetTheSequentialAnswers) {
    const std::pair<const char*, const char*> checks[] = {
        {"modern-rsa2048.rpm", "rsa2048-sha512-key"}, {"modern-ed25519.rpm", "ed25519-key"},
        {"modern-rsa2048.rpm", "rsa4096-key"},        {"modern-ed25519-rpmv3.rpm", "ed25519-key"},
        {"multichunk-v3.rpm", "gpg1-key"},            {"modern-no-payload-digest.rpm", "rsa2048-sha512-key"},
    };
    std::vector<Verdict> sequential;
    for (const auto& [package, key] : checks) sequential.push_back(Verify(FixturePath(package), Key(key), RPM_POLICY_MODERN));

    constexpr int Threads = 6;
    constexpr int Rounds = 10;
    std::vector<std::vector<Verdict>> answers(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < Rounds; ++round) {
                const auto& [package, key] = checks[(t + round) % std::size(checks)];
                answers[t].push_back(Verify(FixturePath(package), Key(key), RPM_POLICY_MODERN));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < Threads; ++t) {
        for (int round = 0; round < Rounds; ++round) {
            const Verdict& expected = sequential[(t + round) % std::size(checks)];
            EXPECT_EQ(answers[t][round].status, expected.status) << t << " " << round;
            EXPECT_EQ(answers[t][round].message, expected.message) << t << " " << round;
        }
    }
}

// Packages of the v6 format, and version 4 packages that carry the signature array 278, under the
// modern policy: the committed packages of tests/fixtures/v6 (see its README for what each holds)
// and copies of them tampered with here. The legacy policy reads none of the new entries.

namespace {

std::string V6(const std::string& name) { return FixturePath("v6/" + name); }

struct Case {
    const char* package;
    const char* key;
    Answer answer;
};

// Each case's answer under the modern policy, its message included.
void ExpectAnswers(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::string package = V6(std::string(c.package) + ".rpm");
        const std::string key = V6(std::string(c.key) + ".asc");
        const Verdict v = Verify(package, key, RPM_POLICY_MODERN);
        EXPECT_EQ(v.status, c.answer.status) << c.package << " with " << c.key << ": " << v.message;
        EXPECT_EQ(v.message, MessageOf(c.answer, package, key)) << c.package << " with " << c.key;
    }
}

// A v6 package's bytes, changed as a forger would: main-header entries renamed or rewritten, the
// payload changed, the header digests made to match the main header again.
struct V6Package {
    std::vector<std::uint8_t> bytes;

    explicit V6Package(const std::string& name) : bytes(ReadBytes(V6(name + ".rpm"))) {}
    PackageMap Map() const { return PackageMap(bytes); }

    // File offset of the index entry of the main-header tag, or 0.
    std::size_t MainEntry(std::uint32_t tag) const {
        const PackageMap map = Map();
        const std::uint32_t entries = BigEndian32(bytes, map.mainHeaderOffset + 8);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t entry = map.mainHeaderOffset + 16 + 16 * std::size_t{i};
            if (BigEndian32(bytes, entry) == tag) return entry;
        }
        return 0;
    }
    // A tag no row knows: the entry stays, and is no digest any more.
    void HideMainEntry(std::uint32_t tag) {
        const std::size_t entry = MainEntry(tag);
        ASSERT_NE(entry, 0u) << tag;
        PutBigEndian32(bytes, entry, 60000 + tag);
    }
    // The first hexadecimal digit of the main-header text entry, changed.
    void ChangeMainText(std::uint32_t tag) {
        const std::size_t entry = MainEntry(tag);
        ASSERT_NE(entry, 0u) << tag;
        std::uint8_t& digit = bytes.at(Map().mainStoreOffset + BigEndian32(bytes, entry + 8));
        digit = digit == '0' ? '1' : '0';
    }
    void PutMainText(std::uint32_t tag, const std::string& text) {
        const std::size_t entry = MainEntry(tag);
        ASSERT_NE(entry, 0u) << tag;
        Put(Map().mainStoreOffset + BigEndian32(bytes, entry + 8), text);
    }
    void FlipPayloadByte() { bytes.at(Map().payloadOffset + 20) ^= 0x01; }
    // 273 and 279, made to match the main header as it is now.
    void RecomputeHeaderDigests() {
        const PackageMap map = Map();
        const std::uint8_t* header = bytes.data() + map.mainHeaderOffset;
        const std::size_t length = map.payloadOffset - map.mainHeaderOffset;
        Put(map.EntryData(bytes, 273), HexDigest(EVP_sha256(), header, length));
        Put(map.EntryData(bytes, 279), HexDigest(EVP_sha3_256(), header, length));
    }
    void Put(std::size_t at, const std::string& text) {
        ASSERT_NE(at, 0u);
        std::memcpy(bytes.data() + at, text.data(), text.size());
    }
    std::string Write(const std::string& name) const { return WriteTemporary("v6-" + name + ".rpm", bytes); }
};

// Verifies the tampered package with the key of tests/fixtures/v6.
Verdict VerifyTampered(const V6Package& package, const std::string& name, const char* key) {
    return Verify(package.Write(name), V6(std::string(key) + ".asc"), RPM_POLICY_MODERN);
}

}  // namespace

// Every signature kind of the fixtures verifies with its own key, and is ignored by a key file
// without its signer (a stranger's signature alone: 2).
TEST(ModernPolicyV6Packages, EverySignatureKindVerifiesWithItsKeyOnly) {
    const char* const kinds[][2] = {
        {"v6-v4sig-rsa2048", "v4-rsa2048"},
        {"v6-v4sig-gpg1-rsa2048", "v4-gpg1-rsa2048"},
        {"v6-v4sig-ed25519", "v4-ed25519"},
        {"v6-v4sig-nistp256", "v4-nistp256"},
        {"v6-v4sig-nistp384", "v4-nistp384"},
        {"v6-v4sig-nistp521", "v4-nistp521"},
        {"v6-v6sig-ed25519-sha256", "v6-ed25519"},
        {"v6-v6sig-ed25519-sha3-256", "v6-ed25519"},
        {"v6-v6sig-ed448-sha512", "v6-ed448"},
        {"v6-v6sig-ed448-sha3-512", "v6-ed448"},
        {"v6-v6sig-rsa3072-sha512", "v6-rsa3072"},
        {"v6-v6sig-rsa3072-sha3-256", "v6-rsa3072"},
        // Version 4 compatibility copies in 268 and 267 beside the same packet in 278.
        {"v6-v4compat-rsa2048", "v4-rsa2048"},
        {"v6-v4compat-ed25519", "v4-ed25519"},
    };
    std::vector<Case> cases;
    for (const auto& [package, key] : kinds) {
        cases.push_back({package, key, {0}});
        // Another key of the same family where there is one, else the stranger.
        const char* other = std::string(key) == "v4-rsa2048" ? "v4-nistp256"
                            : std::string(key).rfind("v4-", 0) == 0 ? "v4-rsa2048"
                                                                     : "v6-stranger";
        cases.push_back({package, other, {2}});
    }
    cases.push_back({"v6-v4sig-nistp384", "v4-nistp256", {2}});
    cases.push_back({"v6-v6sig-ed448-sha512", "v6-ed25519", {2}});
    ExpectAnswers(cases);
}

// A v6 package, which the legacy policy never reads, is held to RFC 9580's cut-offs by the modern
// policy as by the strict one: a SHA-1 signature made after 2013-02-01 by the trusted key is
// refused, as the policy refuses an algorithm it does not take; a stranger's is still ignored.
TEST(ModernPolicyV6Packages, Sha1SignaturesArePastTheirCutOff) {
    const std::string refusal =
        "Refused by the policy: Signature hash algorithm SHA1 is not taken in a signature made on or after "
        "2013-02-01 00:00:00 UTC (made at 2026-12-25 00:33:24 UTC) under the ";
    ExpectAnswers({
        {"v6-v4sig-rsa2048-sha1", "v4-rsa2048", {5, refusal + "modern policy"}},
        {"v6-v4sig-rsa2048-sha1", "v4-nistp256", {2}},
    });
    const std::string package = V6("v6-v4sig-rsa2048-sha1.rpm");
    const std::string key = V6("v4-rsa2048.asc");
    EXPECT_EQ(Verify(package, key, RPM_POLICY_STRICT), (Verdict{5, MessageOf({5, refusal + "strict policy"}, package, key)}));
}

// Rule 1: a v6 package keeps its signature tags sorted, each once, none above 999 (but the
// header+payload signatures that rpmsign --rpmv3 still adds), and has a header digest; a version 4
// package may hold what a v6 one may not.
TEST(ModernPolicyV6Packages, StructureRule) {
    ExpectAnswers({
        {"v6-unsorted-sigtags", "v6-ed25519", {4}},
        {"v6-duplicate-sigtag", "v6-ed25519", {4}},
        {"v6-legacy-sigtags", "v6-ed25519", {4}},
        {"v6-no-header-digest", "v6-ed25519", {4}},
        // 279 alone is a header digest.
        {"v6-sha3-header-only", "v6-ed25519", {0}},
        // Version 4 packages: 1000, 1004, 1007 and 1008 after 278.
        {"v4-rsa-with-278", "v4-rsa2048", {0}},
        {"v4-only-278", "v6-ed25519", {0}},
    });
    // Without the format entry, the same package is read as version 4: a duplicate entry is the
    // engine's error as before.
    V6Package duplicate("v6-duplicate-sigtag");
    duplicate.HideMainEntry(5114);
    const std::string path = duplicate.Write("duplicate-not-v6");
    const std::string key = V6("v6-ed25519.asc");
    EXPECT_EQ(Verify(path, key, RPM_POLICY_MODERN),
              (Verdict{5, MessageOf({5, "Invalid format of data: RPM signature header holds more than one entry of tag 273"},
                                    path, key)}));
}

// Rule 2: every digest is compared (273, 279, 5092, 5121, 5123), each catching a changed payload
// on its own; the digests over the uncompressed payload (5097, 5122, 5124) are not computed.
TEST(ModernPolicyV6Packages, EveryDigestIsCompared) {
    ExpectAnswers({
        {"v6-bad-sha256-header", "v6-ed25519", {3}},
        {"v6-bad-sha3-header", "v6-ed25519", {3}},
        {"v6-bad-payload-sha256", "v6-ed25519", {3}},
        {"v6-bad-payload-sha512", "v6-ed25519", {3}},
        {"v6-bad-payload-sha3-256", "v6-ed25519", {3}},
    });
    V6Package flipped("v6-v6sig-ed25519-sha256");
    flipped.FlipPayloadByte();
    EXPECT_EQ(VerifyTampered(flipped, "payload-flipped", "v6-ed25519").status, 3);
    const std::uint32_t payloadDigests[] = {5092, 5121, 5123};
    for (const std::uint32_t kept : payloadDigests) {
        V6Package alone("v6-v6sig-ed25519-sha256");
        for (const std::uint32_t tag : payloadDigests) {
            if (tag != kept) alone.HideMainEntry(tag);
        }
        alone.RecomputeHeaderDigests();
        alone.FlipPayloadByte();
        EXPECT_EQ(VerifyTampered(alone, "only-" + std::to_string(kept), "v6-ed25519").status, 3) << kept;
    }
    for (const std::uint32_t twin : {5097u, 5122u, 5124u}) {
        V6Package changed("v6-unsigned");
        changed.ChangeMainText(twin);
        changed.RecomputeHeaderDigests();
        EXPECT_EQ(VerifyTampered(changed, "twin-" + std::to_string(twin), "v6-ed25519").status, 1) << twin;
    }
}

// Rule 3: a v6 package without payload, every digest made to match: never signed.
TEST(ModernPolicyV6Packages, EmptyPayloadIsInvalidStructure) {
    V6Package empty("v6-v6sig-ed25519-sha256");
    empty.bytes.resize(empty.Map().payloadOffset);
    empty.PutMainText(5092, HexDigest(EVP_sha256(), nullptr, 0));
    empty.PutMainText(5121, HexDigest(EVP_sha512(), nullptr, 0));
    empty.PutMainText(5123, HexDigest(EVP_sha3_256(), nullptr, 0));
    empty.RecomputeHeaderDigests();
    EXPECT_EQ(VerifyTampered(empty, "no-payload", "v6-ed25519").status, 4);
}

// Rule 4: the header signatures (268, 267, each element of 278) are weighed together. A signature
// whose issuer is no trusted key is ignored; one whose trusted issuer does not verify it refuses
// the package; an element that is no signature packet is the engine's error; one good signature
// signs the header; only ignored ones: 2; none: 1; a key file in which no key can verify: 5.
TEST(ModernPolicyV6Packages, HeaderSignaturesAreWeighedTogether) {
    const std::string unreadable = "Invalid format of data: OpenPGP packet runs past the end of the data";
    const std::string notBase64 = "Invalid format of data: RPM signature header entry 278 element 1 is not base64";
    ExpectAnswers({
        {"v6-stranger-and-trusted", "v6-ed25519", {0}},
        {"v6-stranger-and-trusted", "v6-stranger", {0}},
        {"v6-stranger-and-trusted", "v4-rsa2048", {2}},
        {"v6-trusted-and-corrupt", "v6-ed25519", {2}},
        {"v6-trusted-and-corrupt", "v6-stranger", {2}},
        {"v6-unreadable-packet", "v6-ed25519", {5, unreadable}},
        {"v6-unreadable-base64", "v6-ed25519", {5, notBase64}},
        {"v6-unreadable-base64", "v4-rsa2048", {5, notBase64}},
        // Key rotation: either key, or both, verifies one of the two.
        {"v6-rotation", "rotation-keys", {0}},
        {"v6-rotation", "v4-rsa2048", {0}},
        {"v6-rotation", "v6-ed25519", {0}},
        {"v6-rotation", "v6-ed448", {2}},
        // 268 and 278 of a version 4 package: the v6 signature in 278 is enough on its own.
        {"v4-rsa-with-278", "v6-ed25519", {0}},
        {"v4-rsa-with-278", "rotation-keys", {0}},
        {"v4-rsa-with-278", "v6-stranger", {2}},
        {"v4-only-278", "v4-rsa2048", {2}},
        {"v6-unsigned", "v6-ed25519", {1}},
        // Expiry is judged when the signature was made.
        {"v6-expired-subkey-early", "v4-expired-subkey", {0}},
        {"v6-expired-subkey-late", "v4-expired-subkey", {2}},
        {"v6-expired-key-early", "v6-expired-key", {0}},
        {"v6-expired-key-late", "v6-expired-key", {2}},
    });
    // A compatibility copy in 268 that no longer verifies refuses the package, though the same
    // signature in 278 is good.
    V6Package badCopy("v6-v4compat-rsa2048");
    std::uint32_t length = 0;
    const std::size_t at = badCopy.Map().EntryData(badCopy.bytes, 268, &length);
    ASSERT_NE(at, 0u);
    badCopy.bytes.at(at + length - 1) ^= 0x01;
    EXPECT_EQ(VerifyTampered(badCopy, "bad-268-copy", "v4-rsa2048").status, 2);

    const std::string package = V6("v6-stranger-and-trusted.rpm");
    const std::string revoked = FixturePath("revoked-key.asc");
    EXPECT_EQ(Verify(package, revoked, RPM_POLICY_MODERN),
              (Verdict{5, MessageOf({5, "Invalid format of data: No key of the PGP public key file can verify signatures"},
                                    package, revoked)}));
}

// An entry 278 larger than its elements' largest packets can be written in is refused by its size,
// before any of it is read, with the words for a packet too large (here the packet is small, and
// the line breaks that the decoder skips are too many).
TEST(ModernPolicyV6Packages, ASignatureArrayLargerThanItsPacketsIsRefusedBeforeItIsRead) {
    V6Package large("v6-v6sig-ed25519-sha256");
    std::uint32_t count = 0;
    const std::size_t at = large.Map().EntryData(large.bytes, 278, &count);
    const std::vector<RpmOpenPgpElement> elements = SplitOpenPgpEntry(std::span(large.bytes).subspan(at), count);
    ASSERT_EQ(elements.size(), 1u);
    std::uint32_t length = 0;
    const auto text =
        Base64::Encode(elements[0]._Packet.data(), static_cast<std::uint32_t>(elements[0]._Packet.size()), length);
    std::vector<std::uint8_t> texts(text.get(), text.get() + length);
    // Line breaks, which the decoder skips, past the most that the largest packet's text can have.
    texts.insert(texts.end(), 400 * 1024, '\n');
    texts.push_back(0);
    large.bytes = WithSignatureEntry(large.bytes, 278, 8, 1, texts);
    const std::string path = large.Write("large-278");
    const std::string key = V6("v6-ed25519.asc");
    EXPECT_EQ(Verify(path, key, RPM_POLICY_MODERN),
              (Verdict{5, MessageOf({5, "Invalid format of data: RPM signature header entry 278 is too large for a "
                                        "signature packet"},
                                    path, key)}));
    // The same text with fewer line breaks is read, and verifies.
    texts.erase(texts.begin() + length, texts.begin() + length + 300 * 1024);
    large.bytes = WithSignatureEntry(large.bytes, 278, 8, 1, texts);
    EXPECT_EQ(Verify(large.Write("broken-lines-278"), key, RPM_POLICY_MODERN).status, 0);
}

// Rule 5: a payload digest in the signed main header covers the payload; without one, and
// without a header+payload signature, nothing signed covers it.

// Rule 5: a payload digest in the signed main header covers the payload; a v6 package without
// one lacks a part that its format requires.
TEST(ModernPolicyV6Packages, PayloadDigestsCoverThePayload) {
    ExpectAnswers({
        {"v6-no-payload-digests", "v6-ed25519", {4}},
        {"v6-v6sig-ed25519-sha256", "v6-ed25519", {0}},
    });
}

// The legacy policy, the default, answers as it always did: a lead of major version 4 is no RPM
// file to it, and a version 4 package's SHA-256 signature is refused.
TEST(ModernPolicyV6Packages, TheLegacyPolicyIsUnchanged) {
    const std::string key = V6("v4-rsa2048.asc");
    for (const char* name : {"v6-v6sig-ed25519-sha256", "v6-v4compat-rsa2048"}) {
        const std::string package = V6(std::string(name) + ".rpm");
        EXPECT_EQ(Verify(package, key), (Verdict{5, MessageOf({5}, package, key)})) << name;
    }
    const std::string v4 = V6("v4-rsa-with-278.rpm");
    EXPECT_EQ(Verify(v4, key), (Verdict{5, MessageOf({5, "Invalid format of data: Hash algorithm is not supported"}, v4, key)}));
}
