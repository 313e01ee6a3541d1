// Both policies through rpm_verify_policy: tampered, forged and malformed copies of real packages.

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

namespace {

std::string Key(const char* name) { return FixturePath(std::string(name) + ".asc"); }

// The package's bytes with what the tests change in them: the main header entries and the
// digests of the signature header, recomputed the way a forger would.
struct Package {
    std::vector<std::uint8_t> bytes;

    explicit Package(const char* name) : bytes(ReadBytes(FixturePath(name))) {}
    PackageMap Map() const { return PackageMap(bytes); }

    // File offset of the data of the main header entry with this tag, or 0.
    std::size_t MainEntryData(std::uint32_t tag) const {
        const PackageMap map = Map();
        const std::uint32_t entries = BigEndian32(bytes, map.mainHeaderOffset + 8);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t entry = map.mainHeaderOffset + 16 + 16 * std::size_t{i};
            if (BigEndian32(bytes, entry) == tag) return map.mainStoreOffset + BigEndian32(bytes, entry + 8);
        }
        return 0;
    }
    void PutText(std::size_t at, const std::string& text) {
        ASSERT_NE(at, 0u);
        std::memcpy(bytes.data() + at, text.data(), text.size());
    }
    // The SHA-1 and SHA-256 header digests, made to match the main header as it is now.
    void RecomputeHeaderDigests() {
        const PackageMap map = Map();
        const std::uint8_t* header = bytes.data() + map.mainHeaderOffset;
        const std::size_t length = map.payloadOffset - map.mainHeaderOffset;
        PutText(map.EntryData(bytes, rpmtag::Sha1), HexDigest(EVP_sha1(), header, length));
        PutText(map.EntryData(bytes, rpmtag::Sha256), HexDigest(EVP_sha256(), header, length));
    }
    // The MD5 of main header and payload, made to match them as they are now.
    void RecomputeMd5() {
        const PackageMap map = Map();
        unsigned int length = 0;
        EVP_Digest(bytes.data() + map.mainHeaderOffset, bytes.size() - map.mainHeaderOffset,
                   bytes.data() + map.EntryData(bytes, rpmtag::Md5), &length, EVP_md5(), nullptr);
    }
    void FlipLastByteOf(std::uint32_t tag) {
        std::uint32_t count = 0;
        const std::size_t at = Map().EntryData(bytes, tag, &count);
        ASSERT_NE(at, 0u) << tag;
        bytes.at(at + count - 1) ^= 0x01;
    }
    void RenameEntry(std::uint32_t tag, std::uint32_t newTag) {
        const std::size_t at = Map().EntryIndex(bytes, tag);
        ASSERT_NE(at, 0u) << tag;
        PutBigEndian32(bytes, at, newTag);
    }
    std::string Write(const std::string& name) const { return WriteTemporary("modern-" + name + ".rpm", bytes); }
};

}  // namespace

