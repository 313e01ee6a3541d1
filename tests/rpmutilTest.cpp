#include "entry/rpmutil.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PackageMap.h"
#include "TestFiles.h"
#include "Verdicts.h"
#include "Reframing.h"
#include "RpmTags.h"
#include "entry/rpmutil_internal.h"
#include "openpgp/KeyFileReading.h"

namespace {

std::string CouldNotVerify(const std::string& package, const std::string& key, const std::string& what) {
    return "Could not verify " + package + " with key " + key + " - " + what;
}

const std::string Gpg1Key = FixturePath("gpg1-key.asc");
const std::string Gpg2Key = FixturePath("gpg2-key.asc");
const std::string OtherKey = FixturePath("other-key.asc");

}  // namespace

TEST(rpmutil, RealPackagesGetTheirVerdicts) {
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

TEST(rpmutil, DefaultRpmsignSignatureNamesAnUnsupportedHash) {
    const std::string package = FixturePath("signed-default.rpm");
    const Verdict v = Verify(package, Gpg2Key);
    EXPECT_EQ(v.status, 5);
    EXPECT_EQ(v.message, CouldNotVerify(package, Gpg2Key, "Invalid format of data: Hash algorithm is not supported"));
}

TEST(rpmutil, FilesThatAreNoPackages) {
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

    // A package path that never ends is refused at once, as a key path is: a FIFO no one writes,
    // a device; under both policies.
    const std::string fifo = TestFolder() + "package-" + std::to_string(getpid()) + ".fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& endless : {fifo, std::string("/dev/zero")}) {
        for (RPM_POLICY policy : {RPM_POLICY_LEGACY, RPM_POLICY_MODERN}) {
            const Verdict result = Verify(endless, Gpg1Key, policy);
            const std::string& message = result.message;
            EXPECT_EQ(result.status, 5) << endless << " " << policy;
            EXPECT_EQ(message, "File operation error: Cannot open file " + endless + ": Not a regular file") << policy;
        }
    }
    unlink(fifo.c_str());
}

// A package file over 4 GiB is read on every target. The check stops at the short MD5 entry, before
// any payload is read, so the file can be a sparse one.
TEST(rpmutil, PackagesOverFourGibibytesAreRead) {
    std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("signed-v3.rpm"));
    PutBigEndian32(bytes, PackageMap(bytes).EntryIndex(bytes, rpmtag::Md5) + 12, 15);
    const std::string path = WriteTemporary("over-4-gib.rpm", bytes);
    if (truncate(path.c_str(), (std::int64_t{1} << 32) + 4096) != 0) {
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    }
    const std::string structure = CouldNotVerify(path, Gpg1Key, "Invalid format of data: ");
    for (RPM_POLICY policy : {RPM_POLICY_LEGACY, RPM_POLICY_MODERN}) {
        const Verdict result = Verify(path, Gpg1Key, policy);
        const std::string& message = result.message;
        EXPECT_EQ(result.status, 5) << policy;
        EXPECT_EQ(message.rfind(structure, 0), 0u) << policy << ": " << message;
        if (policy == RPM_POLICY_LEGACY) {
            EXPECT_EQ(message, structure + "RPM MD5 entry is shorter than 16 bytes");
        }
    }
    unlink(path.c_str());
}

