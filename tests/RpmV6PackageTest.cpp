// Packages of the v6 format, and version 4 packages that carry the signature array 278, under the
// modern policy: the committed packages of tests/fixtures/v6 (see its README for what each holds)
// and copies of them tampered with here. The legacy policy reads none of the new entries.

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Base.h"
#include "support/Exceptions.h"
#include "PackageMap.h"
#include "TestFiles.h"
#include "HexDigest.h"
#include "Verdicts.h"
#include "entry/rpmutil.h"
#include "rpm/RpmOpenPgpEntry.h"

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
TEST(V6Packages, EverySignatureKindVerifiesWithItsKeyOnly) {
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
TEST(V6Packages, Sha1SignaturesArePastTheirCutOff) {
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
TEST(V6Packages, StructureRule) {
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
TEST(V6Packages, EveryDigestIsCompared) {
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
TEST(V6Packages, EmptyPayloadIsInvalidStructure) {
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
TEST(V6Packages, HeaderSignaturesAreWeighedTogether) {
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

// Rule 5: a payload digest in the signed main header covers the payload; a v6 package without
// one lacks a part that its format requires.
TEST(V6Packages, PayloadDigestsCoverThePayload) {
    ExpectAnswers({
        {"v6-no-payload-digests", "v6-ed25519", {4}},
        {"v6-v6sig-ed25519-sha256", "v6-ed25519", {0}},
    });
}

// The legacy policy, the default, answers as it always did: a lead of major version 4 is no RPM
// file to it, and a version 4 package's SHA-256 signature is refused.
TEST(V6Packages, TheLegacyPolicyIsUnchanged) {
    const std::string key = V6("v4-rsa2048.asc");
    for (const char* name : {"v6-v6sig-ed25519-sha256", "v6-v4compat-rsa2048"}) {
        const std::string package = V6(std::string(name) + ".rpm");
        EXPECT_EQ(Verify(package, key), (Verdict{5, MessageOf({5}, package, key)})) << name;
    }
    const std::string v4 = V6("v4-rsa-with-278.rpm");
    EXPECT_EQ(Verify(v4, key), (Verdict{5, MessageOf({5, "Invalid format of data: Hash algorithm is not supported"}, v4, key)}));
}

// The elements of a signature array: each text decoded, or marked as not base64.
TEST(V6Packages, SignatureArrayElementsAreSplit) {
    const char text[] = "QUJD\0not base64!\0\0QQ==";
    // The literal's own NUL ends the last text.
    const std::vector<std::uint8_t> data(text, text + sizeof text);
    const std::vector<RpmOpenPgpElement> elements = SplitOpenPgpEntry(data, 4);
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_TRUE(elements[0]._IsBase64);
    EXPECT_EQ(elements[0]._Packet, (std::vector<std::uint8_t>{'A', 'B', 'C'}));
    EXPECT_FALSE(elements[1]._IsBase64);
    EXPECT_TRUE(elements[1]._Packet.empty());
    // An empty text decodes to no octets, which no signature packet is.
    EXPECT_TRUE(elements[2]._IsBase64);
    EXPECT_TRUE(elements[2]._Packet.empty());
    EXPECT_EQ(elements[3]._Packet, (std::vector<std::uint8_t>{'A'}));
    EXPECT_THROW(SplitOpenPgpEntry(data, 5), DataFormatException);
}