// Tampered and forged copies of real packages, each under both policies. Where the two differ on a
// package of the legacy recipe, the modern policy reads as rpm does: digests in either case, one
// header digest enough, the lead's minor version unread, and the main header's region checked.
TEST(BothPolicies, TamperedAndForgedPackagesAreCaught) {
    const std::string unsupportedHash = "Invalid format of data: Hash algorithm is not supported";
    const std::string mainRegion = "Invalid format of data: RPM main header region entry is malformed";
    struct Case {
        const char* name;
        const char* package;
        const char* key;
        std::function<void(Package&)> tamper;
        Answer legacy;
        Answer modern;
    };
    const Case cases[] = {
        // A package of the legacy signing recipe: RSA/SHA-1 header and header+payload signatures.
        {"payload-byte", "signed-v3.rpm", "gpg1-key", [](Package& p) { p.bytes.back() ^= 0x01; }, {3}, {3}},
        {"main-header-byte", "signed-v3.rpm", "gpg1-key", [](Package& p) { p.bytes[p.Map().mainHeaderOffset + 20] ^= 0x01; },
         {3}, {5, mainRegion}},
        {"sha1-uppercase", "signed-v3.rpm", "gpg1-key",
         [](Package& p) {
             for (std::size_t i = p.Map().EntryData(p.bytes, rpmtag::Sha1); p.bytes[i] != 0; ++i) {
                 p.bytes[i] = static_cast<std::uint8_t>(std::toupper(p.bytes[i]));
             }
         },
         {3}, {0}},
        {"md5-byte", "signed-v3.rpm", "gpg1-key", [](Package& p) { p.bytes[p.Map().EntryData(p.bytes, rpmtag::Md5)] ^= 0x80; },
         {3}, {3}},
        {"header-signature-value", "signed-v3.rpm", "gpg1-key", [](Package& p) { p.FlipLastByteOf(rpmtag::Rsa); }, {2}, {2}},
        {"payload-signature-value", "signed-v3.rpm", "gpg1-key", [](Package& p) { p.FlipLastByteOf(rpmtag::Pgp); }, {2}, {2}},
        {"no-sha1-entry", "signed-v3.rpm", "gpg1-key", [](Package& p) { p.RenameEntry(rpmtag::Sha1, 9999); }, {4}, {0}},
        {"no-md5-entry", "signed-v3.rpm", "gpg1-key", [](Package& p) { p.RenameEntry(rpmtag::Md5, 9999); }, {4}, {0}},
        {"no-header-signature", "signed-v3.rpm", "gpg1-key", [](Package& p) { p.RenameEntry(rpmtag::Rsa, 9999); }, {1}, {1}},
        {"lead-magic", "signed-v3.rpm", "gpg1-key", [](Package& p) { p.bytes[0] = 0xEE; }, {5}, {5}},
        {"lead-minor-version", "signed-v3.rpm", "gpg1-key", [](Package& p) { p.bytes[5] = 1; }, {5}, {0}},
        // Packages of today's tools.
        {"payload-byte", "modern-rsa2048.rpm", "rsa2048-sha512-key", [](Package& p) { p.bytes.back() ^= 0x01; }, {3}, {3}},
        // Only the payload digest of the signed main header tells this one.
        {"payload-byte-md5-recomputed", "modern-rsa2048.rpm", "rsa2048-sha512-key",
         [](Package& p) {
             p.bytes.back() ^= 0x01;
             p.RecomputeMd5();
         },
         {5, unsupportedHash}, {3}},
        {"sha256-header-digest", "modern-rsa2048.rpm", "rsa2048-sha512-key",
         [](Package& p) { p.bytes.at(p.Map().EntryData(p.bytes, rpmtag::Sha256)) ^= 0x01; }, {5, unsupportedHash}, {3}},
        {"sha1-header-digest", "modern-ed25519.rpm", "ed25519-key",
         [](Package& p) { p.bytes.at(p.Map().EntryData(p.bytes, rpmtag::Sha1)) ^= 0x01; }, {3}, {3}},
        // A payload digest that matches a new payload, in a main header whose digests match too:
        // only the header signature is left to fail.
        {"payload-and-payload-digest-replaced", "modern-rsa2048.rpm", "rsa2048-sha512-key",
         [](Package& p) {
             p.bytes.back() ^= 0x01;
             const std::size_t payload = p.Map().payloadOffset;
             p.PutText(p.MainEntryData(rpmtag::PayloadDigest),
                       HexDigest(EVP_sha256(), p.bytes.data() + payload, p.bytes.size() - payload));
             p.RecomputeHeaderDigests();
             p.RecomputeMd5();
         },
         {5, unsupportedHash}, {2}},
        {"header-signature-value", "modern-rsa2048.rpm", "rsa2048-sha512-key",
         [](Package& p) { p.FlipLastByteOf(rpmtag::Rsa); }, {5, unsupportedHash}, {2}},
        {"eddsa-header-signature-value", "modern-ed25519.rpm", "ed25519-key",
         [](Package& p) { p.FlipLastByteOf(rpmtag::Dsa); }, {1}, {2}},
        {"dsa-header-signature-value", "modern-dsa2048.rpm", "dsa2048-key",
         [](Package& p) { p.FlipLastByteOf(rpmtag::Dsa); }, {1}, {2}},
        {"dsa1024-header-signature-value", "modern-dsa1024-sha1.rpm", "dsa1024-key",
         [](Package& p) { p.FlipLastByteOf(rpmtag::Dsa); }, {1}, {2}},
        {"dsa-payload-signature-value", "modern-dsa2048-rpmv3.rpm", "dsa2048-key",
         [](Package& p) { p.FlipLastByteOf(rpmtag::Gpg); }, {1}, {2}},
        // A hash shorter than q: the DSA 2048 signature relabelled SHA-1 (after a two-octet header:
        // version, type, public-key algorithm, hash algorithm).
        {"dsa-hash-shorter-than-q", "modern-dsa2048.rpm", "dsa2048-key",
         [](Package& p) { p.bytes.at(p.Map().EntryData(p.bytes, rpmtag::Dsa) + 5) = 2; }, {1}, {2}},
        {"dsa-payload-byte", "modern-dsa2048-rpmv3.rpm", "dsa2048-key", [](Package& p) { p.bytes.back() ^= 0x01; },
         {3}, {3}},
        {"header-signature-removed", "modern-rsa2048.rpm", "rsa2048-sha512-key",
         [](Package& p) { p.RenameEntry(rpmtag::Rsa, 9999); }, {1}, {1}},
        {"eddsa-header-signature-removed", "modern-ed25519.rpm", "ed25519-key",
         [](Package& p) { p.RenameEntry(rpmtag::Dsa, 9999); }, {1}, {1}},
        // A header+payload signature that is there must verify, even where the payload digest
        // covers the payload.
        {"payload-signature-value", "modern-rpmv3-sha256.rpm", "rsa2048-sha512-key",
         [](Package& p) { p.FlipLastByteOf(rpmtag::Pgp); }, {5, unsupportedHash}, {2}},
        {"eddsa-payload-signature-value", "modern-ed25519-rpmv3.rpm", "ed25519-key",
         [](Package& p) { p.FlipLastByteOf(rpmtag::Gpg); }, {1}, {2}},
        // Digests first: a bad digest wins over a bad signature.
        {"digest-and-signature", "modern-rsa2048.rpm", "rsa2048-sha512-key",
         [](Package& p) {
             p.FlipLastByteOf(rpmtag::Rsa);
             p.bytes.back() ^= 0x01;
         },
         {3}, {3}},
        // The payload digest entry is part of what the header signature covers.
        {"payload-digest-entry-renamed", "modern-rsa2048.rpm", "rsa2048-sha512-key",
         [](Package& p) {
             const std::size_t at = p.Map().mainHeaderOffset;
             const std::uint32_t entries = BigEndian32(p.bytes, at + 8);
             for (std::uint32_t i = 0; i < entries; ++i) {
                 const std::size_t entry = at + 16 + 16 * std::size_t{i};
                 if (BigEndian32(p.bytes, entry) == rpmtag::PayloadDigest) PutBigEndian32(p.bytes, entry, 9999);
             }
             p.RecomputeHeaderDigests();
             p.RecomputeMd5();
         },
         {5, unsupportedHash}, {2}},
        {"no-header-digest", "modern-rsa2048.rpm", "rsa2048-sha512-key",
         [](Package& p) {
             p.RenameEntry(rpmtag::Sha1, 9998);
             p.RenameEntry(rpmtag::Sha256, 9999);
         },
         {4}, {4}},
        // No payload, every digest made to match: never signed.
        {"empty-payload", "modern-rsa2048.rpm", "rsa2048-sha512-key",
         [](Package& p) {
             p.bytes.resize(p.Map().payloadOffset);
             p.PutText(p.MainEntryData(rpmtag::PayloadDigest), HexDigest(EVP_sha256(), nullptr, 0));
             p.RecomputeHeaderDigests();
             p.RecomputeMd5();
         },
         {4}, {4}},
        // The lead is not signed; major version 4 is read as rpm reads it.
        {"lead-major-version-4", "modern-rsa2048.rpm", "rsa2048-sha512-key", [](Package& p) { p.bytes[4] = 4; }, {5}, {0}},
    };
    for (const Case& c : cases) {
        Package package(c.package);
        c.tamper(package);
        const std::string path = package.Write(std::string(c.name) + "-of-" + std::filesystem::path(c.package).stem().string());
        const std::string key = Key(c.key);
        for (const auto& [policy, answer] : {std::pair{RPM_POLICY_LEGACY, c.legacy}, std::pair{RPM_POLICY_MODERN, c.modern}}) {
            // The legacy policy through its own entry point, rpm_verify.
            const Verdict v = policy == RPM_POLICY_LEGACY ? Verify(path, key) : Verify(path, key, policy);
            EXPECT_EQ(v.status, answer.status) << c.name << " of " << c.package << ", policy " << policy << ": " << v.message;
            EXPECT_EQ(v.message, MessageOf(answer, path, key)) << c.name << " of " << c.package << ", policy " << policy;
        }
    }
}