TEST(rpmutil, KeyFileProblemsReachTheMessage) {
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

TEST(rpmutil, KeyPathChangesBetweenCalls) {
    const std::string package = FixturePath("signed-v3.rpm");
    EXPECT_EQ(Verify(package, OtherKey).status, 2);
    EXPECT_EQ(Verify(package, Gpg1Key).status, 0);
    EXPECT_EQ(Verify(package, OtherKey).status, 2);
}

namespace {

// The MD5 entry rewritten over the main header and the payload, as a forger would.
void RecomputeMd5(std::vector<std::uint8_t>& bytes) {
    const PackageMap map(bytes);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data() + map.mainHeaderOffset, bytes.size() - map.mainHeaderOffset,
                   bytes.data() + map.EntryData(bytes, 1004), &length, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 failed");
    }
}

// The payload removed, the header signature's packet copied into the payload signature entry and
// the MD5 recomputed: without a payload, both signatures sign the same bytes.
std::vector<std::uint8_t> PayloadStripped(std::vector<std::uint8_t> bytes) {
    const PackageMap map(bytes);
    bytes.resize(map.payloadOffset);
    std::uint32_t headerCount = 0;
    std::uint32_t payloadCount = 0;
    const std::size_t header = map.EntryData(bytes, 268, &headerCount);
    const std::size_t payload = map.EntryData(bytes, 1002, &payloadCount);
    if (header != 0 && payload != 0) {
        if (headerCount != payloadCount) throw std::runtime_error("signature packets of different lengths");
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(header), headerCount,
                    bytes.begin() + static_cast<std::ptrdiff_t>(payload));
    }
    RecomputeMd5(bytes);
    return bytes;
}

// The last n payload bytes cut off and put in front of the version 3 payload signature's hashed
// material, whose length octet grows to 5 + n; the MD5 recomputed. The signed byte sequence stays
// the same. The longer packet goes to the end of the signature header's data store.
std::vector<std::uint8_t> TailHiddenInSignature(const std::vector<std::uint8_t>& original, std::size_t n) {
    const PackageMap map(original);
    std::uint32_t count = 0;
    const auto at = static_cast<std::ptrdiff_t>(map.EntryData(original, 1002, &count));
    // Tag octet, two length octets, version 3, hashed length 5.
    std::vector<std::uint8_t> packet(original.begin() + at, original.begin() + at + count);
    if (packet.at(0) != 0x89 || packet.at(3) != 3 || packet.at(4) != 5) throw std::runtime_error("not a v3 packet");
    packet.insert(packet.begin() + 5, original.end() - static_cast<std::ptrdiff_t>(n), original.end());
    packet[4] = static_cast<std::uint8_t>(5 + n);
    const std::size_t bodyLength = packet.size() - 3;
    packet[1] = static_cast<std::uint8_t>(bodyLength >> 8);
    packet[2] = static_cast<std::uint8_t>(bodyLength);

    std::vector<std::uint8_t> forged(original.begin(),
                                     original.begin() + static_cast<std::ptrdiff_t>(map.storeOffset + map.signatureDataSize));
    const std::size_t entry = map.EntryIndex(original, 1002);
    PutBigEndian32(forged, entry + 8, map.signatureDataSize);
    PutBigEndian32(forged, entry + 12, static_cast<std::uint32_t>(packet.size()));
    PutBigEndian32(forged, 108, map.signatureDataSize + static_cast<std::uint32_t>(packet.size()));
    forged.insert(forged.end(), packet.begin(), packet.end());
    forged.resize((forged.size() + 7) / 8 * 8, 0);
    forged.insert(forged.end(), original.begin() + static_cast<std::ptrdiff_t>(map.mainHeaderOffset),
                  original.end() - static_cast<std::ptrdiff_t>(n));
    RecomputeMd5(forged);
    return forged;
}

// The hash octet of the version 3 signature packet in the entry of the tag set to algorithm.
void RelabelHash(std::vector<std::uint8_t>& bytes, std::uint32_t tag, std::uint8_t algorithm) {
    const std::size_t at = PackageMap(bytes).EntryData(bytes, tag);
    // Tag octet, two length octets, version 3, hashed length 5, hashed material, key ID, public key algorithm.
    if (at == 0 || bytes.at(at) != 0x89 || bytes.at(at + 3) != 3) throw std::runtime_error("not a v3 packet");
    bytes.at(at + 19) = algorithm;
}

}  // namespace

