#include "rpmutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "RpmTags.h"
#include "rpmutil_internal.h"

namespace {

struct Verdict {
    int status;
    std::string message;
};

Verdict Verify(const std::string& package, const std::string& key) {
    RPM_RESULT result = rpm_verify(package.c_str(), key.c_str());
    Verdict verdict{result.status, result.message ? result.message : "(null)"};
    std::free(result.message);
    return verdict;
}

std::string CouldNotVerify(const std::string& package, const std::string& key, const std::string& what) {
    return "Could not verify " + package + " with key " + key + " - " + what;
}

const std::string Gpg1Key = FixturePath("gpg1-key.asc");
const std::string Gpg2Key = FixturePath("gpg2-key.asc");
const std::string OtherKey = FixturePath("other-key.asc");

}  // namespace

TEST(RpmVerify, RealPackagesGetTheirVerdicts) {
    struct Case {
        const char* package;
        const std::string& key;
        int status;
        const char* suffix;  // after the package path; empty when the message is built below
    };
    const Case cases[] = {
        {"signed-v3.rpm", Gpg1Key, 0, " is signed."},
        {"signed-v4.rpm", Gpg2Key, 0, " is signed."},
        {"multichunk-v3.rpm", Gpg1Key, 0, " is signed."},
        {"signed-v3-other.rpm", OtherKey, 0, " is signed."},
        {"signed-header-only.rpm", Gpg2Key, 1, " is not signed."},
        {"unsigned.rpm", Gpg1Key, 1, " is not signed."},
        {"signed-v3.rpm", OtherKey, 2, " has invalid signature."},
        {"signed-v4.rpm", Gpg1Key, 2, " has invalid signature."},
        {"signed-v3-other.rpm", Gpg1Key, 2, " has invalid signature."},
    };
    for (const Case& c : cases) {
        const std::string package = FixturePath(c.package);
        const Verdict v = Verify(package, c.key);
        EXPECT_EQ(v.status, c.status) << c.package << " with " << c.key << ": " << v.message;
        EXPECT_EQ(v.message, package + c.suffix) << c.package;
    }
}

TEST(RpmVerify, DefaultRpmsignSignatureNamesAnUnsupportedHash) {
    const std::string package = FixturePath("signed-default.rpm");
    const Verdict v = Verify(package, Gpg2Key);
    EXPECT_EQ(v.status, 5);
    EXPECT_EQ(v.message, CouldNotVerify(package, Gpg2Key, "Invalid format of data: Hash algorithm is not supported"));
}

TEST(RpmVerify, TamperedPackagesAreCaught) {
    const std::vector<std::uint8_t> original = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(original);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> tamper;
        int status;
        std::string suffix;
    };
    const Case cases[] = {
        {"payload-byte", [](auto& b) { b.back() ^= 0x01; }, 3, " has invalid hash."},
        {"main-header-byte", [&](auto& b) { b[map.mainHeaderOffset + 20] ^= 0x01; }, 3, " has invalid hash."},
        {"sha1-uppercase",
         [&](auto& b) {
             for (std::size_t i = map.EntryData(b, rpmtag::Sha1); b[i] != 0; ++i) b[i] = static_cast<std::uint8_t>(std::toupper(b[i]));
         },
         3, " has invalid hash."},
        {"md5-byte", [&](auto& b) { b[map.EntryData(b, rpmtag::Md5)] ^= 0x80; }, 3, " has invalid hash."},
        {"header-signature-value",
         [&](auto& b) {
             std::uint32_t count = 0;
             const std::size_t at = map.EntryData(b, rpmtag::Rsa, &count);
             b[at + count - 1] ^= 0x01;
         },
         2, " has invalid signature."},
        {"payload-signature-value",
         [&](auto& b) {
             std::uint32_t count = 0;
             const std::size_t at = map.EntryData(b, rpmtag::Pgp, &count);
             b[at + count - 1] ^= 0x01;
         },
         2, " has invalid signature."},
        {"no-sha1-entry", [&](auto& b) { PutBigEndian32(b, map.EntryIndex(b, rpmtag::Sha1), 9999); }, 4, " has invalid structure."},
        {"no-md5-entry", [&](auto& b) { PutBigEndian32(b, map.EntryIndex(b, rpmtag::Md5), 9999); }, 4, " has invalid structure."},
        {"no-header-signature", [&](auto& b) { PutBigEndian32(b, map.EntryIndex(b, rpmtag::Rsa), 9999); }, 1, " is not signed."},
        {"lead-magic", [](auto& b) { b[0] = 0xEE; }, 5, " is not an RPM file."},
        {"lead-minor-version", [](auto& b) { b[5] = 1; }, 5, " is not an RPM file."},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = original;
        c.tamper(bytes);
        const std::string path = WriteTemporary(std::string("tampered-") + c.name + ".rpm", bytes);
        const Verdict v = Verify(path, Gpg1Key);
        EXPECT_EQ(v.status, c.status) << c.name << ": " << v.message;
        EXPECT_EQ(v.message, path + c.suffix) << c.name;
    }
}

