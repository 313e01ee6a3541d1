// PackageInspection over real packages and tampered copies: what it shows, and that it stops at a
// damaged part without refusing what it read before.

#include "report/PackageInspection.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/Base.h"
#include "crypto/DigestBase.h"
#include "PackageMap.h"
#include "TestFiles.h"
#include "RpmTags.h"

namespace {

TEST(PackageInspection, ShowsLeadEntriesSignaturesAndDigestsOfRealPackages) {
    struct Case {
        const char* package;
        std::vector<std::uint32_t> signatureTags;
        std::uint8_t version;
        std::uint8_t hash;
        bool fingerprint;
    };
    const Case cases[] = {
        {"signed-v3.rpm", {rpmtag::Rsa, rpmtag::Pgp}, 3, 2, false},
        {"signed-v4.rpm", {rpmtag::Rsa, rpmtag::Pgp}, 4, 2, true},
        {"signed-header-only.rpm", {rpmtag::Rsa}, 4, 2, true},
        {"signed-default.rpm", {rpmtag::Rsa}, 4, 10, true},
        {"unsigned.rpm", {}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        PackageInspection package(FixturePath(c.package));
        package.ComputeDigests();
        EXPECT_EQ(package._FileProblem, "");
        EXPECT_EQ(package._Problem, "");
        EXPECT_EQ(package._LeadMagic, 0xEDABEEDBu);
        EXPECT_EQ(package._LeadMajor, 3);
        EXPECT_EQ(package._LeadSignatureType, 5);
        EXPECT_EQ(package._LeadName, "fixture-hello-1.0-1");
        EXPECT_EQ(package._Name, "fixture-hello");
        EXPECT_EQ(package._Version, "1.0");
        EXPECT_EQ(package._Release, "1");

        ASSERT_FALSE(package._SignatureEntries.empty());
        EXPECT_EQ(package._SignatureEntries.front()._Tag, rpmtag::HeaderSignatures);
        EXPECT_EQ(package._SignatureEntries.size(), package._SignatureIndexCount);
        const std::uint64_t store = 112 + 16 * std::uint64_t{package._SignatureIndexCount};
        for (const InspectedEntry& entry : package._SignatureEntries) {
            EXPECT_EQ(entry._Problem, "") << entry._Tag;
            EXPECT_EQ(entry._Begin, store + entry._Offset) << entry._Tag;
            EXPECT_LE(entry._End, store + package._SignatureDataSize) << entry._Tag;
        }

        std::vector<std::uint32_t> signatureTags;
        for (const InspectedSignature& signature : package._Signatures) {
            signatureTags.push_back(signature._Tag);
            ASSERT_TRUE(signature._Packet) << signature._Problem;
            EXPECT_EQ(signature._Packet->_Version, c.version);
            EXPECT_EQ(signature._Packet->_HashAlgorithmId, c.hash);
            EXPECT_EQ(signature._Packet->_PublicKeyAlgorithm, 1);
            EXPECT_EQ(signature._Packet->_IssuerFingerprint.size(), c.fingerprint ? 20u : 0u);
            EXPECT_TRUE(signature._Packet->_CreationTime.has_value());
        }
        EXPECT_EQ(signatureTags, c.signatureTags);

        for (std::uint32_t tag : {rpmtag::Sha1, rpmtag::Sha256, rpmtag::Md5}) {
            const InspectedDigest* digest = package.FindDigest(tag);
            ASSERT_NE(digest, nullptr) << tag;
            EXPECT_EQ(digest->_Stored, digest->_Computed) << tag;
            EXPECT_EQ(digest->_Stored.size(), tag == rpmtag::Sha1 ? 40u : tag == rpmtag::Md5 ? 32u : 64u);
        }
        ASSERT_TRUE(package._PayloadDigestAlgorithm.has_value());
        EXPECT_EQ(*package._PayloadDigestAlgorithm, 8u);
        EXPECT_EQ(package._PayloadDigest, package._PayloadDigestComputed);
        EXPECT_EQ(package._PayloadOffset + 0, package._MainHeaderOffset + package._MainHeaderLength);
    }
}

TEST(PackageInspection, ChangedContentShowsInTheComputedDigests) {
    const std::vector<std::uint8_t> original = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(original);
    struct Case {
        const char* name;
        std::size_t offset;
        std::vector<std::uint32_t> differing;
        bool payloadDigestDiffers;
    };
    const Case cases[] = {
        {"header", map.mainStoreOffset + 1, {rpmtag::Sha1, rpmtag::Sha256, rpmtag::Md5}, false},
        {"payload", original.size() - 5, {rpmtag::Md5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = original;
        bytes[c.offset] ^= 0x01;
        PackageInspection package(WriteTemporary(std::string("inspect-") + c.name + ".rpm", bytes));
        package.ComputeDigests();
        std::vector<std::uint32_t> differing;
        for (const InspectedDigest& digest : package._Digests) {
            if (digest._Stored != digest._Computed) differing.push_back(digest._Tag);
        }
        EXPECT_EQ(differing, c.differing);
        EXPECT_EQ(package._PayloadDigest != package._PayloadDigestComputed, c.payloadDigestDiffers);
    }
}

TEST(PackageInspection, StopsAtTheDamagedPartAndKeepsWhatItRead) {
    const std::vector<std::uint8_t> original = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(original);

    std::vector<std::uint8_t> truncated(original.begin(), original.begin() + static_cast<long>(map.mainHeaderOffset + 8));
    PackageInspection cut(WriteTemporary("inspect-cut.rpm", truncated));
    EXPECT_EQ(cut._Problem, "Invalid format of data: RPM main header runs past the end of the file");
    EXPECT_TRUE(cut._HasSignatureHeader);
    EXPECT_FALSE(cut._HasMainHeader);
    EXPECT_EQ(cut._Signatures.size(), 2u);
    cut.ComputeDigests();  // nothing to compute without a main header
    EXPECT_EQ(cut.FindDigest(rpmtag::Md5)->_Computed, "");

    std::vector<std::uint8_t> outside = original;
    const std::size_t entry = map.EntryIndex(outside, rpmtag::Pgp);
    PutBigEndian32(outside, entry + 8, map.signatureDataSize - 10);
    PackageInspection beyond(WriteTemporary("inspect-outside.rpm", outside));
    // The index is refused as a whole, as the verification refuses it; its entries are still listed
    // and the main header is read.
    EXPECT_EQ(beyond._Problem, "Invalid format of data: RPM signature header entry 1002 lies outside the data");
    ASSERT_EQ(beyond._SignatureEntries.size(), map.signatureEntries);
    for (const InspectedEntry& e : beyond._SignatureEntries) EXPECT_EQ(e._Problem, "not read");
    EXPECT_TRUE(beyond._Signatures.empty());
    EXPECT_TRUE(beyond._HasMainHeader);
    EXPECT_EQ(beyond._Name, "fixture-hello");

    std::vector<std::uint8_t> garbage = original;
    const std::size_t signature = map.EntryData(garbage, rpmtag::Rsa);
    garbage[signature] = 0x01;  // not a packet header
    PackageInspection unreadable(WriteTemporary("inspect-garbage.rpm", garbage));
    ASSERT_EQ(unreadable._Signatures.size(), 2u);
    EXPECT_FALSE(unreadable._Signatures[0]._Packet);
    EXPECT_NE(unreadable._Signatures[0]._Problem, "");
    EXPECT_TRUE(unreadable._Signatures[1]._Packet);

    std::vector<std::uint8_t> notPackage = original;
    notPackage[0] = 0;
    EXPECT_EQ(PackageInspection(WriteTemporary("inspect-magic.rpm", notPackage))._Problem,
              "Invalid format of data: not an RPM file: the lead's magic is wrong");
}

TEST(PackageInspection, PathsThatAreNoPackageFileAreNotOpened) {
    const std::string fifo = TestFolder() + "inspect-fifo.rpm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {TestFolder() + "no-such.rpm", "missing"},
        {TestFolder(), "a folder, not a package file"},
        {fifo, "a FIFO, not a package file"},
        {"/dev/null", "not a regular file"},
    };
    for (const auto& [path, problem] : cases) {
        PackageInspection package(path);
        EXPECT_EQ(package._FileProblem, problem) << path;
        EXPECT_FALSE(package._HasLead);
        package.ComputeDigests();
    }
}

// Thousands of payload signatures over a payload of several chunks: each one gets the digest of
// header and payload, and the package is still read and hashed once for all of them.
TEST(PackageInspection, ManyPayloadSignaturesGetTheDigestOfTheWholePackage) {
    const std::vector<std::uint8_t> foreign = ReadBytes(FixturePath("signed-v3-other.rpm"));
    PackageInspection package(WriteTemporary(
        "inspect-many-signatures.rpm",
        WithForeignPayloadSignatures(ReadBytes(FixturePath("multichunk-v3.rpm")), foreign, 20000)));
    package.ComputeDigests();
    ASSERT_EQ(package._Problem, "");
    ASSERT_EQ(package._Signatures.size(), 20002u);
    const InspectedDigest* md5 = package.FindDigest(rpmtag::Md5);
    ASSERT_NE(md5, nullptr);
    EXPECT_EQ(md5->_Computed, md5->_Stored);
    std::string first;
    for (std::size_t i = 0; i < package._Signatures.size(); ++i) {
        if (package._Signatures[i]._Tag != rpmtag::Pgp) continue;
        const DigestBase* digest = package.SignedDataDigest(i);
        ASSERT_NE(digest, nullptr) << i;
        const std::unique_ptr<DigestBase> copy = digest->Copy();
        const std::string value = Base::DumpBufferToString(copy->GetValue(), copy->GetLength(), false);
        if (first.empty()) first = value;
        ASSERT_EQ(value, first) << i;
    }
    EXPECT_FALSE(first.empty());
}

}  // namespace
