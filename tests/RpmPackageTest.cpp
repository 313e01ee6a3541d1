// How the package reader holds the main header: a verification keeps only its intro, its index and
// the entries the check uses, and reads the rest again as the digests are fed, refusing a header
// that changed meanwhile; an inspection holds it whole. Both refuse a header past rpm's bounds.

#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "HexDigest.h"
#include "PackageMap.h"
#include "RpmTags.h"
#include "TestFiles.h"
#include "crypto/Digest.h"
#include "support/Exceptions.h"
#include "support/FileHelper.h"
#include "rpm/RpmPackage.h"

namespace {

const std::string kModern = "modern-rsa2048.rpm";

// File offset of the data of the main-header entry with tag, or 0.
std::size_t MainEntryData(const std::vector<std::uint8_t>& bytes, std::uint32_t tag) {
    const PackageMap map(bytes);
    const std::uint32_t count = BigEndian32(bytes, map.mainHeaderOffset + 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = map.mainHeaderOffset + 16 + 16 * std::size_t{i};
        if (BigEndian32(bytes, entry) == tag) return map.mainStoreOffset + BigEndian32(bytes, entry + 8);
    }
    return 0;
}

void FlipByte(const std::string& path, std::size_t at) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(at));
    const int old = file.get();
    file.seekp(static_cast<std::streamoff>(at));
    file.put(static_cast<char>(old ^ 0x01));
}

std::string Sha256Of(const RpmPackage& package) {
    std::unique_ptr<DigestBase> digest = CreatePgpHashDigest(8);  // SHA-256
    DigestBase* const digests[] = {digest.get()};
    package.FeedMainHeader(digests);
    std::unique_ptr<DigestBase> copy = digest->Copy();
    return Base::DumpBufferToString(copy->GetValue(), copy->GetLength(), false);
}

}  // namespace

TEST(RpmPackage, VerificationHoldsTheCheckedEntriesAndDigestsTheWholeMainHeader) {
    const std::vector<std::uint8_t> bytes = ReadBytes(FixturePath(kModern));
    const PackageMap map(bytes);
    const std::string expected =
        HexDigest(EVP_sha256(), bytes.data() + map.mainHeaderOffset, map.payloadOffset - map.mainHeaderOffset);
    for (const RpmPackage::Reading reading : {RpmPackage::Reading::Verification, RpmPackage::Reading::Inspection}) {
        const bool verification = reading == RpmPackage::Reading::Verification;
        SCOPED_TRACE(verification ? "verification" : "inspection");
        FileHelper file(FixturePath(kModern));
        RpmPackage package(file, reading);
        package.Read();
        EXPECT_EQ(package.MainHeaderLength(), map.payloadOffset - map.mainHeaderOffset);
        EXPECT_EQ(package.PayloadOffset(), map.payloadOffset);
        const RpmHeaderEntry* digest = package.MainHeader().Find(rpmtag::PayloadDigest);
        ASSERT_NE(digest, nullptr);
        EXPECT_EQ(RpmHeaderIndex::FirstString(*digest, "digest"),
                  HexDigest(EVP_sha256(), bytes.data() + map.payloadOffset, bytes.size() - map.payloadOffset));
        // The package's name is no entry of the check: a verification leaves it in the file.
        const RpmHeaderEntry* name = package.MainHeader().Find(1000);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->_Data.empty(), verification);
        EXPECT_EQ(Sha256Of(package), expected);
    }
}

// The digests cover what the check took: a byte of it that changed in the file before the digests
// are fed is refused; a byte that the check did not take is digested as it now stands.
TEST(RpmPackage, MainHeaderThatChangedBeforeItIsDigestedIsRefused) {
    // Over 128 KiB, so that a read at its end moves the file's stream buffer off the main header
    // and the digests read the header from the file again, not from that buffer.
    const std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("multichunk-v3.rpm"));
    const PackageMap map(bytes);
    ASSERT_GT(bytes.size(), map.payloadOffset + 2 * FileHelper::GetBufferSize());
    struct Case {
        const char* name;
        std::size_t at;
        bool refused;
    };
    const Case cases[] = {
        {"intro", map.mainHeaderOffset + 12, true},
        {"index", map.mainHeaderOffset + 16 + 4, true},
        {"payload digest", MainEntryData(bytes, rpmtag::PayloadDigest), true},
        {"payload digest algorithm", MainEntryData(bytes, rpmtag::PayloadDigestAlgorithm) + 3, true},
        {"name", MainEntryData(bytes, 1000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.at, map.mainHeaderOffset);
        const std::string path = WriteTemporary("changed.rpm", bytes);
        FileHelper file(path);
        RpmPackage package(file, RpmPackage::Reading::Verification);
        package.Read();
        std::uint8_t last = 0;
        file.Read(&last, bytes.size() - 1, 1);
        FlipByte(path, c.at);
        std::vector<std::uint8_t> changed = bytes;
        changed[c.at] ^= 0x01;
        const std::string error = ErrorOf<DataFormatException>([&] {
            EXPECT_EQ(Sha256Of(package), HexDigest(EVP_sha256(), changed.data() + map.mainHeaderOffset,
                                                   map.payloadOffset - map.mainHeaderOffset));
        });
        EXPECT_EQ(error, c.refused ? "Invalid format of data: RPM main header changed while it was read" : "no exception");
    }
}

// Headers past rpm's bounds (65,535 entries, 256 MiB of data) are refused by both readings before
// anything of them is read, also where the file holds less than they claim.
TEST(RpmPackage, HeadersPastRpmsBoundsAreRefusedByBothReadings) {
    const std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(bytes);
    const std::string format = "Invalid format of data: ";
    struct Case {
        const char* name;
        std::size_t field;
        std::uint32_t value;
        std::string verification;
        std::string inspection;
    };
    const Case cases[] = {
        {"main-65536-entries", map.mainHeaderOffset + 8, 0x10000, format + "RPM main header is too large",
         format + "RPM main header is too large"},
        {"main-256-MiB-and-1", map.mainHeaderOffset + 12, 0x10000000, format + "RPM main header is too large",
         format + "RPM main header is too large"},
        {"main-65535-entries", map.mainHeaderOffset + 8, 0xFFFF, format + "RPM main header runs past the end of the file",
         format + "RPM main header runs past the end of the file"},
        {"main-more-than-4-GiB", map.mainHeaderOffset + 8, BigEndian32(bytes, map.mainHeaderOffset + 8) + (1u << 28),
         format + "RPM main header is too large", format + "RPM main header is too large"},
        // The verification bounds the signature header much tighter; the inspection shows one of
        // up to rpm's bounds for any header.
        {"signature-65536-entries", 104, 0x10000, format + "RPM signature header is too large",
         format + "RPM signature header is too large"},
        {"signature-33-entries", 104, 33, format + "RPM signature header is too large",
         format + "RPM main header runs past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> changed = bytes;
        PutBigEndian32(changed, c.field, c.value);
        const std::string path = WriteTemporary("bounds.rpm", changed);
        for (const RpmPackage::Reading reading : {RpmPackage::Reading::Verification, RpmPackage::Reading::Inspection}) {
            FileHelper file(path);
            RpmPackage package(file, reading);
            EXPECT_EQ(ErrorOf<DataFormatException>([&] { package.Read(); }),
                      reading == RpmPackage::Reading::Verification ? c.verification : c.inspection);
        }
    }
}
