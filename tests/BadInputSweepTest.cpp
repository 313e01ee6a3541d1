// Bad input swept through rpm_verify in one process: truncated packages, truncated key files and
// seeded byte mutations of the parts of a package that the verification reads first. Every one must
// get an answer with a message; the sanitizer build adds that none reads out of bounds or leaks.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PackageMap.h"
#include "TestFiles.h"
#include "RpmTags.h"
#include "entry/rpmutil.h"

namespace {

constexpr std::size_t LeadSize = 96;

// Collects the answers that break the rules, with what led to them; reports the first few.
class Answers {
public:
    // Verifies and checks the answer: a status from 0 to 5 (from 1 when verifying is impossible)
    // and a non-empty message. Returns the status.
    int Check(const std::string& package, const std::string& key, bool mayVerify, const std::string& what) {
        const RPM_RESULT result = rpm_verify(package.c_str(), key.c_str());
        ++_Count;
        const int lowest = mayVerify ? RPM_STATUS_SIGNED : RPM_STATUS_NOT_SIGNED;
        if (result.status < lowest || result.status > RPM_STATUS_ERROR || result.message == nullptr ||
            result.message[0] == '\0') {
            std::ostringstream line;
            line << what << ": status " << result.status << ", message ["
                 << (result.message != nullptr ? result.message : "(null)") << "]";
            _Wrong.push_back(line.str());
        }
        std::free(result.message);
        return result.status;
    }

    void Expect() const {
        std::string first;
        for (std::size_t i = 0; i < std::min<std::size_t>(_Wrong.size(), 10); ++i) {
            first += "\n  " + _Wrong[i];
        }
        EXPECT_TRUE(_Wrong.empty()) << _Wrong.size() << " of " << _Count << " answers broke the rules:" << first;
        EXPECT_GT(_Count, 0u);
    }

private:
    std::size_t _Count = 0;
    std::vector<std::string> _Wrong;
};

std::vector<std::uint8_t> Prefix(const std::vector<std::uint8_t>& bytes, std::size_t length) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)};
}

}  // namespace

TEST(BadInputSweep, EveryPrefixOfASignedPackageUpToItsMainHeaderEnd) {
    const std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(bytes);
    ASSERT_LT(map.payloadOffset, bytes.size());
    Answers answers;
    // Up to and including the whole main header: even then the payload is missing.
    std::string path;
    for (std::size_t length = 0; length <= map.payloadOffset; ++length) {
        path = WriteTemporary("sweep-prefix.rpm", Prefix(bytes, length));
        answers.Check(path, FixturePath("gpg1-key.asc"), false, "cut to " + std::to_string(length));
    }
    std::remove(path.c_str());
    answers.Expect();
}

TEST(BadInputSweep, EveryPrefixOfARawAndOfAnArmoredKeyFile) {
    const std::string package = FixturePath("signed-v3.rpm");
    for (const char* key : {"gpg1-key.pub", "gpg1-key.asc"}) {
        const std::vector<std::uint8_t> bytes = ReadBytes(FixturePath(key));
        Answers answers;
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            const std::string path = WriteTemporary("sweep-prefix.key", Prefix(bytes, length));
            answers.Check(package, path, false, std::string(key) + " cut to " + std::to_string(length));
        }
        // The whole file, for contrast.
        const std::string whole = WriteTemporary("sweep-prefix.key", bytes);
        EXPECT_EQ(answers.Check(package, whole, true, key), RPM_STATUS_SIGNED) << key;
        std::remove(whole.c_str());
        SCOPED_TRACE(key);
        answers.Expect();
    }
}

// Byte mutations, the same on every run, of the lead, the signature header's intro and index, its
// store, and the two signature packets in particular, each checked against the package's own key.
TEST(BadInputSweep, SeededMutationsOfLeadSignatureHeaderAndPackets) {
    constexpr int MutantsPerPackage = 1500;
    // mt19937 and plain remainders give the same mutants on every platform.
    std::mt19937 random(20240611);
    struct Signed {
        const char* package;
        const char* key;
    };
    for (const Signed& s : {Signed{"signed-v3.rpm", "gpg1-key.asc"}, Signed{"signed-v4.rpm", "gpg2-key.asc"}}) {
        const std::vector<std::uint8_t> original = ReadBytes(FixturePath(s.package));
        const PackageMap map(original);
        std::uint32_t headerPacketSize = 0;
        std::uint32_t payloadPacketSize = 0;
        const std::size_t headerPacket = map.EntryData(original, rpmtag::Rsa, &headerPacketSize);
        const std::size_t payloadPacket = map.EntryData(original, rpmtag::Pgp, &payloadPacketSize);
        ASSERT_NE(headerPacket, 0u) << s.package;
        ASSERT_NE(payloadPacket, 0u) << s.package;
        // The reserved space is never read: mutating it would only dilute the sweep.
        std::uint32_t reservedSize = 0;
        const std::size_t reserved = map.EntryData(original, rpmtag::ReservedSpace, &reservedSize);
        struct Region {
            std::size_t start;
            std::size_t size;
        };
        const Region regions[] = {
            {0, LeadSize},
            {LeadSize, map.storeOffset - LeadSize},
            {map.storeOffset, map.signatureDataSize},
            {headerPacket, headerPacketSize},
            {payloadPacket, payloadPacketSize},
        };
        const std::uint32_t fileSize = static_cast<std::uint32_t>(original.size());
        const std::uint32_t interestingWords[] = {0, 1, 7, 8, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000,
                                                  0xFFFFFFFF, fileSize, fileSize + 1, fileSize - 1};
        const std::uint8_t interestingBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x88, 0x89, 0x8A, 0x8B, 0xC2};

        Answers answers;
        const std::string path = TestFolder() + "sweep-mutant.rpm";
        for (int n = 0; n < MutantsPerPackage; ++n) {
            std::vector<std::uint8_t> bytes = original;
            const Region& region = regions[random() % std::size(regions)];
            std::ostringstream what;
            what << s.package << " mutant " << n << ":";
            const int changes = 1 + static_cast<int>(random() % 3);
            for (int c = 0; c < changes; ++c) {
                std::size_t at = region.start + random() % region.size;
                while (at >= reserved && at < reserved + reservedSize) {
                    at = region.start + random() % region.size;
                }
                switch (random() % 4) {
                case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
                case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
                case 2: bytes[at] = interestingBytes[random() % std::size(interestingBytes)]; break;
                default:
                    // A whole big-endian word, aligned as the header's fields are.
                    at = std::min(at & ~std::size_t{3}, bytes.size() - 4);
                    PutBigEndian32(bytes, at, interestingWords[random() % std::size(interestingWords)]);
                }
                what << " @" << at;
            }
            WriteTemporary("sweep-mutant.rpm", bytes);
            // A mutation may miss every byte that is checked, so verifying stays possible.
            answers.Check(path, FixturePath(s.key), true, what.str());
        }
        std::remove(path.c_str());
        SCOPED_TRACE(s.package);
        answers.Expect();
    }
}
