// VerdictExplanation next to the verdicts of rpm_verify on real packages and keys, and on tampered
// copies: each confusing verdict gets a reason that says what to change.

#include "report/VerdictExplanation.h"
#include "rpm/VerifyPolicy.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "crypto/VerificationLibrary.h"

#include "HexDigest.h"
#include "PackageMap.h"
#include "TestFiles.h"
#include "report/KeyInspection.h"
#include "openpgp/PgpKeyring.h"
#include "support/Base.h"
#include "support/Base64.h"
#include "report/PackageInspection.h"
#include "Reframing.h"
#include "RpmTags.h"
#include "entry/rpmutil.h"

namespace {

// The policies by the names the tests use.
struct Policy {
    // Bound once to what VerifyPolicy::Legacy() returns, so StatusOf's default argument, the
    // explanations and the table's column pointers all name one object. The inline keyword lets
    // the static member be initialised inside the class.
    static inline const VerifyPolicy& Legacy = VerifyPolicy::Legacy();
    static inline const VerifyPolicy& Modern = VerifyPolicy::Modern();
};

// Turns the eight octets into "0x" and 16 upper-case digits, the high half of an octet first: 0x5F
// gives digits[5] and digits[15], so "5F". The expected reasons are joined from this text and
// compared whole, so its prefix and letter case have to be those the explanation prints.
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
    // An EXPECT and not an ASSERT, because ASSERT macros return nothing and this function returns
    // a string. The test therefore goes on after a failure here, which is why the next line still
    // guards against an empty list. With several candidates the first is returned and the failure
    // stays recorded.
    EXPECT_EQ(key.CandidateKeyIDs().size(), 1u) << keyFile;
    return key.CandidateKeyIDs().empty() ? std::string() : Hex(key.CandidateKeyIDs().front());
}

// The fingerprint of the file's first key, as gpg commands take it.
std::string FingerprintOf(const std::string& keyFile) {
    KeyInspection key(FixturePath(keyFile));
    // The tests run left to right: the keyring must exist before its entries are read, and there
    // must be a first entry before its key is. If any of these is absent the result is an empty
    // string, with no test failure recorded here. Unlike KeyIDOf, this takes the first entry
    // whether or not it is a candidate.
    if (!key._Keyring || key._Keyring->Entries().empty() || !key._Keyring->Entries().front()._Key) return {};
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : key._Keyring->Entries().front()._Key->_Fingerprint) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    // No "0x" in front, unlike Hex: the text stands as an argument inside the expected gpg
    // command. Its length follows the fingerprint, two digits an octet.
    return text;
}

// The command quoted in several expected reasons, kept in one place so that a change of wording is
// made once. Its two options answer two separate complaints: --rpmv3 the absent header+payload
// signature (tag 1002), the digest define a hash other than SHA-1.
const std::string kLegacySign = "rpmsign --addsign --rpmv3 --define '_gpg_digest_algo sha1'";

// Gets the verdict from the library's entry point, so a test can hold the explanation against what
// verification really answers. Tests that leave out the policy get the legacy one.
int StatusOf(const std::string& package, const std::string& key, const VerifyPolicy& policy = Policy::Legacy) {
    RPM_RESULT result = rpm_verify_policy(package.c_str(), key.c_str(),
                                          static_cast<RPM_POLICY>(policy._Code));
    // The message belongs to the caller and is released with free, not delete. The status is a
    // plain member of the local result, so it can still be read afterwards.
    std::free(result.message);
    return result.status;
}

// The order matters: the legacy policy uses the last key of a file, so gpg1-key has to follow
// other-key for the rows that expect gpg1 to be the trusted one. The octets are joined with
// nothing between them. Repeated calls rewrite the same file with the same content and return the
// same path.
std::string TwoKeyFile() {
    std::vector<std::uint8_t> both = ReadBytes(FixturePath("other-key.pub"));
    const std::vector<std::uint8_t> last = ReadBytes(FixturePath("gpg1-key.pub"));
    both.insert(both.end(), last.begin(), last.end());
    return WriteTemporary("explain-two-keys.pub", both);
}

// Makes a copy of signed-v3.rpm with one bit changed, in the main header's store when header is
// true, else near the end of the payload. The choice decides which digests differ: the header
// change upsets SHA-1 (tag 269) and MD5 (tag 1004), the payload change MD5 alone.
std::string Tampered(const std::string& name, bool header) {
    std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(bytes);
    // Flipping a bit with XOR changes the octet whatever it held, which storing a fixed value
    // would not ensure. The places are the second octet of the main store and the fifth from the
    // end: in a file of 1000 octets, index 995.
    bytes[header ? map.mainStoreOffset + 1 : bytes.size() - 5] ^= 0x01;
    return WriteTemporary(name, bytes);
}