TEST(rpmutil, ForgedPackagesNeverVerify) {
    const std::string hiddenTail = "Invalid format of data: Length of the hashed material of a version 3 signature is not 5";
    // The modern policy reads the signature header as rpm does: the longer packet moved to the end
    // of the store runs into the MD5 entry's data.
    const std::string overlap = "Invalid format of data: RPM signature header entry 1004 overlaps the data of another entry";
    const std::string unsupportedHash = "Invalid format of data: Hash algorithm is not supported";
    // The modern policy says that it does not take the algorithm, and what it would take.
    const auto unsupportedSignatureHash = [](const char* name) {
        return "Refused by the policy: Signature hash algorithm " + std::string(name) +
               " is not taken by the modern policy, which takes SHA1, SHA256, SHA384, SHA512, SHA224, SHA3-256, SHA3-512";
    };
    const std::string rsa2048Key = FixturePath("rsa2048-sha512-key.asc");
    const std::string ed25519Key = FixturePath("ed25519-key.asc");
    using Bytes = std::vector<std::uint8_t>;
    const auto reframed = [](std::uint32_t headerTag, std::uint32_t payloadTag, Reframe how) {
        return [=](const Bytes& b) { return Reframed(b, headerTag, payloadTag, how); };
    };
    const auto relabelled = [](std::vector<std::uint32_t> tags, std::uint8_t algorithm) {
        return [=](const Bytes& b) {
            Bytes out = b;
            for (std::uint32_t tag : tags) RelabelHash(out, tag, algorithm);
            return out;
        };
    };
    constexpr Reframe header = Reframe::HeaderIntoPayloadTag;
    constexpr Reframe payload = Reframe::PayloadAppended;
    struct Case {
        const char* name;
        const char* package;
        const std::string& key;
        std::function<Bytes(const Bytes&)> forge;
        Answer legacy;
        Answer modern;
    };
    const Case cases[] = {
        {"v3-payload-stripped", "signed-v3.rpm", Gpg1Key, PayloadStripped, {4}, {3}},
        {"v4-payload-stripped", "signed-v4.rpm", Gpg2Key, PayloadStripped, {4}, {3}},
        {"multichunk-payload-stripped", "multichunk-v3.rpm", Gpg1Key, PayloadStripped, {4}, {3}},
        {"unsigned-payload-stripped", "unsigned.rpm", Gpg1Key, PayloadStripped, {4}, {3}},
        // Without the MD5 recomputed, the cut payload shows in the digest first.
        {"payload-removed-md5-kept", "signed-v3.rpm", Gpg1Key,
         [](const auto& b) { return Bytes(b.begin(), b.begin() + PackageMap(b).payloadOffset); }, {3}, {3}},
        {"v3-tail-1-hidden", "signed-v3.rpm", Gpg1Key, [](const auto& b) { return TailHiddenInSignature(b, 1); },
         {5, hiddenTail}, {5, overlap}},
        // The whole payload hidden: the empty payload answers before any signature is read.
        {"v3-whole-payload-hidden", "signed-v3.rpm", Gpg1Key,
         [](const auto& b) { return TailHiddenInSignature(b, b.size() - PackageMap(b).payloadOffset); }, {4}, {5, overlap}},
        {"v3-tail-200-hidden", "multichunk-v3.rpm", Gpg1Key,
         [](const auto& b) { return TailHiddenInSignature(b, 200); }, {5, hiddenTail}, {5, overlap}},
        {"v3-tail-250-hidden", "multichunk-v3.rpm", Gpg1Key,
         [](const auto& b) { return TailHiddenInSignature(b, 250); }, {5, hiddenTail}, {5, overlap}},
        // A version 4 signature re-wrapped as version 3 of type 0xFF, the trailer octets moved into
        // the payload: the digest input is the one that was signed, but no package signature is of
        // another type than 0x00. Where the signed main header carries a payload digest, that
        // digest already tells.
        {"reframed-header-signature", "signed-v4.rpm", Gpg2Key, reframed(268, 1002, header), {2}, {3}},
        {"reframed-payload-signature", "signed-v4.rpm", Gpg2Key, reframed(268, 1002, payload), {2}, {3}},
        // The version 3 frame reads the moved octets as its creation time, long before the key: the
        // modern policy ignores a signature that is not alive, and without a payload digest
        // nothing else covers the payload.
        {"reframed-rsa-header-no-payload-digest", "modern-no-payload-digest.rpm", rsa2048Key, reframed(268, 1002, header),
         {5, unsupportedHash}, {1}},
        {"reframed-rsa-payload-signature", "modern-rpmv3-sha256.rpm", rsa2048Key, reframed(268, 1002, payload),
         {5, unsupportedHash}, {3}},
        {"reframed-eddsa-header-signature", "modern-ed25519.rpm", ed25519Key, reframed(267, 1005, header), {1}, {3}},
        {"reframed-eddsa-payload-signature", "modern-ed25519-rpmv3.rpm", ed25519Key, reframed(267, 1005, payload), {1},
         {3}},
        // The hash octet of a version 3 signature is not signed. The legacy policy computes SHA-1
        // whatever it says, so a signature that names another hash is never genuine; the modern
        // policy computes what it names, which no longer matches what was signed, and refuses the
        // hashes it does not take.
        {"v3-hash-relabelled-md5", "signed-v3.rpm", Gpg1Key, relabelled({268, 1002}, 1), {2},
         {5, unsupportedSignatureHash("MD5")}},
        {"v3-hash-relabelled-ripemd160", "signed-v3.rpm", Gpg1Key, relabelled({268, 1002}, 3), {2},
         {5, unsupportedSignatureHash("RIPEMD160")}},
        {"v3-payload-hash-relabelled-0", "signed-v3.rpm", Gpg1Key, relabelled({1002}, 0), {2},
         {5, unsupportedSignatureHash("0")}},
        {"v3-header-hash-relabelled-md5", "signed-v3.rpm", Gpg1Key, relabelled({268}, 1), {2},
         {5, unsupportedSignatureHash("MD5")}},
        {"v3-hash-relabelled-sha512", "modern-v3sig-sha256.rpm", rsa2048Key, relabelled({268, 1002}, 10),
         {5, unsupportedHash}, {2}},
        {"v3-hash-relabelled-sha1", "modern-v3sig-sha256.rpm", rsa2048Key, relabelled({268, 1002}, 2),
         {5, unsupportedHash}, {2}},
        {"v3-hash-relabelled-sha224", "signed-v3.rpm", Gpg1Key, relabelled({268, 1002}, 11), {5, unsupportedHash}, {2}},
    };
    for (const Case& c : cases) {
        const Bytes forged = c.forge(ReadBytes(FixturePath(c.package)));
        const std::string path = WriteTemporary(std::string("forged-") + c.name + ".rpm", forged);
        for (const auto& [policy, answer] : {std::pair{RPM_POLICY_LEGACY, c.legacy}, std::pair{RPM_POLICY_MODERN, c.modern}}) {
            const Verdict v = Verify(path, c.key, policy);
            EXPECT_EQ(v.status, answer.status) << c.name << ", policy " << policy << ": " << v.message;
            EXPECT_EQ(v.message, MessageOf(answer, path, c.key)) << c.name << ", policy " << policy;
        }
    }
}