TEST(RpmVerify, MalformedPackagesAreRefusedWithWhatRanShort) {
    const std::vector<std::uint8_t> original = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(original);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> tamper;
        const char* what;
    };
    const Case cases[] = {
        {"signature-type", [](auto& b) { b[79] = 1; }, "Illegal signature type"},
        {"first-tag", [](auto& b) { b[115] = 63; }, "RPM signature is expected to be the 1-st header"},
        {"huge-index-count", [](auto& b) { PutBigEndian32(b, 104, 0x0FFFFFFF); }, "RPM signature header runs past the end of the file"},
        {"huge-data-size", [](auto& b) { PutBigEndian32(b, 108, 0xFFFFFFF0); }, "RPM signature header runs past the end of the file"},
        {"truncated-lead", [](auto& b) { b.resize(90); }, "RPM lead runs past the end of the file"},
        {"truncated-signature-header", [&](auto& b) { b.resize(map.storeOffset + 3); },
         "RPM signature header runs past the end of the file"},
        {"truncated-main-header", [&](auto& b) { b.resize(map.mainHeaderOffset + 40); },
         "RPM main header runs past the end of the file"},
        {"huge-main-header", [&](auto& b) { PutBigEndian32(b, map.mainHeaderOffset + 12, 0xFFFFFFF0); },
         "RPM main header runs past the end of the file"},
        {"md5-outside-store", [&](auto& b) { PutBigEndian32(b, map.EntryIndex(b, rpmtag::Md5) + 8, map.signatureDataSize - 8); },
         "RPM MD5 entry lies outside the data"},
        {"md5-too-short", [&](auto& b) { PutBigEndian32(b, map.EntryIndex(b, rpmtag::Md5) + 12, 15); },
         "RPM MD5 entry is shorter than 16 bytes"},
        {"signature-outside-store", [&](auto& b) { PutBigEndian32(b, map.EntryIndex(b, rpmtag::Rsa) + 12, 0x7FFFFFFF); },
         "RPM header signature entry lies outside the data"},
        {"sha1-without-nul", [&](auto& b) { PutBigEndian32(b, map.EntryIndex(b, rpmtag::Sha1) + 8, map.signatureDataSize - 1); b[map.storeOffset + map.signatureDataSize - 1] = 'a'; },
         "RPM SHA1 header hash entry runs past the end of the data"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = original;
        c.tamper(bytes);
        const std::string path = WriteTemporary(std::string("malformed-") + c.name + ".rpm", bytes);
        const Verdict v = Verify(path, Gpg1Key);
        EXPECT_EQ(v.status, 5) << c.name;
        EXPECT_EQ(v.message, CouldNotVerify(path, Gpg1Key, std::string("Invalid format of data: ") + c.what)) << c.name;
    }
}

TEST(RpmVerify, FilesThatAreNoPackages) {
    const std::string missing = TestFolder() + "no-such-package.rpm";
    Verdict v = Verify(missing, Gpg1Key);
    EXPECT_EQ(v.status, 5);
    EXPECT_EQ(v.message, "File operation error: File not found: Cannot find file " + missing + ": No such file or directory");

    const std::string folder = TestFolder() + "a-folder.rpm";
    mkdir(folder.c_str(), 0755);
    v = Verify(folder, Gpg1Key);
    EXPECT_EQ(v.status, 5);
    EXPECT_EQ(v.message, folder + " is not an RPM file.");

    const std::string text = FixturePath("data.txt");
    v = Verify(text, Gpg1Key);
    EXPECT_EQ(v.status, 5);
    EXPECT_EQ(v.message, text + " is not an RPM file.");
}

TEST(RpmVerify, KeyFileProblemsReachTheMessage) {
    const std::string package = FixturePath("signed-v3.rpm");
    const std::string missingKey = TestFolder() + "no-such-key.asc";
    Verdict v = Verify(package, missingKey);
    EXPECT_EQ(v.status, 5);
    EXPECT_EQ(v.message, CouldNotVerify(package, missingKey,
                                        "File operation error: File not found: Cannot find file " + missingKey +
                                            ": No such file or directory"));

    const std::string textKey = FixturePath("data.txt");
    v = Verify(package, textKey);
    EXPECT_EQ(v.status, 5);
    EXPECT_EQ(v.message, CouldNotVerify(package, textKey, "Invalid format of data: PGP public key is not found"));

    // A key path that never ends is refused at once: a FIFO no one writes, a device.
    const std::string fifoKey = TestFolder() + "key-" + std::to_string(getpid()) + ".fifo";
    unlink(fifoKey.c_str());
    ASSERT_EQ(mkfifo(fifoKey.c_str(), 0600), 0);
    for (const std::string& endless : {fifoKey, std::string("/dev/zero")}) {
        v = Verify(package, endless);
        EXPECT_EQ(v.status, 5);
        EXPECT_EQ(v.message,
                  CouldNotVerify(package, endless, "File operation error: Cannot open file " + endless + ": Not a regular file"));
    }
    unlink(fifoKey.c_str());

    // An unsigned package never needs the key.
    v = Verify(FixturePath("unsigned.rpm"), missingKey);
    EXPECT_EQ(v.status, 1);
}

TEST(RpmVerify, KeyPathChangesBetweenCalls) {
    const std::string package = FixturePath("signed-v3.rpm");
    EXPECT_EQ(Verify(package, OtherKey).status, 2);
    EXPECT_EQ(Verify(package, Gpg1Key).status, 0);
    EXPECT_EQ(Verify(package, OtherKey).status, 2);
}

TEST(RpmVerifyResponse, CopiesTheWholeTextAndPassesTheStatus) {
    RPM_RESULT empty = response(RPM_STATUS_SIGNED, "");
    ASSERT_NE(empty.message, nullptr);
    EXPECT_EQ(empty.message[0], '\0');
    std::free(empty.message);

    const std::string withNul("ab\0cd", 5);
    RPM_RESULT inner = response(RPM_STATUS_INVALID_HASH, withNul);
    EXPECT_EQ(inner.status, RPM_STATUS_INVALID_HASH);
    EXPECT_EQ(std::string(inner.message, 6), std::string("ab\0cd\0", 6));
    std::free(inner.message);

    for (int status : {0, 1, 2, 3, 4, 5, 17, -3}) {
        RPM_RESULT r = response(static_cast<RPM_STATUS>(status), "x");
        EXPECT_EQ(r.status, status);
        std::free(r.message);
    }
}