// Builds the middle part of a "differs" reason from the package's own inspection, so the rows need
// no digests written out. Both values come from PackageInspection, so this checks the wording and
// the choice of digest; V6Bytes::Digest below hashes the octets itself instead.
std::string StoredAndComputed(const std::string& package, std::uint32_t tag) {
    PackageInspection inspection(package);
    // Comes before the lookup because the computed half of the text is read from the digest found.
    inspection.ComputeDigests();
    const InspectedDigest* digest = inspection.FindDigest(tag);
    // A tag without a digest gives an empty string, so the expected reason then lacks its stored
    // and computed values instead of a null pointer being read.
    return digest == nullptr ? std::string() : "stored " + digest->_Stored + ", computed " + digest->_Computed;
}

// The counterpart of StoredAndComputed for the payload digest, which the inspection keeps in two
// members of its own and not among the digests that FindDigest searches by tag.
std::string PayloadDigests(const std::string& package) {
    PackageInspection inspection(package);
    inspection.ComputeDigests();
    return "stored " + inspection._PayloadDigest + ", computed " + inspection._PayloadDigestComputed;
}

// One row per package and key file, one column per policy: the verdict and its explanation, where
// the row asserts them under that policy.
TEST(VerdictExplanation, VerdictsOfRealPackagesAndKeys) {
    // The key IDs are read from the key fixtures, not written out, so the expected reasons follow
    // the fixtures if these are made anew.
    const std::string gpg1 = KeyIDOf("gpg1-key.asc");
    const std::string other = KeyIDOf("other-key.asc");
    const std::string gpg2 = KeyIDOf("gpg2-key.asc");
    const std::string sha512Key = KeyIDOf("gpg2-default-key.asc");
    // All altered packages are written before the table is built, since the rows hold paths and
    // some expected texts are computed from these very files.
    const std::string header = Tampered("explain-header.rpm", true);
    const std::string payload = Tampered("explain-payload.rpm", false);
    const std::string twoKeys = TwoKeyFile();
    const std::string reframed = WriteTemporary(
        "explain-reframed.rpm", Reframed(ReadBytes(FixturePath("signed-v4.rpm")), 268, 1002, Reframe::HeaderIntoPayloadTag));
    // Applies a change to an in-memory copy of a fixture and writes the result to TestFolder(),
    // leaving the fixture as it was. Each call needs a name of its own: the files are read later,
    // when the rows run, so a repeated name would put the last change under both rows.
    const auto changed = [](const char* name, const char* from, const std::function<void(std::vector<std::uint8_t>&)>& change) {
        std::vector<std::uint8_t> bytes = ReadBytes(FixturePath(from));
        change(bytes);
        return WriteTemporary(name, bytes);
    };
    // The hash octet of the v3 header signature: after tag, length, version, hashed material, key ID, key algorithm.
    const std::string relabelled = changed("explain-relabelled.rpm", "signed-v3.rpm",
                                           [](auto& b) { b.at(PackageMap(b).EntryData(b, rpmtag::Rsa) + 19) = 1; });
    // Octet 96 is the first after the 96-octet lead, where the signature header begins with its
    // magic, whose first octet is 0x8E. The value 0x8F breaks it, so reading stops before any
    // signature or digest is looked at.
    const std::string badMagic = changed("explain-magic.rpm", "signed-v3.rpm", [](auto& b) { b[96] = 0x8F; });
    // The signature header starts at 96 and its first entry, the region, at 96 + 16 = 112. An
    // entry is tag, type, offset and count, four octets each, so 112 + 12 = 124 is the count. A
    // region entry counts 16 octets, and 15 makes it malformed.
    const std::string badRegion = changed("explain-region.rpm", "signed-v3.rpm", [](auto& b) { PutBigEndian32(b, 124, 15); });
    // A value octet of the header+payload signature, well inside its MPI.
    const std::string badPayloadSignature = changed("explain-bad-1002.rpm", "modern-v3sig-sha256.rpm",
                                                    [](auto& b) { b.at(PackageMap(b).EntryData(b, rpmtag::Pgp) + 60) ^= 0x01; });
    // The DSA 2048 signature relabelled SHA-1 (old-format header of 2 octets, then version, type,
    // public-key and hash algorithm): a hash shorter than the key's q of 256 bits.
    const std::string dsaSha1 = changed("explain-dsa-sha1.rpm", "modern-dsa2048.rpm",
                                        [](auto& b) { b.at(PackageMap(b).EntryData(b, rpmtag::Dsa) + 5) = 2; });
    // The header signature's issuer key ID (in the packet's unhashed area, after the fingerprint that
    // ends with it) changed: the signature still verifies by its fingerprint, and the legacy policy
    // compares the key ID.
    std::string renamedKeyID;
    // The change also sets renamedKeyID, captured by reference, while changed() runs. The variable
    // is therefore declared before this call, and the expected reason that uses it is built after.
    const std::string renamedIssuer = changed("explain-renamed-issuer.rpm", "signed-v4.rpm", [&](auto& b) {
        KeyInspection signer(FixturePath("gpg2-key.asc"));
        const std::array<std::uint8_t, 8> id = signer.CandidateKeyIDs().at(0);
        const auto begin = b.begin() + static_cast<std::ptrdiff_t>(PackageMap(b).EntryData(b, rpmtag::Rsa));
        // Takes the last match from the start of the signature's data to the end of the file. A
        // first match could be the tail of the fingerprint, and changing that would alter the
        // fingerprint by which the signature still verifies.
        const auto last = std::find_end(begin, b.end(), id.begin(), id.end());
        // Leaves the lambda, not the test: the failure is recorded, the copy is written unchanged
        // and renamedKeyID stays empty.
        ASSERT_NE(last, b.end());
        // The same bit is flipped in the file here and in the array below, so the text in
        // renamedKeyID is the ID the package now names. An ID ending in 0x6B would end in 0x6A.
        last[7] ^= 0x01;
        std::array<std::uint8_t, 8> renamed = id;
        renamed[7] ^= 0x01;
        renamedKeyID = Hex(renamed);
    });
    // The header signature's entry (the second) as tag 12, which only a main header may use.
    const std::string reservedTag = changed("explain-reserved-tag.rpm", "signed-v3.rpm", [](auto& b) { PutBigEndian32(b, 128, 12); });
    // Tampered starts from signed-v3.rpm, so the modern package needs a change of its own, at the
    // same place near the end. Its row expects two digests to differ, MD5 and the payload digest
    // (tag 5092), in that order.
    const std::string modernPayload =
        changed("explain-modern-payload.rpm", "modern-rsa2048.rpm", [](auto& b) { b[b.size() - 5] ^= 0x01; });
    // Has to live as long as the table is being built: revokedEntry refers into its keyring, and
    // the revoked row takes the key ID and the refusal text from there.
    KeyInspection revoked(FixturePath("revoked-key.asc"));
    // Stops the test before the next line dereferences a keyring that could not be made.
    ASSERT_TRUE(revoked._Keyring);
    const PgpKeyringEntry& revokedEntry = revoked._Keyring->Entries().front();
    // What a policy should answer for a row: the status of the verification and the whole text of
    // the explanation, compared for equality.
    struct Expected {
        int status;
        std::string reason;
    };
    // An empty optional, written {} in the rows, means that the row says nothing about that policy
    // and the loop skips it. The legacy column comes first, so a row for the modern policy alone
    // needs {} before its Expected.
    struct Case {
        std::string package;
        std::string key;
        std::optional<Expected> legacy;
        std::optional<Expected> modern;
    };
    // The statuses go with kinds of reason: 0 with a signature by a held key, 1 with no signature
    // the policy reads, 2 with a signature that does not verify or is by another key, 3 with
    // differing digests, 5 with files or keys that cannot be read or used. Some reasons join
    // several findings with ";" and then give the remedy, so the order of the parts is checked as
    // well.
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
        {renamedIssuer, FixturePath("gpg2-key.asc"),
         Expected{2, "signed by key ID " + renamedKeyID + ", the trusted key file holds " + gpg2}, {}},
        {reservedTag, FixturePath("gpg1-key.asc"), {},
         Expected{5, "the package cannot be read: Invalid format of data: RPM signature header entry 12 has a tag "
                     "reserved to the header"}},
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
        // DSA: the modern policy verifies it; the legacy one names what it is and how to mend it.
        {FixturePath("modern-dsa2048.rpm"), FixturePath("dsa2048-key.asc"),
         Expected{1, "the package is signed only in tags 267/1005 (EdDSA or DSA), which the legacy policy does not read; "
                     "the key file holds DSA key " + KeyIDOf("dsa2048-key.asc") + ", and the legacy policy takes RSA "
                     "keys only: make an RSA signing key certified with SHA-1 (gpg --cert-digest-algo SHA1 "
                     "--quick-generate-key 'NAME <EMAIL>' rsa2048 sign never) and export it, then sign the package with "
                     "an RSA key and " + kLegacySign + "; or use --policy modern"},
         Expected{0, "signed by key ID " + KeyIDOf("dsa2048-key.asc") +
                         ", which the trusted key file holds; the stored digests match the package"}},
        {dsaSha1, FixturePath("dsa2048-key.asc"), {},
         Expected{2, "the header signature (tag 267) by key ID " + KeyIDOf("dsa2048-key.asc") +
                         " does not verify: The signature's hash SHA1 (160 bits) is shorter than the 256-bit q of the "
                         "DSA key, which OpenPGP does not allow"}},
        {FixturePath("modern-dsa1024-sha1.rpm"), FixturePath("dsa1024-key.asc"), {},
         Expected{0, "signed by key ID " + KeyIDOf("dsa1024-key.asc") +
                         ", which the trusted key file holds; the stored digests match the package"}},
        {FixturePath("modern-v3sig-sha256.rpm"), FixturePath("gpg1-sha256-key.asc"),
         Expected{5, "the header signature (tag 268) and the header+payload signature (tag 1002) use SHA-256, and the "
                     "legacy policy needs SHA-1; the key file's self-signature uses SHA-256: re-certify the key with SHA-1 "
                     "(gpg --cert-digest-algo SHA1 --quick-set-expire " + FingerprintOf("gpg1-sha256-key.asc") +
                         " 0) and export it again, then sign the package with " + kLegacySign + "; or use --policy modern"},
         {}},
        {badPayloadSignature, FixturePath("gpg1-sha256-key.asc"), {},
         Expected{2, "the header+payload signature (tag 1002) by key ID " + KeyIDOf("gpg1-sha256-key.asc") +
                         " does not verify: the package or the signature was changed after signing (" +
                         std::string(PgpKeyring::NotVerifiedReason) + ")"}},
        {FixturePath("modern-revoked.rpm"), FixturePath("revoked-key.asc"), {},
         Expected{5, "the key file holds no key that may verify signatures (" + Hex(revokedEntry._Key->_KeyID) + ": " +
                         revokedEntry._Reason + ")"}},
        {TestFolder() + "no-such.rpm", FixturePath("gpg1-key.asc"), Expected{5, "the package file is missing"}, {}},
        {TestFolder(), FixturePath("gpg1-key.asc"), Expected{5, "the package file is a folder, not a package file"}, {}},
        {FixturePath("signed-v3.rpm"), TestFolder() + "no-such.asc", Expected{5, "the key file is missing"}, {}},
    };
    for (const Case& c : cases) {
        // Puts the package and key into the output of any failure in this row; otherwise the
        // checks below would not tell which row failed.
        SCOPED_TRACE(c.package + " with " + c.key);
        // Pairs of pointers, so that both policies run through one loop without copying a policy
        // or the expected texts.
        const std::pair<const VerifyPolicy*, const std::optional<Expected>*> columns[] = {{&Policy::Legacy, &c.legacy},
                                                                                          {&Policy::Modern, &c.modern}};
        for (const auto& [policy, expected] : columns) {
            if (!expected->has_value()) continue;
            SCOPED_TRACE(std::string(policy->_Name) + " policy");
            // An EXPECT, so that a wrong verdict does not keep the explanation, or the later rows,
            // from being checked.
            EXPECT_EQ(StatusOf(c.package, c.key, *policy), (*expected)->status);
            // The explanation is given the status the row expects, not the one just returned. A
            // wrong verdict thus fails the line above and the text is still checked for the
            // intended case.
            EXPECT_EQ(VerdictExplanation(c.package, c.key, (*expected)->status, *policy)._Reason, (*expected)->reason);
        }
    }
}