// Every entry is examined; one that verifies is enough, and as many as the header can hold that do
// not change nothing.
TEST(rpmutil, ManyForeignPayloadSignatures) {
    const std::vector<std::uint8_t> foreign = ReadBytes(FixturePath("signed-v3-other.rpm"));
    const std::vector<std::uint8_t> signedV3 = ReadBytes(FixturePath("signed-v3.rpm"));
    const std::uint32_t room = 32 - PackageMap(signedV3).signatureEntries;
    const std::string many =
        WriteTemporary("many-signatures.rpm", WithForeignPayloadSignatures(signedV3, foreign, room, false));
    Verdict v = Verify(many, Gpg1Key);
    EXPECT_EQ(v.status, 0) << v.message;
    EXPECT_EQ(v.message, many + " is signed.");

    // The package's own payload signature swapped for a foreign one too: none verifies.
    std::vector<std::uint8_t> package = signedV3;
    const PackageMap map(package);
    std::uint32_t length = 0;
    const std::size_t own = map.EntryData(package, 1002, &length);
    const std::size_t other = PackageMap(foreign).EntryData(foreign, 1002);
    std::copy_n(foreign.begin() + static_cast<std::ptrdiff_t>(other), length,
                package.begin() + static_cast<std::ptrdiff_t>(own));
    const std::string none =
        WriteTemporary("many-foreign-signatures.rpm", WithForeignPayloadSignatures(package, foreign, room, false));
    v = Verify(none, Gpg1Key);
    EXPECT_EQ(v.status, 2) << v.message;
    EXPECT_EQ(v.message, none + " has invalid signature.");
}