// Packages that cannot be read, each under both policies, refused with what is wrong. The modern
// policy reads both headers as rpm's own header reader reads them, and the signature header's
// entries as rpm takes them: a package that rpm would refuse to read is refused, with the format
// family.
TEST(BothPolicies, MalformedPackagesAreRefusedWithWhatIsWrong) {
    const auto field = [](Package& p, std::size_t entry, std::size_t field, std::uint32_t value) {
        PutBigEndian32(p.bytes, 112 + 16 * entry + 4 * field, value);
    };
    const auto swapEntries = [](Package& p, std::size_t a, std::size_t b) {
        std::swap_ranges(p.bytes.begin() + static_cast<std::ptrdiff_t>(112 + 16 * a),
                         p.bytes.begin() + static_cast<std::ptrdiff_t>(128 + 16 * a),
                         p.bytes.begin() + static_cast<std::ptrdiff_t>(112 + 16 * b));
    };
    const auto sha1Text = [](Package& p) { return p.bytes.data() + p.Map().EntryData(p.bytes, rpmtag::Sha1); };
    // The changes to signed-v3.rpm, written on its bytes with its layout.
    const PackageMap map(ReadBytes(FixturePath("signed-v3.rpm")));
    const auto bytes = [](std::function<void(std::vector<std::uint8_t>&)> change) {
        return [change](Package& p) { change(p.bytes); };
    };
    const std::string format = "Invalid format of data: ";
    const std::string header = "Invalid format of data: RPM signature header";
    struct Case {
        const char* name;
        const char* package;
        std::function<void(Package&)> tamper;
        Answer legacy;
        Answer modern;
    };
    const Case cases[] = {
        // signed-v3.rpm: a package of the legacy signing recipe.
        {"signature-type", "signed-v3.rpm", bytes([](auto& b) { b[79] = 1; }),
         {5, format + "Illegal signature type"}, {5, format + "Illegal signature type"}},
        {"first-tag", "signed-v3.rpm", bytes([](auto& b) { b[115] = 63; }),
         {5, format + "RPM signature is expected to be the 1-st header"},
         {5, header + " does not open with its region entry"}},
        // Packages that rpm refuses to read at all.
        {"signature-header-magic", "signed-v3.rpm", bytes([](auto& b) { b[96] = 0x8F; }),
         {5, format + "RPM signature header does not start with the header magic"},
         {5, header + " does not start with the header magic"}},
        {"signature-header-version", "signed-v3.rpm", bytes([](auto& b) { b[99] = 0x02; }),
         {5, format + "RPM signature header does not start with the header magic"},
         {5, header + " does not start with the header magic"}},
        {"region-entry-type", "signed-v3.rpm", bytes([](auto& b) { PutBigEndian32(b, 116, 4); }),
         {5, format + "RPM signature header region entry (tag 62) is malformed"},
         {5, header + " region entry is malformed"}},
        {"region-entry-count", "signed-v3.rpm", bytes([](auto& b) { PutBigEndian32(b, 124, 15); }),
         {5, format + "RPM signature header region entry (tag 62) is malformed"},
         {5, header + " region entry is malformed"}},
        {"region-entry-offset", "signed-v3.rpm",
         bytes([&](auto& b) { PutBigEndian32(b, 120, map.signatureDataSize - 15); }),
         {5, format + "RPM signature header region entry (tag 62) is malformed"},
         {5, header + " region entry is malformed"}},
        {"region-entry-offset-wraps", "signed-v3.rpm", bytes([](auto& b) { PutBigEndian32(b, 120, 0xFFFFFFF8); }),
         {5, format + "RPM signature header region entry (tag 62) is malformed"},
         {5, header + " region entry is malformed"}},
        {"no-entries", "signed-v3.rpm", bytes([](auto& b) { PutBigEndian32(b, 104, 0); b[115] = 62; }),
         {5, format + "RPM signature header region entry (tag 62) is malformed"},
         {5, header + " does not open with its region entry"}},
        {"huge-index-count", "signed-v3.rpm", bytes([](auto& b) { PutBigEndian32(b, 104, 0x0FFFFFFF); }),
         {5, format + "RPM signature header runs past the end of the file"}, {5, header + " is too large"}},
        {"huge-data-size", "signed-v3.rpm", bytes([](auto& b) { PutBigEndian32(b, 108, 0xFFFFFFF0); }),
         {5, format + "RPM signature header runs past the end of the file"}, {5, header + " is too large"}},
        {"truncated-lead", "signed-v3.rpm", bytes([](auto& b) { b.resize(90); }),
         {5, format + "RPM lead runs past the end of the file"},
         {5, format + "RPM lead runs past the end of the file"}},
        {"truncated-lead-wrong-type", "signed-v3.rpm", bytes([](auto& b) { b.resize(90); b[79] = 1; }),
         {5, format + "Illegal signature type"}, {5, format + "RPM lead runs past the end of the file"}},
        {"lead-cut-in-its-type", "signed-v3.rpm", bytes([](auto& b) { b.resize(79); b[78] = 1; }),
         {5, format + "RPM lead runs past the end of the file"},
         {5, format + "RPM lead runs past the end of the file"}},
        {"truncated-signature-header", "signed-v3.rpm", bytes([&](auto& b) { b.resize(map.storeOffset + 3); }),
         {5, format + "RPM signature header runs past the end of the file"},
         {5, header + " runs past the end of the file"}},
        {"truncated-main-header", "signed-v3.rpm", bytes([&](auto& b) { b.resize(map.mainHeaderOffset + 40); }),
         {5, format + "RPM main header runs past the end of the file"},
         {5, format + "RPM main header runs past the end of the file"}},
        {"huge-main-header", "signed-v3.rpm",
         bytes([&](auto& b) { PutBigEndian32(b, map.mainHeaderOffset + 12, 0xFFFFFFF0); }),
         {5, format + "RPM main header runs past the end of the file"}, {5, format + "RPM main header is too large"}},
        {"md5-outside-store", "signed-v3.rpm",
         bytes([&](auto& b) { PutBigEndian32(b, map.EntryIndex(b, rpmtag::Md5) + 8, map.signatureDataSize - 8); }),
         {5, format + "RPM MD5 entry lies outside the data"}, {5, header + " entry 1004 lies outside the data"}},
        {"md5-too-short", "signed-v3.rpm",
         bytes([&](auto& b) { PutBigEndian32(b, map.EntryIndex(b, rpmtag::Md5) + 12, 15); }),
         {5, format + "RPM MD5 entry is shorter than 16 bytes"},
         {5, format + "RPM MD5 entry is shorter than 16 bytes"}},
        {"signature-outside-store", "signed-v3.rpm",
         bytes([&](auto& b) { PutBigEndian32(b, map.EntryIndex(b, rpmtag::Rsa) + 12, 0x7FFFFFFF); }),
         {5, format + "RPM header signature entry lies outside the data"},
         {5, header + " entry 268 has an invalid count 2147483647"}},
        {"sha1-without-nul", "signed-v3.rpm",
         bytes([&](auto& b) { PutBigEndian32(b, map.EntryIndex(b, rpmtag::Sha1) + 8, map.signatureDataSize - 1); b[map.storeOffset + map.signatureDataSize - 1] = 'a'; }),
         {5, format + "RPM SHA1 header hash entry runs past the end of the data"},
         {5, header + " region trailer is malformed"}},
        // modern-rsa2048.rpm: 62, 268, 269, 273, 1000, 1004, 1007, 1008, in this order of index and data.
        {"region-not-first", "modern-rsa2048.rpm", [&](Package& p) { swapEntries(p, 0, 1); },
         {5, format + "RPM signature is expected to be the 1-st header"},
         {5, header + " does not open with its region entry"}},
        {"region-entry-count", "modern-rsa2048.rpm", [&](Package& p) { field(p, 0, 3, 15); },
         {5, header + " region entry (tag 62) is malformed"}, {5, header + " region entry is malformed"}},
        {"region-trailer-tag", "modern-rsa2048.rpm",
         [&](Package& p) { PutBigEndian32(p.bytes, p.Map().EntryData(p.bytes, rpmtag::HeaderSignatures), 63); },
         {5, format + "Hash algorithm is not supported"}, {5, header + " region trailer is malformed"}},
        // Old signing tools closed the signature region with the header image tag; rpm reads them.
        {"region-trailer-image-tag", "modern-rsa2048.rpm",
         [&](Package& p) { PutBigEndian32(p.bytes, p.Map().EntryData(p.bytes, rpmtag::HeaderSignatures), 61); },
         {5, format + "Hash algorithm is not supported"}, {0}},
        // rpm reads tags as signed numbers.
        {"tag-from-2-to-the-31", "modern-rsa2048.rpm", [&](Package& p) { field(p, 7, 0, 0x80000000); },
         {5, format + "Hash algorithm is not supported"},
         {5, header + " entry 2147483648 has a tag reserved to the header"}},
        {"main-region-trailer-tag", "modern-rsa2048.rpm", [&](Package& p) {
             const PackageMap map = p.Map();
             PutBigEndian32(p.bytes, map.mainStoreOffset + BigEndian32(p.bytes, map.mainHeaderOffset + 16 + 8), 62);
         },
         {3}, {5, "Invalid format of data: RPM main header region trailer is malformed"}},
        {"data-out-of-index-order", "modern-rsa2048.rpm", [&](Package& p) { swapEntries(p, 2, 3); },
         {5, format + "Hash algorithm is not supported"},
         {5, header + " entry 269 overlaps the data of another entry"}},
        {"misaligned-integer", "modern-rsa2048.rpm", [&](Package& p) { field(p, 4, 2, 417); },
         {5, header + " entry 1004 overlaps the data of another entry"},
         {5, header + " entry 1000 is not aligned for its type"}},
        {"tag-reserved-to-the-header", "modern-rsa2048.rpm", [&](Package& p) { field(p, 7, 0, 99); },
         {5, format + "Hash algorithm is not supported"}, {5, header + " entry 99 has a tag reserved to the header"}},
        {"count-zero", "modern-rsa2048.rpm", [&](Package& p) { field(p, 6, 3, 0); },
         {5, format + "Hash algorithm is not supported"}, {5, header + " entry 1007 has an invalid count 0"}},
        {"signature-not-binary", "modern-rsa2048.rpm", [&](Package& p) { field(p, 1, 1, 2); },
         {5, format + "Hash algorithm is not supported"}, {5, header + " entry 268 is not of the binary type"}},
        {"second-md5-entry", "modern-rsa2048.rpm", [&](Package& p) { field(p, 7, 0, rpmtag::Md5); },
         {3}, {5, header + " holds more than one entry of tag 1004"}},
        {"md5-not-binary", "modern-rsa2048.rpm", [&](Package& p) { field(p, 5, 1, 2); },
         {5, format + "Hash algorithm is not supported"},
         {5, "Invalid format of data: RPM MD5 entry is shorter than 16 bytes"}},
        {"sha1-not-hex", "modern-rsa2048.rpm", [&](Package& p) { sha1Text(p)[0] = 'g'; },
         {3}, {5, "Invalid format of data: RPM SHA1 header hash entry is not a string of 40 hexadecimal digits"}},
        {"sha1-short", "modern-rsa2048.rpm", [&](Package& p) { sha1Text(p)[39] = 0; },
         {3}, {5, "Invalid format of data: RPM SHA1 header hash entry is not a string of 40 hexadecimal digits"}},
        // rpm compares digests in either case.
        {"sha1-upper-case", "modern-rsa2048.rpm", [&](Package& p) {
             for (int i = 0; i < 40; ++i) sha1Text(p)[i] = static_cast<std::uint8_t>(std::toupper(sha1Text(p)[i]));
         },
         {3}, {0}},
        // The value's bit count cut by 8: its last octet is left after the value.
        {"octet-after-the-signature-value", "modern-rsa2048.rpm", [&](Package& p) {
             std::uint32_t count = 0;
             const std::size_t at = p.Map().EntryData(p.bytes, rpmtag::Rsa, &count) + count - 258;
             p.bytes.at(at + 1) = static_cast<std::uint8_t>(p.bytes.at(at + 1) - 8);
         },
         {5, format + "Hash algorithm is not supported"},
         {5, "Invalid format of data: OpenPGP signature packet has octets after its last field"}},
        // A version 3 signature does not sign its public-key algorithm octet: RSA relabelled as
        // the deprecated RSA sign-only (3), which rpm refuses.
        {"v3-public-key-algorithm-relabelled", "modern-v3sig-sha256.rpm",
         [&](Package& p) { p.bytes.at(p.Map().EntryData(p.bytes, rpmtag::Rsa) + 3 + 15) = 3; },
         {5, format + "Hash algorithm is not supported"},
         // The post-quantum algorithms are taken where OpenSSL verifies them (3.5 on).
         {5, std::string("Refused by the policy: Signature public key algorithm RSA sign-only is not taken by the modern "
                         "policy, which takes RSA, DSA, ECDSA, EdDSA, Ed25519, Ed448") +
                 (VerificationLibrary::VerifiesPostQuantum()
                      ? ", ML-DSA-65+Ed25519, ML-DSA-87+Ed448, SLH-DSA-SHAKE-128s, SLH-DSA-SHAKE-128f, SLH-DSA-SHAKE-256s"
                      : "")}},
        // The unhashed key ID (the last 8 octets before the hash prefix and the value) made to
        // name another key than the hashed fingerprint.
        {"key-id-and-fingerprint-disagree", "modern-rsa2048.rpm", [&](Package& p) {
             std::uint32_t count = 0;
             p.bytes.at(p.Map().EntryData(p.bytes, rpmtag::Rsa, &count) + count - 261) ^= 0x01;
         },
         {5, format + "Hash algorithm is not supported"},
         {5, "Invalid format of data: OpenPGP signature names two different issuers"}},
        // One rule for every signature entry: a second payload signature of another signer, in the
        // other payload-signature tag, is ignored as a stranger's header signature is, and the
        // good one covers the payload.
        {"second-payload-signature-of-another-signer", "modern-ed25519-rpmv3.rpm", [&](Package& p) {
             const std::vector<std::uint8_t> foreign = ReadBytes(FixturePath("signed-v3-other.rpm"));
             std::uint32_t length = 0;
             const std::size_t packet = PackageMap(foreign).EntryData(foreign, rpmtag::Pgp, &length);
             // The reserved space (1008, the last entry) takes the foreign packet.
             const std::size_t reserved = p.Map().EntryIndex(p.bytes, rpmtag::ReservedSpace);
             PutBigEndian32(p.bytes, reserved, rpmtag::Pgp);
             PutBigEndian32(p.bytes, reserved + 12, length);
             std::copy_n(foreign.begin() + static_cast<std::ptrdiff_t>(packet), length,
                         p.bytes.begin() + static_cast<std::ptrdiff_t>(p.Map().EntryData(p.bytes, rpmtag::Pgp)));
         },
         {1}, {0}},
    };
    const std::map<std::string, const char*> keys = {{"signed-v3.rpm", "gpg1-key"},
                                                     {"modern-rsa2048.rpm", "rsa2048-sha512-key"},
                                                     {"modern-ed25519-rpmv3.rpm", "ed25519-key"},
                                                     {"modern-v3sig-sha256.rpm", "gpg1-sha256-key"}};
    for (const Case& c : cases) {
        Package package(c.package);
        c.tamper(package);
        const std::string path = package.Write(std::string(c.name) + "-of-" + std::filesystem::path(c.package).stem().string());
        const std::string key = Key(keys.at(c.package));
        for (const auto& [policy, answer] : {std::pair{RPM_POLICY_LEGACY, c.legacy}, std::pair{RPM_POLICY_MODERN, c.modern}}) {
            // The legacy policy through its own entry point, rpm_verify.
            const Verdict v = policy == RPM_POLICY_LEGACY ? Verify(path, key) : Verify(path, key, policy);
            EXPECT_EQ(v.status, answer.status) << c.name << " of " << c.package << ", policy " << policy << ": " << v.message;
            EXPECT_EQ(v.message, MessageOf(answer, path, key)) << c.name << " of " << c.package << ", policy " << policy;
        }
    }
}