// A FIFO would keep rpm_verify waiting for a writer; the explanation never opens it.
TEST(VerdictExplanation, FifoIsNamedWithoutBeingOpened) {
    const std::string fifo = TestFolder() + "explain-fifo.rpm";
    // mkfifo fails on a path that exists, so the name must be unused in TestFolder(). Without the
    // FIFO the explanation would speak of a missing file, hence the ASSERT.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The status is given by hand, because calling StatusOf on the FIFO would wait for a writer
    // and hang the test.
    EXPECT_EQ(VerdictExplanation(fifo, FixturePath("gpg1-key.asc"), 5, Policy::Legacy)._Reason,
              "the package file is a FIFO, not a package file");
}

TEST(VerdictExplanation, NamesTheSignerAndTheTrustedKeys) {
    // The signer's key is in the file, but first: the package is by other-key, and the legacy
    // policy uses the last key, gpg1-key. The signer and the trusted keys must therefore be told
    // apart although the file holds both.
    const VerdictExplanation wrongKey(FixturePath("signed-v3-other.rpm"), TwoKeyFile(), 2, Policy::Legacy);
    EXPECT_EQ(wrongKey._SignerKeyID, KeyIDOf("other-key.asc"));
    EXPECT_EQ(wrongKey._TrustedKeyIDs, std::vector<std::string>{KeyIDOf("gpg1-key.asc")});

    // The modern policy trusts every key of the file that may sign.
    const VerdictExplanation modern(FixturePath("signed-v3-other.rpm"), TwoKeyFile(), 0, Policy::Modern);
    // Both keys, in the order of the file. The vectors are compared element by element, so a
    // changed order fails too.
    EXPECT_EQ(modern._TrustedKeyIDs, (std::vector<std::string>{KeyIDOf("other-key.asc"), KeyIDOf("gpg1-key.asc")}));

    const VerdictExplanation unsignedPackage(FixturePath("unsigned.rpm"), FixturePath("gpg1-key.asc"), 1, Policy::Legacy);
    // Without a signature the signer is an empty string, not a "0x" without digits.
    EXPECT_EQ(unsignedPackage._SignerKeyID, "");

    // In a signature array, the signer is the one whose signature verified, else the first named.
    const std::string v6Key = FixturePath("v6/v6-ed25519.asc");
    // Status 0 is the case where a signature verified, so the signer named is the holder of the
    // trusted key, whatever other signature the array holds.
    EXPECT_EQ(VerdictExplanation(FixturePath("v6/v6-stranger-and-trusted.rpm"), v6Key, 0, Policy::Modern)._SignerKeyID,
              KeyIDOf("v6/v6-ed25519.asc"));
    // Status 2 with no signature by the trusted key: nothing verified, so the signer is the first
    // one named, an RSA key that the key file does not hold.
    EXPECT_EQ(VerdictExplanation(FixturePath("v6/v6-v4sig-rsa2048.rpm"), v6Key, 2, Policy::Modern)._SignerKeyID,
              KeyIDOf("v6/v4-rsa2048.asc"));
}