// The signature header is signed by nothing, so it is bounded as rpm bounds it, under both
// policies: at most 32 entries and 64 MiB of data, and no two entries sharing data (each would
// cost a signature check, or a walk over the same strings, for the same bytes).
TEST(rpmutil, SignatureHeaderIsBoundedAndItsEntriesDoNotShareData) {
    const std::vector<std::uint8_t> signedV3 = ReadBytes(FixturePath("signed-v3.rpm"));
    const std::vector<std::uint8_t> foreign = ReadBytes(FixturePath("signed-v3-other.rpm"));
    const std::uint32_t own = PackageMap(signedV3).signatureEntries;
    // A header of exactly dataSize bytes of store: the package's own store, then zeros.
    const auto withStoreOf = [&](std::uint32_t dataSize) {
        const PackageMap map(signedV3);
        std::vector<std::uint8_t> out(signedV3.begin(), signedV3.begin() + static_cast<std::ptrdiff_t>(map.storeOffset));
        PutBigEndian32(out, 108, dataSize);
        out.insert(out.end(), signedV3.begin() + static_cast<std::ptrdiff_t>(map.storeOffset),
                   signedV3.begin() + static_cast<std::ptrdiff_t>(map.storeOffset + map.signatureDataSize));
        out.resize(map.storeOffset + dataSize, 0);
        out.resize((out.size() + 7) / 8 * 8, 0);
        out.insert(out.end(), signedV3.begin() + static_cast<std::ptrdiff_t>(map.mainHeaderOffset), signedV3.end());
        return out;
    };
    const std::string tooLarge = "Invalid format of data: RPM signature header is too large";
    const std::string shared = "Invalid format of data: RPM signature header entry 1002 overlaps the data of another entry";
    const std::string second = "Invalid format of data: RPM signature header holds more than one entry of tag 1002";
    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>()> make;
        int status;
        std::string error;
        std::string modernError = "";  // when the modern policy refuses what the legacy one reads
    };
    const Case cases[] = {
        {"32-entries", [&] { return WithForeignPayloadSignatures(signedV3, foreign, 32 - own, false); }, 0, "", second},
        {"33-entries", [&] { return WithForeignPayloadSignatures(signedV3, foreign, 33 - own, false); }, 5, tooLarge},
        {"65536-entries", [&] { return WithForeignPayloadSignatures(signedV3, foreign, 0x10000 - own); }, 5, tooLarge},
        {"64-MiB-store", [&] { return withStoreOf(64 * 1024 * 1024); }, 0, ""},
        {"64-MiB-and-1-store", [&] { return withStoreOf(64 * 1024 * 1024 + 1); }, 5, tooLarge},
        {"two-entries-one-packet", [&] { return WithForeignPayloadSignatures(signedV3, foreign, 2); }, 5, shared},
        // A payload signature entry larger than any signature packet is refused unread; under the
        // modern policy it runs over the region trailer first.
        {"payload-signature-of-256-KiB-and-1",
         [&] {
             std::vector<std::uint8_t> package = withStoreOf(512 * 1024);
             PutBigEndian32(package, PackageMap(package).EntryIndex(package, 1002) + 12, 256 * 1024 + 1);
             return package;
         },
         5, "Invalid format of data: RPM signature header entry 1002 is too large for a signature packet",
         "Invalid format of data: RPM signature header entry 1002 overlaps the region trailer"},
    };
    for (const Case& c : cases) {
        const std::string path = WriteTemporary(std::string("bounded-") + c.name + ".rpm", c.make());
        for (RPM_POLICY policy : {RPM_POLICY_LEGACY, RPM_POLICY_MODERN}) {
            const Verdict result = Verify(path, Gpg1Key, policy);
            const std::string& message = result.message;
            const bool refused = policy == RPM_POLICY_MODERN && !c.modernError.empty();
            const int status = refused ? 5 : c.status;  // the modern refusals are all of the format family
            EXPECT_EQ(result.status, status) << c.name << ", policy " << policy << ": " << message;
            EXPECT_EQ(message, status == 0 ? path + " is signed."
                                           : CouldNotVerify(path, Gpg1Key, refused ? c.modernError : c.error))
                << c.name << ", policy " << policy;
        }
    }
}

