// VerdictExplanation next to the verdicts of rpm_verify on real packages and keys, and on tampered
// copies: each confusing verdict gets a reason that says what to change.

#include "report/VerdictExplanation.h"
#include "rpm/VerifyPolicy.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "PackageMap.h"
#include "TestFiles.h"
#include "report/KeyInspection.h"
#include "report/PackageInspection.h"
#include "Reframing.h"
#include "RpmTags.h"
#include "entry/rpmutil.h"

namespace {

// The policies by the names the tests use.
struct Policy {
    static inline const VerifyPolicy& Legacy = VerifyPolicy::Legacy();
    static inline const VerifyPolicy& Modern = VerifyPolicy::Modern();
};

std::string Hex(const std::array<std::uint8_t, 8>& id) {
    static const char* digits = "0123456789ABCDEF";
    std::string text = "0x";
    for (std::uint8_t b : id) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// The key ID of the only key of a key file, as the keyring reading finds it.
std::string KeyIDOf(const std::string& keyFile) {
    KeyInspection key(FixturePath(keyFile));
    EXPECT_EQ(key.CandidateKeyIDs().size(), 1u) << keyFile;
    return key.CandidateKeyIDs().empty() ? std::string() : Hex(key.CandidateKeyIDs().front());
}

// The fingerprint of the file's first key, as gpg commands take it.
std::string FingerprintOf(const std::string& keyFile) {
    KeyInspection key(FixturePath(keyFile));
    if (!key._Keyring || key._Keyring->Entries().empty() || !key._Keyring->Entries().front()._Key) return {};
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : key._Keyring->Entries().front()._Key->_Fingerprint) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

const std::string kLegacySign = "rpmsign --addsign --rpmv3 --define '_gpg_digest_algo sha1'";

int StatusOf(const std::string& package, const std::string& key, const VerifyPolicy& policy = Policy::Legacy) {
    RPM_RESULT result = rpm_verify_policy(package.c_str(), key.c_str(),
                                          static_cast<RPM_POLICY>(policy._Code));
    std::free(result.message);
    return result.status;
}

std::string TwoKeyFile() {
    std::vector<std::uint8_t> both = ReadBytes(FixturePath("other-key.pub"));
    const std::vector<std::uint8_t> last = ReadBytes(FixturePath("gpg1-key.pub"));
    both.insert(both.end(), last.begin(), last.end());
    return WriteTemporary("explain-two-keys.pub", both);
}

std::string Tampered(const std::string& name, bool header) {
    std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(bytes);
    bytes[header ? map.mainStoreOffset + 1 : bytes.size() - 5] ^= 0x01;
    return WriteTemporary(name, bytes);
}

std::string StoredAndComputed(const std::string& package, std::uint32_t tag) {
    PackageInspection inspection(package);
    inspection.ComputeDigests();
    const InspectedDigest* digest = inspection.FindDigest(tag);
    return digest == nullptr ? std::string() : "stored " + digest->_Stored + ", computed " + digest->_Computed;
}

std::string PayloadDigests(const std::string& package) {
    PackageInspection inspection(package);
    inspection.ComputeDigests();
    return "stored " + inspection._PayloadDigest + ", computed " + inspection._PayloadDigestComputed;
}

// One row per package and key file, one column per policy: the verdict and its explanation, where
// the row asserts them under that policy.
TEST(VerdictExplanation, VerdictsOfRealPackagesAndKeys) {
    const std::string gpg1 = KeyIDOf("gpg1-key.asc");
    const std::string other = KeyIDOf("other-key.asc");
    const std::string gpg2 = KeyIDOf("gpg2-key.asc");
    const std::string sha512Key = KeyIDOf("gpg2-default-key.asc");
    const std::string header = Tampered("explain-header.rpm", true);
    const std::string payload = Tampered("explain-payload.rpm", false);
    const std::string twoKeys = TwoKeyFile();
    const std::string reframed = WriteTemporary(
        "explain-reframed.rpm", Reframed(ReadBytes(FixturePath("signed-v4.rpm")), 268, 1002, Reframe::HeaderIntoPayloadTag));
    const auto changed = [](const char* name, const char* from, const std::function<void(std::vector<std::uint8_t>&)>& change) {
        std::vector<std::uint8_t> bytes = ReadBytes(FixturePath(from));
        change(bytes);
        return WriteTemporary(name, bytes);
    };
    // The hash octet of the v3 header signature: after tag, length, version, hashed material, key ID, key algorithm.
    const std::string relabelled = changed("explain-relabelled.rpm", "signed-v3.rpm",
                                           [](auto& b) { b.at(PackageMap(b).EntryData(b, rpmtag::Rsa) + 19) = 1; });
    const std::string badMagic = changed("explain-magic.rpm", "signed-v3.rpm", [](auto& b) { b[96] = 0x8F; });
    const std::string badRegion = changed("explain-region.rpm", "signed-v3.rpm", [](auto& b) { PutBigEndian32(b, 124, 15); });
    const std::string modernPayload =
        changed("explain-modern-payload.rpm", "modern-rsa2048.rpm", [](auto& b) { b[b.size() - 5] ^= 0x01; });
    KeyInspection revoked(FixturePath("revoked-key.asc"));
    ASSERT_TRUE(revoked._Keyring);
    const PgpKeyringEntry& revokedEntry = revoked._Keyring->Entries().front();
    struct Expected {
        int status;
        std::string reason;
    };
    struct Case {
        std::string package;
        std::string key;
        std::optional<Expected> legacy;
        std::optional<Expected> modern;
    };
    const Case cases[] = {
        {reframed, FixturePath("gpg2-key.asc"),
         Expected{2, "the header+payload signature (tag 1002) by key ID " + gpg2 +
                         " does not verify: the package or the signature was changed after signing (The signature is "
                         "not one of a binary document)"},
         {}},
        {relabelled, FixturePath("gpg1-key.asc"),
         Expected{2, "the header signature (tag 268) names MD5 as its hash; the legacy policy computes SHA-1 only, so it "
                     "cannot verify"},
         {}},
        {badMagic, FixturePath("gpg1-key.asc"), Expected{5, "the package cannot be read: the signature header's magic is wrong"},
         {}},
        {badRegion, FixturePath("gpg1-key.asc"),
         Expected{5, "the package cannot be read: the signature header's region entry (tag 62) is malformed"}, {}},
        {FixturePath("signed-v3.rpm"), FixturePath("gpg1-key.asc"),
         Expected{0, "signed by key ID " + gpg1 + ", which the trusted key file holds; the stored digests match the package"},
         {}},
        // Today's gpg default key: certified with SHA-512.
        {FixturePath("signed-v4.rpm"), FixturePath("gpg2-default-key.asc"),
         Expected{5, "the key file's self-signature uses SHA-512, and the legacy policy needs SHA-1: re-certify the key "
                     "with SHA-1 (gpg --cert-digest-algo SHA1 --quick-set-expire " + FingerprintOf("gpg2-default-key.asc") +
                         " 0) and export it again; or use --policy modern"},
         {}},
        // rpmsign without a digest option signs with the key's preferred hash, and without --rpmv3
        // the header only: both fixes at once.
        {FixturePath("signed-default.rpm"), FixturePath("gpg2-key.asc"),
         Expected{5, "the header signature (tag 268) uses SHA-512, and the legacy policy needs SHA-1; the package has no "
                     "header+payload signature (tag 1002): sign the package with " + kLegacySign +
                         "; or use --policy modern"},
         {}},
        {FixturePath("signed-default.rpm"), FixturePath("gpg2-default-key.asc"), {},
         Expected{2, "signed by key ID " + gpg2 + ", the trusted key file holds " + sha512Key}},
        {FixturePath("signed-header-only.rpm"), FixturePath("gpg2-key.asc"),
         Expected{1, "the package has no header+payload signature (tag 1002): sign the package with " + kLegacySign +
                         "; or use --policy modern"},
         {}},
        {FixturePath("unsigned.rpm"), FixturePath("gpg1-key.asc"),
         Expected{1, "the package has no signature: sign the package with " + kLegacySign}, {}},
        {FixturePath("unsigned.rpm"), FixturePath("gpg2-key.asc"), {},
         Expected{1, "the package has no signature: sign it with rpmsign --addsign"}},
        {FixturePath("signed-v3-other.rpm"), FixturePath("gpg1-key.asc"),
         Expected{2, "signed by key ID " + other + ", the trusted key file holds " + gpg1}, {}},
        {FixturePath("signed-v3-other.rpm"), twoKeys,
         Expected{2, "signed by key ID " + other + ", the trusted key file holds " + gpg1 +
                         "; the key file holds 2 keys; the legacy policy uses only the last"},
         {}},
        {header, FixturePath("gpg1-key.asc"),
         Expected{3, "header SHA-1 (tag 269) differs: " + StoredAndComputed(header, rpmtag::Sha1) +
                         " (the main header changed after signing); also MD5 (tag 1004) differs: " +
                         StoredAndComputed(header, rpmtag::Md5) + " (the main header or the payload changed after signing)"},
         {}},
        {payload, FixturePath("gpg1-key.asc"),
         Expected{3, "MD5 (tag 1004) differs: " + StoredAndComputed(payload, rpmtag::Md5) +
                         " (the main header or the payload changed after signing)"},
         {}},
        {modernPayload, FixturePath("rsa2048-sha512-key.asc"), {},
         Expected{3, "MD5 (tag 1004) differs: " + StoredAndComputed(modernPayload, rpmtag::Md5) +
                         " (the main header or the payload changed after signing); also payload digest (tag 5092) "
                         "differs: " + PayloadDigests(modernPayload) + " (the payload changed after signing)"}},
        {FixturePath("modern-rsa2048.rpm"), FixturePath("rsa2048-sha512-key.asc"), {},
         Expected{0, "signed by key ID " + KeyIDOf("rsa2048-sha512-key.asc") +
                         ", which the trusted key file holds; the stored digests match the package"}},
        // An EdDSA key cannot serve the legacy policy whatever its self-signature's hash.
        {FixturePath("modern-ed25519.rpm"), FixturePath("ed25519-key.asc"),
         Expected{1, "the package is signed only in tags 267/1005 (EdDSA or DSA), which the legacy policy does not read; "
                     "the key file holds EdDSA key " + KeyIDOf("ed25519-key.asc") + ", and the legacy policy takes RSA "
                     "keys only: make an RSA signing key certified with SHA-1 (gpg --cert-digest-algo SHA1 "
                     "--quick-generate-key 'NAME <EMAIL>' rsa2048 sign never) and export it, then sign the package with "
                     "an RSA key and " + kLegacySign + "; or use --policy modern"},
         {}},
        {FixturePath("modern-v3sig-sha256.rpm"), FixturePath("gpg1-sha256-key.asc"),
         Expected{5, "the header signature (tag 268) and the header+payload signature (tag 1002) use SHA-256, and the "
                     "legacy policy needs SHA-1; the key file's self-signature uses SHA-256: re-certify the key with SHA-1 "
                     "(gpg --cert-digest-algo SHA1 --quick-set-expire " + FingerprintOf("gpg1-sha256-key.asc") +
                         " 0) and export it again, then sign the package with " + kLegacySign + "; or use --policy modern"},
         {}},
        {FixturePath("modern-revoked.rpm"), FixturePath("revoked-key.asc"), {},
         Expected{5, "the key file holds no key that may verify signatures (" + Hex(revokedEntry._Key->_KeyID) + ": " +
                         revokedEntry._Reason + ")"}},
        {TestFolder() + "no-such.rpm", FixturePath("gpg1-key.asc"), Expected{5, "the package file is missing"}, {}},
        {TestFolder(), FixturePath("gpg1-key.asc"), Expected{5, "the package file is a folder, not a package file"}, {}},
        {FixturePath("signed-v3.rpm"), TestFolder() + "no-such.asc", Expected{5, "the key file is missing"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package + " with " + c.key);
        const std::pair<const VerifyPolicy*, const std::optional<Expected>*> columns[] = {{&Policy::Legacy, &c.legacy},
                                                                                          {&Policy::Modern, &c.modern}};
        for (const auto& [policy, expected] : columns) {
            if (!expected->has_value()) continue;
            SCOPED_TRACE(std::string(policy->_Name) + " policy");
            EXPECT_EQ(StatusOf(c.package, c.key, *policy), (*expected)->status);
            EXPECT_EQ(VerdictExplanation(c.package, c.key, (*expected)->status, *policy)._Reason, (*expected)->reason);
        }
    }
}

// A FIFO would keep rpm_verify waiting for a writer; the explanation never opens it.
TEST(VerdictExplanation, FifoIsNamedWithoutBeingOpened) {
    const std::string fifo = TestFolder() + "explain-fifo.rpm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(VerdictExplanation(fifo, FixturePath("gpg1-key.asc"), 5, Policy::Legacy)._Reason,
              "the package file is a FIFO, not a package file");
}

TEST(VerdictExplanation, NamesTheSignerAndTheTrustedKeys) {
    const VerdictExplanation wrongKey(FixturePath("signed-v3-other.rpm"), TwoKeyFile(), 2, Policy::Legacy);
    EXPECT_EQ(wrongKey._SignerKeyID, KeyIDOf("other-key.asc"));
    EXPECT_EQ(wrongKey._TrustedKeyIDs, std::vector<std::string>{KeyIDOf("gpg1-key.asc")});

    // The modern policy trusts every key of the file that may sign.
    const VerdictExplanation modern(FixturePath("signed-v3-other.rpm"), TwoKeyFile(), 0, Policy::Modern);
    EXPECT_EQ(modern._TrustedKeyIDs, (std::vector<std::string>{KeyIDOf("other-key.asc"), KeyIDOf("gpg1-key.asc")}));

    const VerdictExplanation unsignedPackage(FixturePath("unsigned.rpm"), FixturePath("gpg1-key.asc"), 1, Policy::Legacy);
    EXPECT_EQ(unsignedPackage._SignerKeyID, "");
}

}  // namespace