// The v6 fixtures: their main header, a main-header text entry, and the digest of bytes.
struct V6Bytes {
    // Changed in place by SetFirstSignatureAlgorithm. The methods make their PackageMap anew from
    // these octets at each call, so no offsets are kept that a change could leave stale.
    std::vector<std::uint8_t> bytes;

    explicit V6Bytes(const std::string& name) : bytes(ReadBytes(FixturePath("v6/" + name + ".rpm"))) {}

    // Walks the index of the main header, since the lookup by PackageMap::EntryData serves the
    // signature header in these tests. Returns the text of the first entry with the tag, or an
    // empty string if there is none.
    std::string MainText(std::uint32_t tag) const {
        const PackageMap map(bytes);
        // A header opens with 16 octets: the number of entries is at 8 and the size of the store
        // at 12, both big-endian.
        const std::uint32_t entries = BigEndian32(bytes, map.mainHeaderOffset + 8);
        for (std::uint32_t i = 0; i < entries; ++i) {
            // Entries of 16 octets follow the opening 16: entry 2 starts at 16 + 32 = 48 from the
            // header. Widening i first keeps the multiplication from being done in 32 bits.
            const std::size_t entry = map.mainHeaderOffset + 16 + 16 * std::size_t{i};
            if (BigEndian32(bytes, entry) == tag) {
                // The third field of the entry, at 8, is its offset within the store. The text is
                // copied up to its first zero octet, so an entry of several strings gives the
                // first one.
                return reinterpret_cast<const char*>(bytes.data() + map.mainStoreOffset + BigEndian32(bytes, entry + 8));
            }
        }
        return {};
    }
    std::string SignatureText(std::uint32_t tag) const {
        // There is no fallback for an absent tag as in MainText, so callers pass a tag that the
        // fixture's signature header holds. Reading ends at the first zero octet.
        return reinterpret_cast<const char*>(bytes.data() + PackageMap(bytes).EntryData(bytes, tag));
    }
    // Hashes the octets directly, without the inspection code, so the expected "computed" values
    // are an independent check of it.
    std::string Digest(const EVP_MD* md, bool header) const {
        const PackageMap map(bytes);
        // The header range runs from the main header's opening octets to where the payload starts,
        // index and store included. The payload range runs from there to the end of the file, so
        // the two meet without a gap or an overlap.
        const std::size_t begin = header ? map.mainHeaderOffset : map.payloadOffset;
        const std::size_t end = header ? map.payloadOffset : bytes.size();
        return HexDigest(md, bytes.data() + begin, end - begin);
    }
    // The public-key algorithm octet of the first signature of 278 (a version 6 packet in one
    // base64 text), set to algorithm: the first 12 characters decode to 9 octets, re-encoded in place.
    void SetFirstSignatureAlgorithm(std::uint8_t algorithm) {
        const std::size_t at = PackageMap(bytes).EntryData(bytes, 278);
        std::uint32_t length = 0;
        // Twelve characters are three groups of four, each giving three octets, so nine octets
        // come out and no group is cut. That is enough to reach the algorithm, at index 5 at most.
        const std::unique_ptr<std::uint8_t[]> octets = Base64::Decode(bytes.data() + at, 12, length);
        ASSERT_EQ(length, 9u);
        // Octet 0 is the packet's tag and octet 1 starts its length. A value below 192 is the
        // whole length, so the body begins at 2; otherwise this takes the two-octet form, with the
        // body at 3.
        const std::size_t body = octets[1] < 192 ? 2 : 3;
        ASSERT_EQ(octets[body], 6) << "a version 6 signature";
        // The body starts with version, signature type and public-key algorithm, so the algorithm
        // is the third octet. The main header and the payload stay untouched, and with them the
        // digests over them.
        octets[body + 2] = algorithm;
        std::uint32_t textLength = 0;
        const std::unique_ptr<std::uint8_t[]> text = Base64::Encode(octets.get(), 9, textLength);
        // Nine octets encode to twelve characters without padding. Any other length would shift
        // the rest of the base64 text or leave part of the old one.
        ASSERT_EQ(textLength, 12u);
        // Copies exactly the characters replaced and no terminator, so the text goes on unbroken
        // into its unchanged part.
        std::memcpy(bytes.data() + at, text.get(), 12);
    }
};