// Under the modern policy a signature header holds one entry of each signature tag at most, as
// rpm reads only one: a second payload signature is refused before any digest is computed, good or
// not, while the legacy policy examines every one.
TEST(rpmutil, SecondPayloadSignatureOfOneTagUnderEachPolicy) {
    const std::vector<std::uint8_t> foreign = ReadBytes(FixturePath("signed-v3-other.rpm"));
    std::vector<std::uint8_t> package = ReadBytes(FixturePath("multichunk-v3.rpm"));
    const std::string second = WriteTemporary("second-payload-signature.rpm", WithForeignPayloadSignatures(package, foreign, 1));
    const PackageMap map(package);
    std::uint32_t length = 0;
    const std::size_t own = map.EntryData(package, 1002, &length);
    package.at(own + length - 1) ^= 0x01;
    const std::string broken =
        WriteTemporary("second-payload-signature-broken.rpm", WithForeignPayloadSignatures(package, foreign, 1));
    const Answer refused = {5, "Invalid format of data: RPM signature header holds more than one entry of tag 1002"};
    struct Case {
        std::string path;
        Answer legacy;
        Answer modern;
    };
    const Case cases[] = {{second, {0}, refused}, {broken, {2}, refused}};
    for (const Case& c : cases) {
        for (const auto& [policy, answer] : {std::pair{RPM_POLICY_LEGACY, c.legacy}, std::pair{RPM_POLICY_MODERN, c.modern}}) {
            const Verdict result = Verify(c.path, Gpg1Key, policy);
            const std::string& message = result.message;
            EXPECT_EQ(result.status, answer.status) << c.path << ", policy " << policy << ": " << message;
            EXPECT_EQ(message, MessageOf(answer, c.path, Gpg1Key)) << c.path << ", policy " << policy;
        }
    }
}