// The key file of tests/fixtures/v6 unarmored, its primary key (a version 6 packet, first in the
// file) relabelled with another public-key algorithm: a key that this build cannot verify with.
std::string RelabelledKeyFile(const std::string& name, std::uint8_t algorithm) {
    const std::string armored = ReadText(FixturePath("v6/" + name + ".asc"));
    std::string text;
    // The armor's header lines end at a blank line, and the base64 text starts after it, hence the
    // 2 for the two line breaks.
    const std::size_t body = armored.find("\n\n") + 2;
    for (std::size_t line = body; line < armored.size() && armored.compare(line, 5, "-----") != 0;) {
        const std::size_t end = armored.find('\n', line);
        // A line starting with "=" is the armor's checksum, not key data, so it is left out. The
        // others are joined without their line breaks and decoded as one text.
        if (armored[line] != '=') text += armored.substr(line, end - line);
        line = end + 1;
    }
    std::uint32_t length = 0;
    const std::unique_ptr<std::uint8_t[]> octets =
        Base64::Decode(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()), length);
    std::vector<std::uint8_t> packets(octets.get(), octets.get() + length);
    // A new-format packet of one length octet: version, creation time, algorithm.
    EXPECT_TRUE(packets.size() > 8 && packets[0] == 0xC6 && packets[2] == 6) << name;
    // Two octets of packet header, one of version and four of creation time put the algorithm at 2
    // + 1 + 4 = 7. The check above does not stop the function, so at() is what turns a too short
    // file into an exception.
    packets.at(7) = algorithm;
    return WriteTemporary("explain-" + name + "-relabelled.pgp", packets);
}

// What each refusal of a v6 package (and of a version 4 package with 278) is explained as under
// the modern policy: the structure rule, each digest, the signatures weighed together, expiry at
// signing time, an algorithm this build does not support.
TEST(VerdictExplanation, VerdictsOfV6Packages) {
    const auto v6 = [](const std::string& name) { return FixturePath("v6/" + name); };
    const std::string trusted = KeyIDOf("v6/v6-ed25519.asc");
    const std::string rsa = KeyIDOf("v6/v4-rsa2048.asc");
    // The expected texts use this ID in two forms: with the "0x" that Hex writes, and without it,
    // by substr(2), where the reason names the key inside the parentheses.
    const std::string expiredKey = KeyIDOf("v6/v6-expired-key.asc");
    // These three fixtures are loaded because their rows quote both digests: the stored one is
    // read from the package as text, the computed one is hashed from its octets.
    const V6Bytes badSha3("v6-bad-sha3-header");
    const V6Bytes badSha512("v6-bad-payload-sha512");
    const V6Bytes badSha3Payload("v6-bad-payload-sha3-256");
    // Post-quantum algorithms where this OpenSSL lacks them (3.0); an unknown one where it has them.
    const bool postQuantum = VerificationLibrary::VerifiesPostQuantum();
    V6Bytes mldsa("v6-v6sig-ed25519-sha256");
    // The expected reason names 30 as ML-DSA-65+Ed25519 and shows 99 by its number. The
    // relabelling has to come before the file is written on the next line.
    mldsa.SetFirstSignatureAlgorithm(postQuantum ? 99 : 30);
    const std::string mldsaPackage = WriteTemporary("explain-v6-mldsa.rpm", mldsa.bytes);
    const std::string changed = " (the payload changed after signing)";
    // The only key of the file is one of ML-DSA-87+Ed448 (31), which this build does not verify with.
    const std::string mldsaKey = RelabelledKeyFile("v6-ed25519", postQuantum ? 99 : 31);
    // KeyIDOf cannot serve here: it looks among the fixtures and expects one candidate, while this
    // file should have none. The inspection stays alive because the two entries below refer into
    // its keyring.
    const KeyInspection mldsaKeyInspection(mldsaKey);
    ASSERT_TRUE(mldsaKeyInspection._Keyring && !mldsaKeyInspection._Keyring->Entries().empty());
    // With exactly two entries, front() is the relabelled primary key and back() its subkey. The
    // expected reason lists both, in that order, each with its own refusal.
    ASSERT_EQ(mldsaKeyInspection._Keyring->Entries().size(), 2u);
    const PgpKeyringEntry& mldsaEntry = mldsaKeyInspection._Keyring->Entries().front();
    const PgpKeyringEntry& mldsaSubkey = mldsaKeyInspection._Keyring->Entries().back();
    // The row below takes this refusal text from the entry itself, so it would accept any wording.
    // This check makes sure that the refusal is about the algorithm.
    EXPECT_NE(mldsaEntry._Reason.find(postQuantum ? "algorithm 99" : "ML-DSA-87+Ed448"), std::string::npos) << mldsaEntry._Reason;
    // These rows are run under the modern policy alone, so the status and reason are plain members
    // and not optional as in the table above.
    struct Case {
        std::string package;
        std::string key;
        int status;
        std::string reason;
    };
    const Case cases[] = {
        {v6("v6-stranger-and-trusted.rpm"), v6("v6-ed25519.asc"), 0,
         "signed by key ID " + trusted + ", which the trusted key file holds; the stored digests match the package"},
        {v6("v6-no-payload-digests.rpm"), v6("v6-ed25519.asc"), 4,
         "the v6 package's signed main header holds no payload digest (tag 5092 or 5121 or 5123), which the v6 "
         "format requires"},
        // Structure.
        {v6("v6-legacy-sigtags.rpm"), v6("v6-ed25519.asc"), 4,
         "the v6 package's signature header holds tag 1000, above 999, which the v6 format does not allow"},
        {v6("v6-unsorted-sigtags.rpm"), v6("v6-ed25519.asc"), 4,
         "the v6 package's signature header lists tag 273 after tag 278: the v6 format sorts its tags"},
        {v6("v6-duplicate-sigtag.rpm"), v6("v6-ed25519.asc"), 4,
         "the v6 package's signature header holds tag 273 more than once"},
        {v6("v6-no-header-digest.rpm"), v6("v6-ed25519.asc"), 4,
         "no header digest (tag 269 or 273 or 279): the modern policy needs one"},
        // The new digests.
        {v6("v6-bad-sha3-header.rpm"), v6("v6-ed25519.asc"), 3,
         "header SHA3-256 (tag 279) differs: stored " + badSha3.SignatureText(279) + ", computed " +
             badSha3.Digest(EVP_sha3_256(), true) + " (the main header changed after signing)"},
        {v6("v6-bad-payload-sha512.rpm"), v6("v6-ed25519.asc"), 3,
         "payload digest (tag 5121) differs: stored " + badSha512.MainText(5121) + ", computed " +
             badSha512.Digest(EVP_sha512(), false) + changed},
        {v6("v6-bad-payload-sha3-256.rpm"), v6("v6-ed25519.asc"), 3,
         "payload digest (tag 5123) differs: stored " + badSha3Payload.MainText(5123) + ", computed " +
             badSha3Payload.Digest(EVP_sha3_256(), false) + changed},
        // Only ignored signatures: which issuers, and why where the key file holds the key.
        {v6("v6-v4sig-rsa2048.rpm"), v6("v6-ed25519.asc"), 2,
         "signed by key ID " + rsa + ", the trusted key file holds " + trusted},
        {v6("v6-v4compat-rsa2048.rpm"), v6("v6-ed25519.asc"), 2,
         "signed by key ID " + rsa + ", the trusted key file holds " + trusted},
        {v6("v6-rotation.rpm"), v6("v6-ed448.asc"), 2,
         "signed by key IDs " + rsa + ", " + trusted + ", the trusted key file holds " + KeyIDOf("v6/v6-ed448.asc")},
        {v6("v6-expired-key-late.rpm"), v6("v6-expired-key.asc"), 2,
         "the header signature (tag 278, element 0) by key ID " + expiredKey +
             " is ignored (The signature was made after its issuer, key " + expiredKey.substr(2) + ", had expired)"},
        {v6("v6-expired-subkey-late.rpm"), v6("v4-expired-subkey.asc"), 2,
         "the header signature (tag 278, element 0) by key ID 0x5FB88BBD373D3D6B is ignored (The signature was made "
         "after its issuer, subkey 5FB88BBD373D3D6B, had expired)"},
        // A trusted signature that does not verify; an element that is no signature.
        {v6("v6-trusted-and-corrupt.rpm"), v6("v6-ed25519.asc"), 2,
         "the header signature (tag 278, element 1) by key ID " + trusted +
             " does not verify: the package or the signature was changed after signing (" +
             std::string(PgpKeyring::NotVerifiedReason) + ")"},
        {v6("v6-unreadable-packet.rpm"), v6("v6-ed25519.asc"), 5,
         "the header signature (tag 278, element 1): Invalid format of data: OpenPGP packet runs past the end of the "
         "data"},
        {v6("v6-unreadable-base64.rpm"), v6("v6-ed25519.asc"), 5,
         "the header signature (tag 278, element 1): Invalid format of data: RPM signature header entry 278 element 1 "
         "is not base64"},
        // The trusted key's signature relabelled as ML-DSA, which this build does not verify.
        {v6("v6-v6sig-ed25519-sha256.rpm"), mldsaKey, 5,
         "the key file holds no key that may verify signatures (" + Hex(mldsaEntry._Key->_KeyID) + ": " +
             mldsaEntry._Reason + ") (" + Hex(mldsaSubkey._Key->_KeyID) + ": " + mldsaSubkey._Reason + ")"},
        {mldsaPackage, v6("v6-ed25519.asc"), 5,
         "the header signature (tag 278, element 0): Refused by the policy: Signature public key algorithm " +
             std::string(postQuantum ? "99" : "ML-DSA-65+Ed25519") +
             " is not taken by the modern policy, which takes RSA, DSA, ECDSA, Ed25519, Ed448" +
             (postQuantum ? ", ML-DSA-65+Ed25519, ML-DSA-87+Ed448, SLH-DSA-SHAKE-128s, SLH-DSA-SHAKE-128f, "
                            "SLH-DSA-SHAKE-256s"
                          : "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package + " with " + c.key);
        // Checked apart from the reason: the next line is given the row's status, so it would not
        // notice a verdict that differs.
        EXPECT_EQ(StatusOf(c.package, c.key, Policy::Modern), c.status);
        EXPECT_EQ(VerdictExplanation(c.package, c.key, c.status, Policy::Modern)._Reason, c.reason);
    }
}

// A signature that is not alive is explained with its reason: the clock's rules (its expiration,
// the future) and the key's (made before it).
TEST(VerdictExplanation, SignaturesThatAreNotAlive) {
    const std::string key = FixturePath("alive-key.asc");
    const std::string issuer = KeyIDOf("alive-key.asc");
    // Here reason is a part of the explanation and not the whole of it, because the loop searches
    // for it.
    struct Case {
        const char* package;
        std::string reason;
    };
    // The first text stops within the seconds, so it matches any time from 00:00:00 to 00:00:09.
    // The others give the full time and go on to the rule that was broken.
    const Case cases[] = {
        {"alive-expired.rpm", "The signature expired at 2022-01-01 00:00:0"},
        {"alive-future.rpm", "The signature claims to be made at 2100-01-01 00:00:00 UTC, in the future"},
        {"alive-before-key.rpm", "The signature claims to be made at 2019-06-01 00:00:00 UTC, before its issuer"},
    };
    for (const Case& c : cases) {
        const std::string package = FixturePath(c.package);
        EXPECT_EQ(StatusOf(package, key, Policy::Modern), 2) << c.package;
        const std::string reason = VerdictExplanation(package, key, 2, Policy::Modern)._Reason;
        // Searching leaves the text around the reason open, and the full explanation is printed
        // when the part is not found.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.package << ": " << reason;
    }
}

// The legacy policy needs both header digests: a package whose 269 or 1004 entry is relabelled
// (to a tag that no row reads) is refused for its structure, and the reason names the one missing.
TEST(VerdictExplanation, NamesTheHeaderDigestTheLegacyPolicyMisses) {
    // One header digest is hidden in each round while the other stays, so each reason can name
    // only the one that is absent.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {SigTagMd5, "no MD5 digest (tag 1004): the legacy policy needs it"},
        {SigTagSha1, "no header SHA-1 (tag 269): the legacy policy needs it"},
    };
    const std::string key = FixturePath("gpg1-key.asc");
    for (const auto& [tag, reason] : cases) {
        SCOPED_TRACE(tag);
        std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("signed-v3.rpm"));
        // The index of the signature header begins after the lead of 96 octets and the header's
        // own opening 16, at 112.
        const std::size_t entries = 96 + 16;
        for (std::size_t entry = entries; entry < PackageMap(bytes).storeOffset; entry += 16) {
            // The tag is big-endian, so its third octet counts in steps of 256, and flipping 0x40
            // there adds 0x40 * 256 = 16384. The entry keeps its place, type and data, so the
            // header stays readable and just lacks the digest.
            if (BigEndian32(bytes, entry) == tag) bytes[entry + 2] ^= 0x40;  // 1004 -> 17388, 269 -> 16653
        }
        // Both rounds use the same name. That works because the file is rewritten from a fresh
        // copy of the fixture before it is read in each round.
        const std::string package = WriteTemporary("explain-no-header-digest.rpm", bytes);
        const int status = StatusOf(package, key);
        EXPECT_EQ(status, 4);
        // The status passed on is the one verification returned, so this follows the path of a
        // caller that asks for an explanation after a refusal.
        EXPECT_EQ(VerdictExplanation(package, key, status, Policy::Legacy)._Reason, reason);
    }
}

}  // namespace