TEST(rpmutilResponse, CopiesTheWholeTextAndPassesTheStatus) {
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

// The key file cap: the keyring's reading takes a key file up to 16 MiB and refuses a larger one
// before reading it; the store's reading still takes what it always took. Each key is a real one,
// followed by blank lines that both armor readings pass over.
TEST(rpmutil, EachPolicyCapsTheKeyFileAsItsReadingSays) {
    const std::uint64_t cap = KeyFileReading::Modern()._MaximumFileSize;
    struct Case {
        const char* package;
        const char* key;
        RPM_POLICY policy;
    };
    const Case cases[] = {
        {"signed-v3.rpm", "gpg1-key.asc", RPM_POLICY_LEGACY},
        {"modern-rsa2048.rpm", "rsa2048-sha512-key.asc", RPM_POLICY_MODERN},
    };
    for (const Case& c : cases) {
        const std::string package = FixturePath(c.package);
        const std::string padded = TestFolder() + "padded-" + c.key;
        for (const std::uint64_t size : {cap, cap + 1}) {
            const std::vector<std::uint8_t> bytes = ReadBytes(FixturePath(c.key));
            std::string key(bytes.begin(), bytes.end());
            key.resize(static_cast<std::size_t>(size), '\n');
            std::ofstream(padded, std::ios::binary) << key;
            RPM_RESULT result = rpm_verify_policy(package.c_str(), padded.c_str(), c.policy);
            const Verdict v{result.status, result.message ? result.message : "(null)"};
            std::free(result.message);
            const bool refused = c.policy == RPM_POLICY_MODERN && size > cap;
            EXPECT_EQ(v.status, refused ? 5 : 0) << c.key << " " << size;
            EXPECT_EQ(v.message, refused ? CouldNotVerify(package, padded,
                                                          "Invalid format of data: PGP public key file is too large")
                                         : package + " is signed.")
                << c.key << " " << size;
        }
        std::remove(padded.c_str());
    }
}

// rpm_verify called from several threads at once, and from a thread that is cancelled.

// Each thread walks the same table of packages and keys from a different start, so that at any
// moment the threads verify with different keys; every answer must be the one a lone call gives.
TEST(rpmutilThreads, ConcurrentCallsGiveTheSequentialVerdicts) {
    const std::string gpg1 = FixturePath("gpg1-key.asc");
    const std::string gpg2 = FixturePath("gpg2-key.asc");
    const std::string other = FixturePath("other-key.pub");
    const std::string missing = TestFolder() + "no-such-key.asc";
    const std::vector<std::pair<std::string, std::string>> calls = {
        {FixturePath("signed-v3.rpm"), gpg1},       {FixturePath("signed-v3.rpm"), other},
        {FixturePath("signed-v3-other.rpm"), other}, {FixturePath("signed-v3-other.rpm"), gpg1},
        {FixturePath("signed-v4.rpm"), gpg2},       {FixturePath("signed-v4.rpm"), gpg1},
        {FixturePath("multichunk-v3.rpm"), gpg1},   {FixturePath("multichunk-v3.rpm"), gpg2},
        {FixturePath("unsigned.rpm"), gpg1},        {FixturePath("signed-v3.rpm"), missing},
        {FixturePath("data.txt"), gpg1},            {FixturePath("signed-v3.rpm"), FixturePath("data.txt")},
    };
    std::vector<Verdict> expected;
    for (const auto& [package, key] : calls) expected.push_back(Verify(package, key));
    // The table holds every kind of answer, so that a call that met another thread's key shows.
    ASSERT_EQ(expected[0].status, 0);
    ASSERT_EQ(expected[1].status, 2);
    ASSERT_EQ(expected[2].status, 0);
    ASSERT_EQ(expected[3].status, 2);

    constexpr std::size_t threadCount = 8;
    constexpr std::size_t rounds = 6;
    std::vector<std::vector<std::string>> mismatches(threadCount);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < rounds * calls.size(); ++i) {
                const std::size_t call = (t * 5 + i) % calls.size();
                const Verdict got = Verify(calls[call].first, calls[call].second);
                if (!(got == expected[call])) {
                    mismatches[t].push_back(std::to_string(got.status) + " " + got.message + " instead of " +
                                            std::to_string(expected[call].status) + " " + expected[call].message);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < threadCount; ++t) {
        EXPECT_TRUE(mismatches[t].empty()) << "thread " << t << ": " << mismatches[t].size() << " wrong answers, first: "
                                           << (mismatches[t].empty() ? "" : mismatches[t].front());
    }
}

namespace {

// The status of the answer plus one, so that no answer reads as PTHREAD_CANCELED.
void* VerifyPackageAt(void* path) {
    RPM_RESULT result = rpm_verify(static_cast<const char*>(path), FixturePath("gpg1-key.asc").c_str());
    std::free(result.message);
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(result.status) + 1);
}

}  // namespace

// The host gives up on a call that takes too long and cancels its thread, at whatever point the
// check has reached: before it starts, while the key is read, while the package is read. The
// cancellation must unwind through rpm_verify and end only that thread; a thread that the
// cancellation reaches too late finishes with its answer.
TEST(rpmutilThreads, CancelledCallEndsItsThreadOnly) {
#if defined(__SANITIZE_ADDRESS__)
    // The unwinding of a cancellation starts in the C library, so AddressSanitizer never clears the
    // poison of the instrumented frames it leaves; its runtime then trips over that poison at the
    // first handler on the way ("CHECK failed: asan_thread.cpp"), whatever the code does.
    GTEST_SKIP() << "AddressSanitizer cannot follow the unwinding of a cancelled thread";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("signed-v3.rpm"));
    // Read on the calling thread in many pieces, each a point where the cancellation can land:
    // below the size from which the digests run on threads of their own.
    bytes.resize(bytes.size() + 960 * 1024, 0x5A);
    const std::string package = WriteTemporary("cancelled-check.rpm", bytes);
    // The "threadsafe" style runs the test again in a fresh process up to here, which then ends
    // with _exit: its copy of the package and the folder around it go first, as no destructor
    // of that process runs.
    const auto leave = [&package](int status) {
        unlink(package.c_str());
        rmdir(TestFolder().c_str());
        _exit(status);
    };
    void* const answer = reinterpret_cast<void*>(std::intptr_t{RPM_STATUS_INVALID_HASH} + 1);
    EXPECT_EXIT(
        {
            alarm(60);  // a check that never ends kills the child, and the test fails rather than waits
            // One whole check first, so that the libraries' one-time set-up (OpenSSL reading its
            // configuration) is done: a cancellation inside that is the library's to survive (under
            // ThreadSanitizer its once-guard stays taken for ever), not what is tried here.
            pthread_t first;
            void* firstOutcome = nullptr;
            if (pthread_create(&first, nullptr, VerifyPackageAt, const_cast<char*>(package.c_str())) != 0 ||
                pthread_join(first, &firstOutcome) != 0 || firstOutcome != answer) {
                leave(5);
            }
            int cancelled = 0;
            for (int round = 0; round < 150; ++round) {
                pthread_t thread;
                if (pthread_create(&thread, nullptr, VerifyPackageAt, const_cast<char*>(package.c_str())) != 0) leave(2);
                // From at once to past the end of a check.
                std::this_thread::sleep_for(std::chrono::microseconds(round * 40));
                pthread_cancel(thread);
                void* outcome = nullptr;
                pthread_join(thread, &outcome);
                if (outcome == PTHREAD_CANCELED) {
                    ++cancelled;
                } else if (outcome != answer) {
                    leave(3);
                }
            }
            leave(cancelled > 0 ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

namespace {

struct SmallStackCall {
    std::string package;
    std::string key;
    RPM_POLICY policy;
    Verdict verdict;
};

void* VerifyOnThisStack(void* opaque) {
    auto* call = static_cast<SmallStackCall*>(opaque);
    call->verdict = Verify(call->package, call->key, call->policy);
    return nullptr;
}

}  // namespace

// A host may call from a thread with a small stack: the check keeps its buffers on the heap, so a
// package is checked on a 64 KiB stack under every policy, with the answer of a call on a large one.
TEST(rpmutilThreads, SmallStackChecksAPackage) {
    constexpr std::size_t stackSize = 64 * 1024;
    const std::string gpg1 = FixturePath("gpg1-key.asc");
    const std::string gpg2 = FixturePath("gpg2-key.asc");
    const struct {
        const char* package;
        const std::string& key;
    } cases[] = {
        {"signed-v3.rpm", gpg1}, {"signed-v4.rpm", gpg2}, {"multichunk-v3.rpm", gpg1}, {"signed-v3-other.rpm", gpg1}};
    for (const RPM_POLICY policy : {RPM_POLICY_LEGACY, RPM_POLICY_MODERN}) {
        for (const auto& [package, key] : cases) {
            SmallStackCall call{FixturePath(package), key, policy, {}};
            const Verdict expected = Verify(call.package, call.key, policy);
            pthread_attr_t attributes;
            ASSERT_EQ(pthread_attr_init(&attributes), 0);
            ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackSize), 0);
            pthread_t thread;
            ASSERT_EQ(pthread_create(&thread, &attributes, VerifyOnThisStack, &call), 0);
            pthread_attr_destroy(&attributes);
            ASSERT_EQ(pthread_join(thread, nullptr), 0);
            EXPECT_EQ(call.verdict, expected) << package << " under policy " << policy;
        }
    }
}
