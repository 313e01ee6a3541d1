// PackageInspection over real packages and tampered copies: what it shows, and that it stops at a
// damaged part without refusing what it read before.

#include "report/PackageInspection.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/Base.h"
#include "crypto/DigestBase.h"
#include "report/KeyInspection.h"
#include "PackageMap.h"
#include "TestFiles.h"
#include "RpmTags.h"
#include "rpm/RpmPackage.h"
#include "support/FileHelper.h"

namespace {

// The table is run through one set of checks, which compares the fields of each inspection with
// each other as well as with fixed values. Entry positions have to agree with the header's own
// counts, stored digests with computed ones, and the payload's offset with the end of the main
// header.
TEST(PackageInspection, ShowsLeadEntriesSignaturesAndDigestsOfRealPackages) {
    struct Case {
        const char* package;
        std::vector<std::uint32_t> signatureTags;
        std::uint8_t version;
        std::uint8_t hash;
        bool fingerprint;
    };
    // The columns are the package, the signature tags in the order they are listed, then the
    // version, the OpenPGP hash number (2 is SHA-1, 10 is SHA-512) and whether an issuer
    // fingerprint is present. The zeros of unsigned.rpm are placeholders that are never compared,
    // because the loop over its signatures runs no round.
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
        // The lead checks are the same for signed and unsigned packages, since the fixtures are
        // built from one package and signing changes the signature header, not the lead.
        EXPECT_EQ(package._LeadMagic, 0xEDABEEDBu);
        EXPECT_EQ(package._LeadMajor, 3);
        EXPECT_EQ(package._LeadSignatureType, 5);
        EXPECT_EQ(package._LeadName, "fixture-hello-1.0-1");
        EXPECT_EQ(package._Name, "fixture-hello");
        EXPECT_EQ(package._Version, "1.0");
        EXPECT_EQ(package._Release, "1");

        ASSERT_FALSE(package._SignatureEntries.empty());
        EXPECT_EQ(package._SignatureEntries.front()._Tag, rpmtag::HeaderSignatures);
        // The count from the header's preamble includes the leading region entry, so it must equal
        // the number of entries listed, that one among them.
        EXPECT_EQ(package._SignatureEntries.size(), package._SignatureIndexCount);
        // The signature store starts after the 96-byte lead, the 16-byte header preamble and 16
        // bytes for each index entry. With 7 entries that is 112 + 112 = 224. The sum is done in
        // 64 bits so that a large count cannot wrap.
        const std::uint64_t store = 112 + 16 * std::uint64_t{package._SignatureIndexCount};
        for (const InspectedEntry& entry : package._SignatureEntries) {
            EXPECT_EQ(entry._Problem, "") << entry._Tag;
            // _Offset counts from the start of the store, while _Begin and _End are positions in
            // the file. An entry at offset 0 in a header of 7 entries would therefore begin at
            // 224.
            EXPECT_EQ(entry._Begin, store + entry._Offset) << entry._Tag;
            EXPECT_LE(entry._End, store + package._SignatureDataSize) << entry._Tag;
        }

        std::vector<std::uint32_t> signatureTags;
        for (const InspectedSignature& signature : package._Signatures) {
            signatureTags.push_back(signature._Tag);
            // This has to stop the test rather than just note a failure, since the lines below
            // dereference _Packet.
            ASSERT_TRUE(signature._Packet) << signature._Problem;
            EXPECT_EQ(signature._Packet->_Version, c.version);
            EXPECT_EQ(signature._Packet->_HashAlgorithmId, c.hash);
            EXPECT_EQ(signature._Packet->_PublicKeyAlgorithm, 1);
            // A version 4 key's fingerprint is a SHA-1 value of 20 octets. Version 3 signatures
            // have no subpackets to carry one, so there the field stays empty.
            EXPECT_EQ(signature._Packet->_IssuerFingerprint.size(), c.fingerprint ? 20u : 0u);
            EXPECT_TRUE(signature._Packet->_CreationTime.has_value());
        }
        EXPECT_EQ(signatureTags, c.signatureTags);

        // These three digests are expected in the unsigned package too, because they guard the
        // content and do not depend on a signature.
        for (std::uint32_t tag : {rpmtag::Sha1, rpmtag::Sha256, rpmtag::Md5}) {
            const InspectedDigest* digest = package.FindDigest(tag);
            ASSERT_NE(digest, nullptr) << tag;
            EXPECT_EQ(digest->_Stored, digest->_Computed) << tag;
            // Sizes are in hexadecimal characters, two per byte: 20 bytes of SHA-1 make 40, 16 of
            // MD5 make 32 and 32 of SHA-256 make 64. The length check also keeps two empty strings
            // from passing as a match on the line before.
            EXPECT_EQ(digest->_Stored.size(), tag == rpmtag::Sha1 ? 40u : tag == rpmtag::Md5 ? 32u : 64u);
        }
        ASSERT_TRUE(package._PayloadDigestAlgorithm.has_value());
        EXPECT_EQ(*package._PayloadDigestAlgorithm, 8u);
        EXPECT_EQ(package._PayloadDigest, package._PayloadDigestComputed);
        // The payload follows the main header without padding, so the header's offset plus its
        // length must land exactly on the payload's first byte.
        EXPECT_EQ(package._PayloadOffset + 0, package._MainHeaderOffset + package._MainHeaderLength);
    }
}

// Shown from a verification's reading, which leaves the signature header's store in the file, a
// package shows what its own reading shows: the lead, every entry, the signatures, the digests.
TEST(PackageInspection, AVerificationsReadingShowsWhatItsOwnDoes) {
    // The selection covers version 3 and 4 signatures, RSA and Ed25519, a package with the
    // signature array 278, and one with no signature at all, so that both ways of reading meet
    // each layout.
    for (const char* name : {"signed-v3.rpm", "signed-v4.rpm", "modern-ed25519.rpm", "modern-rsa2048.rpm",
                             "v6/v4-rsa-with-278.rpm", "unsigned.rpm"}) {
        SCOPED_TRACE(name);
        const std::string path = FixturePath(name);
        const PackageInspection own(path);
        // The file is declared before the package that reads through it, and so is destroyed after
        // it. Read() must have run before the inspection is built, as the inspection shows what
        // that reading found.
        FileHelper file(path);
        RpmPackage verified(file, RpmPackage::Reading::Verification);
        verified.Read();
        const PackageInspection shown(path, verified);
        EXPECT_TRUE(shown._Problem.empty()) << shown._Problem;
        EXPECT_EQ(shown._FileSize, own._FileSize);
        EXPECT_EQ(std::make_tuple(shown._LeadMajor, shown._LeadMinor, shown._LeadName),
                  std::make_tuple(own._LeadMajor, own._LeadMinor, own._LeadName));
        // Equal sizes are asserted, not just expected, because the loop indexes both lists by the
        // positions of one. The same holds for the signatures and digests below.
        ASSERT_EQ(shown._SignatureEntries.size(), own._SignatureEntries.size());
        for (std::size_t i = 0; i < own._SignatureEntries.size(); ++i) {
            EXPECT_EQ(std::make_tuple(shown._SignatureEntries[i]._Tag, shown._SignatureEntries[i]._Begin,
                                      shown._SignatureEntries[i]._End),
                      std::make_tuple(own._SignatureEntries[i]._Tag, own._SignatureEntries[i]._Begin,
                                      own._SignatureEntries[i]._End));
        }
        ASSERT_EQ(shown._Signatures.size(), own._Signatures.size());
        for (std::size_t i = 0; i < own._Signatures.size(); ++i) {
            EXPECT_EQ(shown._Signatures[i]._Tag, own._Signatures[i]._Tag);
            EXPECT_EQ(shown._Signatures[i]._Problem, own._Signatures[i]._Problem);
            // The negations turn both packets into booleans, so that what is compared is whether
            // each reading could parse the signature. After that, testing one of them is enough to
            // dereference both.
            ASSERT_EQ(!shown._Signatures[i]._Packet, !own._Signatures[i]._Packet);
            if (own._Signatures[i]._Packet) {
                EXPECT_EQ(shown._Signatures[i]._Packet->_IssuerFingerprint, own._Signatures[i]._Packet->_IssuerFingerprint);
            }
        }
        ASSERT_EQ(shown._Digests.size(), own._Digests.size());
        // Only stored values are compared here: neither inspection has been asked to compute its
        // digests.
        for (std::size_t i = 0; i < own._Digests.size(); ++i) EXPECT_EQ(shown._Digests[i]._Stored, own._Digests[i]._Stored);
        EXPECT_EQ(shown._PayloadDigest, own._PayloadDigest);
        EXPECT_EQ(std::make_tuple(shown._MainHeaderOffset, shown._PayloadOffset), std::make_tuple(own._MainHeaderOffset, own._PayloadOffset));
    }
}

// One flipped byte shows which digests cover which part. SHA-1 and SHA-256 cover the main header,
// MD5 covers header and payload together, and the payload digest covers the payload alone.
TEST(PackageInspection, ChangedContentShowsInTheComputedDigests) {
    const std::vector<std::uint8_t> original = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(original);
    struct Case {
        const char* name;
        std::size_t offset;
        std::vector<std::uint32_t> differing;
        bool payloadDigestDiffers;
    };
    // The first offset is the second byte of the main header's store, the other the fifth byte
    // from the end of the file, which belongs to the payload. The header case expects the payload
    // digest to match still, so its byte must not be part of that stored digest's text.
    const Case cases[] = {
        {"header", map.mainStoreOffset + 1, {rpmtag::Sha1, rpmtag::Sha256, rpmtag::Md5}, false},
        {"payload", original.size() - 5, {rpmtag::Md5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = original;
        // Flipping one bit always gives a different byte, whatever the fixture holds there, which
        // writing a fixed value would not guarantee.
        bytes[c.offset] ^= 0x01;
        PackageInspection package(WriteTemporary(std::string("inspect-") + c.name + ".rpm", bytes));
        package.ComputeDigests();
        std::vector<std::uint32_t> differing;
        // Tags are gathered in the order the inspection lists its digests, and the vectors are
        // compared in order, so the table has to name them in that order as well.
        for (const InspectedDigest& digest : package._Digests) {
            if (digest._Stored != digest._Computed) differing.push_back(digest._Tag);
        }
        EXPECT_EQ(differing, c.differing);
        EXPECT_EQ(package._PayloadDigest != package._PayloadDigestComputed, c.payloadDigestDiffers);
    }
}

// Main-header entries that all point at one string, as a verification refuses them: the
// inspection reads them and shows the package as before, its digests included.
TEST(PackageInspection, MainHeaderEntriesSharingOneStringShowAsBefore) {
    const std::vector<std::uint8_t> original = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(original);
    // The index follows the header's 16-byte preamble, whose entry count is at byte 8. Each index
    // entry is four big-endian 32-bit numbers: tag at +0, type at +4, offset into the store at +8
    // and count at +12.
    const std::size_t index = map.mainHeaderOffset + 16;
    const std::uint32_t count = BigEndian32(original, map.mainHeaderOffset + 8);
    std::vector<std::uint8_t> bytes = original;
    std::optional<std::uint32_t> nameOffset;
    std::size_t moved = 0;
    // The name's offset is looked up in a pass of its own, so that it is known before any entry is
    // rewritten, wherever tag 1000 stands in the index.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = index + 16 * std::size_t{i};
        if (BigEndian32(bytes, entry) == 1000) nameOffset = BigEndian32(bytes, entry + 8);
    }
    ASSERT_TRUE(nameOffset);
    // Every other text of one string but those the inspection shows.
    const std::vector<std::uint32_t> shown = {1000, 1001, 1002, rpmtag::PayloadDigest};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = index + 16 * std::size_t{i};
        const std::uint32_t type = BigEndian32(bytes, entry + 4);
        // Types 6 and 9 are the two string types that can hold a single text. Entries with another
        // count are left alone: they would read on past the name into whatever follows it in the
        // store.
        if ((type != 6 && type != 9) || BigEndian32(bytes, entry + 12) != 1 ||
            std::find(shown.begin(), shown.end(), BigEndian32(bytes, entry)) != shown.end()) {
            continue;
        }
        // Only the offset field changes. The store, the counts and the file's length stay as they
        // were, so no later part of the package moves.
        PutBigEndian32(bytes, entry + 8, *nameOffset);
        ++moved;
    }
    // Guards the test itself: if the fixture had few such entries, hardly anything would share the
    // string and the checks below would prove nothing.
    ASSERT_GT(moved, 3u);
    PackageInspection before(FixturePath("signed-v3.rpm"));
    PackageInspection shared(WriteTemporary("inspect-shared-strings.rpm", bytes));
    before.ComputeDigests();
    shared.ComputeDigests();
    EXPECT_EQ(shared._Problem, "");
    EXPECT_EQ(shared._Name, before._Name);
    EXPECT_EQ(shared._Version, before._Version);
    EXPECT_EQ(shared._Release, before._Release);
    EXPECT_EQ(shared._PayloadDigest, before._PayloadDigest);
    // The payload was not touched, so its computed digest must equal the untouched package's,
    // which also shows that the payload was found at the right place.
    EXPECT_EQ(shared._PayloadDigestComputed, before._PayloadDigestComputed);
    EXPECT_EQ(shared._MainIndexCount, before._MainIndexCount);
    // The header changed, so its stored digests no longer match; they are still computed.
    for (const InspectedDigest& digest : shared._Digests) EXPECT_FALSE(digest._Computed.empty()) << digest._Tag;
}

TEST(PackageInspection, StopsAtTheDamagedPartAndKeepsWhatItRead) {
    const std::vector<std::uint8_t> original = ReadBytes(FixturePath("signed-v3.rpm"));
    const PackageMap map(original);

    // The cut falls 8 bytes into the main header's 16-byte preamble. The signature header before
    // it is whole, while the main header lacks even its counts.
    std::vector<std::uint8_t> truncated(original.begin(), original.begin() + static_cast<long>(map.mainHeaderOffset + 8));
    PackageInspection cut(WriteTemporary("inspect-cut.rpm", truncated));
    EXPECT_EQ(cut._Problem, "Invalid format of data: RPM main header runs past the end of the file");
    EXPECT_TRUE(cut._HasSignatureHeader);
    EXPECT_FALSE(cut._HasMainHeader);
    EXPECT_EQ(cut._Signatures.size(), 2u);
    cut.ComputeDigests();  // nothing to compute without a main header
    // The digest is still listed with its stored value, and an empty _Computed marks it as not
    // computed. Code that compares the two must tell this apart from a mismatch.
    EXPECT_EQ(cut.FindDigest(rpmtag::Md5)->_Computed, "");

    std::vector<std::uint8_t> outside = original;
    const std::size_t entry = map.EntryIndex(outside, rpmtag::Pgp);
    // Moves the entry's data to 10 bytes before the end of the store. The signature is longer than
    // that, so its end falls outside while its start is still inside.
    PutBigEndian32(outside, entry + 8, map.signatureDataSize - 10);
    PackageInspection beyond(WriteTemporary("inspect-outside.rpm", outside));
    // The index is refused as a whole, as the verification refuses it; its entries are still listed
    // and the main header is read.
    EXPECT_EQ(beyond._Problem, "Invalid format of data: RPM signature header entry 1002 lies outside the data");
    ASSERT_EQ(beyond._SignatureEntries.size(), map.signatureEntries);
    for (const InspectedEntry& e : beyond._SignatureEntries) EXPECT_EQ(e._Problem, "not read");
    // The signature under tag 268 lies within the data, yet it is not shown either, because no
    // entry of a refused index is read.
    EXPECT_TRUE(beyond._Signatures.empty());
    EXPECT_TRUE(beyond._HasMainHeader);
    EXPECT_EQ(beyond._Name, "fixture-hello");

    std::vector<std::uint8_t> garbage = original;
    // EntryData gives the file offset of an entry's data, unlike EntryIndex above, which gives
    // that of its index record. The first byte of an OpenPGP packet has its top bit set, so 0x01
    // cannot start one.
    const std::size_t signature = map.EntryData(garbage, rpmtag::Rsa);
    garbage[signature] = 0x01;  // not a packet header
    PackageInspection unreadable(WriteTemporary("inspect-garbage.rpm", garbage));
    // An unreadable signature keeps its place in the list and carries its own problem, so index 0
    // is still the damaged header signature and index 1 the intact one.
    ASSERT_EQ(unreadable._Signatures.size(), 2u);
    EXPECT_FALSE(unreadable._Signatures[0]._Packet);
    EXPECT_NE(unreadable._Signatures[0]._Problem, "");
    EXPECT_TRUE(unreadable._Signatures[1]._Packet);

    std::vector<std::uint8_t> notPackage = original;
    notPackage[0] = 0;
    EXPECT_EQ(PackageInspection(WriteTemporary("inspect-magic.rpm", notPackage))._Problem,
              "Invalid format of data: not an RPM file: the lead's magic is wrong");
}

// Opening a FIFO that has no writer would block, so the kind of path has to be settled before any
// open. These answers go to _FileProblem, while _Problem is for damage inside a package.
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
        // No lead means that nothing was read. Computing digests afterwards must simply return, as
        // an attempt to read the FIFO then would hang the test.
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
    // The 20000 added signatures come on top of the package's own two.
    ASSERT_EQ(package._Signatures.size(), 20002u);
    const InspectedDigest* md5 = package.FindDigest(rpmtag::Md5);
    ASSERT_NE(md5, nullptr);
    // The stored MD5 covers the main header and the payload, not the signature header, so it still
    // matches however many signatures were added there.
    EXPECT_EQ(md5->_Computed, md5->_Stored);
    std::string first;
    for (std::size_t i = 0; i < package._Signatures.size(); ++i) {
        // A header-only signature signs other data than a header+payload one, so its digest would
        // rightly differ and is left out of the comparison.
        if (package._Signatures[i]._Tag != rpmtag::Pgp) continue;
        const DigestBase* digest = package.SignedDataDigest(i);
        ASSERT_NE(digest, nullptr) << i;
        // The inspection hands out a pointer to const, so the value is taken from a copy and its
        // own digest stays as it was.
        const std::unique_ptr<DigestBase> copy = digest->Copy();
        const std::string value = Base::DumpBufferToString(copy->GetValue(), copy->GetLength(), false);
        if (first.empty()) first = value;
        ASSERT_EQ(value, first) << i;
    }
    // Were no payload signature listed, the loop would compare nothing and pass, so this requires
    // that at least one was seen.
    EXPECT_FALSE(first.empty());
}

// Tags of the v6 format that the inspection shows (rpmtag:: holds those of version 4 packages).
constexpr std::uint32_t kOpenPgp = 278;
constexpr std::uint32_t kSha3Header = 279;
// The two payload digests are main-header entries and appear in _PayloadDigests, whereas 279 is in
// the signature header and appears in _Digests.
constexpr std::uint32_t kPayloadSha512 = 5121;
constexpr std::uint32_t kPayloadSha3 = 5123;

// Every package of tests/fixtures/v6/ as its README describes it: the package format, each
// signature (its tag and element of 278, version, algorithms) with what it comes to against its
// signer's key file (and, for packages of several signers, against each key file), the digests it
// stores and which of them differ from the content.
TEST(PackageInspection, ShowsEverySignatureAndDigestOfTheV6Packages) {
    using Status = PgpSignatureStatus;
    // Ignored means that the key file offers no key that could have made the signature, be it a
    // stranger's or one expired at that time. Bad means that the issuer's key is there and the
    // signature fails against it.
    constexpr Status Verified = Status::Verified, Ignored = Status::Ignored, Bad = Status::Bad,
                     Unreadable = Status::Unreadable;
    // The element is the position within the array 278. It is empty for tags 268 and 267, which
    // hold one packet directly, and the table writes that as {}.
    struct Signature {
        std::uint32_t tag;
        std::optional<std::size_t> element;
        std::uint8_t version;  // 0: unreadable
        std::uint8_t algorithm;
        std::uint8_t hash;
    };
    struct Case {
        const char* package;
        std::optional<std::uint32_t> format;
        std::vector<Signature> signatures;
        // Key file, then the status of each signature against it.
        std::vector<std::pair<const char*, std::vector<Status>>> keys;
        std::vector<std::uint32_t> digests;  // signature header in entry order, then 5092, 5121, 5123
        std::vector<std::uint32_t> differing;
    };
    const std::vector<std::uint32_t> v6Digests = {rpmtag::Sha256, kSha3Header, rpmtag::PayloadDigest, kPayloadSha512,
                                                  kPayloadSha3};
    const std::vector<std::uint32_t> v4Digests = {rpmtag::Sha1, rpmtag::Sha256, rpmtag::Md5, rpmtag::PayloadDigest};
    // Read by position: tag 278, element 0, version 6, algorithm 27 (Ed25519), hash 8 (SHA-256).
    const Signature trusted = {kOpenPgp, 0, 6, 27, 8};
    const auto one = [](std::uint8_t version, std::uint8_t algorithm, std::uint8_t hash) {
        return std::vector<Signature>{{kOpenPgp, 0, version, algorithm, hash}};
    };
    const std::pair<const char*, std::vector<Status>> trustedKey = {"v6-ed25519.asc", {Verified}};
    // The inspection reports what is there and does not apply the policy. The SHA-1 signature
    // counts as Verified although the modern policy refuses it, and packages with unsorted,
    // duplicate or missing entries show no problem although verification calls their structure
    // invalid.
    const Case cases[] = {
        {"v6-unsigned.rpm", 6, {}, {{"v6-ed25519.asc", {}}}, v6Digests, {}},
        {"v6-v4sig-rsa2048.rpm", 6, one(4, 1, 8), {{"v4-rsa2048.asc", {Verified}}}, v6Digests, {}},
        {"v6-v4sig-rsa2048-sha1.rpm", 6, one(4, 1, 2), {{"v4-rsa2048.asc", {Verified}}}, v6Digests, {}},
        {"v6-v4sig-gpg1-rsa2048.rpm", 6, one(4, 1, 8), {{"v4-gpg1-rsa2048.asc", {Verified}}}, v6Digests, {}},
        {"v6-v4sig-ed25519.rpm", 6, one(4, 22, 8), {{"v4-ed25519.asc", {Verified}}}, v6Digests, {}},
        {"v6-v4sig-nistp256.rpm", 6, one(4, 19, 8), {{"v4-nistp256.asc", {Verified}}}, v6Digests, {}},
        {"v6-v4sig-nistp384.rpm", 6, one(4, 19, 9), {{"v4-nistp384.asc", {Verified}}}, v6Digests, {}},
        {"v6-v4sig-nistp521.rpm", 6, one(4, 19, 10), {{"v4-nistp521.asc", {Verified}}}, v6Digests, {}},
        {"v6-v6sig-ed25519-sha256.rpm", 6, one(6, 27, 8), {trustedKey}, v6Digests, {}},
        {"v6-v6sig-ed25519-sha3-256.rpm", 6, one(6, 27, 12), {trustedKey}, v6Digests, {}},
        {"v6-v6sig-ed448-sha512.rpm", 6, one(6, 28, 10), {{"v6-ed448.asc", {Verified}}}, v6Digests, {}},
        {"v6-v6sig-ed448-sha3-512.rpm", 6, one(6, 28, 14), {{"v6-ed448.asc", {Verified}}}, v6Digests, {}},
        {"v6-v6sig-rsa3072-sha512.rpm", 6, one(6, 1, 10), {{"v6-rsa3072.asc", {Verified}}}, v6Digests, {}},
        {"v6-v6sig-rsa3072-sha3-256.rpm", 6, one(6, 1, 12), {{"v6-rsa3072.asc", {Verified}}}, v6Digests, {}},
        {"v6-v4compat-rsa2048.rpm", 6, {{rpmtag::Rsa, {}, 4, 1, 8}, {kOpenPgp, 0, 4, 1, 8}},
         {{"v4-rsa2048.asc", {Verified, Verified}}}, v6Digests, {}},
        {"v6-v4compat-ed25519.rpm", 6, {{rpmtag::Dsa, {}, 4, 22, 8}, {kOpenPgp, 0, 4, 22, 8}},
         {{"v4-ed25519.asc", {Verified, Verified}}}, v6Digests, {}},
        {"v6-stranger-and-trusted.rpm", 6, {{kOpenPgp, 0, 6, 27, 8}, {kOpenPgp, 1, 6, 27, 8}},
         {{"v6-ed25519.asc", {Ignored, Verified}}, {"v6-stranger.asc", {Verified, Ignored}}}, v6Digests, {}},
        {"v6-trusted-and-corrupt.rpm", 6, {trusted, {kOpenPgp, 1, 6, 27, 8}}, {{"v6-ed25519.asc", {Verified, Bad}}},
         v6Digests, {}},
        {"v6-unreadable-packet.rpm", 6, {trusted, {kOpenPgp, 1, 0, 0, 0}}, {{"v6-ed25519.asc", {Verified, Unreadable}}},
         v6Digests, {}},
        {"v6-unreadable-base64.rpm", 6, {trusted, {kOpenPgp, 1, 0, 0, 0}}, {{"v6-ed25519.asc", {Verified, Unreadable}}},
         v6Digests, {}},
        {"v6-rotation.rpm", 6, {{kOpenPgp, 0, 4, 1, 8}, {kOpenPgp, 1, 6, 27, 8}},
         {{"rotation-keys.asc", {Verified, Verified}}, {"v4-rsa2048.asc", {Verified, Ignored}},
          {"v6-ed25519.asc", {Ignored, Verified}}},
         v6Digests, {}},
        {"v6-expired-subkey-early.rpm", 6, one(4, 22, 8), {{"v4-expired-subkey.asc", {Verified}}}, v6Digests, {}},
        {"v6-expired-subkey-late.rpm", 6, one(4, 22, 8), {{"v4-expired-subkey.asc", {Ignored}}}, v6Digests, {}},
        {"v6-expired-key-early.rpm", 6, one(6, 27, 10), {{"v6-expired-key.asc", {Verified}}}, v6Digests, {}},
        {"v6-expired-key-late.rpm", 6, one(6, 27, 10), {{"v6-expired-key.asc", {Ignored}}}, v6Digests, {}},
        {"v4-rsa-with-278.rpm", std::nullopt,
         {{rpmtag::Rsa, {}, 4, 1, 8}, {kOpenPgp, 0, 4, 1, 8}, {kOpenPgp, 1, 6, 27, 8}},
         {{"v4-rsa2048.asc", {Verified, Verified, Ignored}}, {"rotation-keys.asc", {Verified, Verified, Verified}}},
         v4Digests, {}},
        {"v4-only-278.rpm", std::nullopt, one(6, 27, 8), {trustedKey, {"v4-rsa2048.asc", {Ignored}}}, v4Digests, {}},
        {"v6-sha3-header-only.rpm", 6, {trusted}, {trustedKey},
         {kSha3Header, rpmtag::PayloadDigest, kPayloadSha512, kPayloadSha3}, {}},
        {"v6-no-header-digest.rpm", 6, {trusted}, {trustedKey}, {rpmtag::PayloadDigest, kPayloadSha512, kPayloadSha3}, {}},
        {"v6-bad-sha256-header.rpm", 6, {trusted}, {trustedKey}, v6Digests, {rpmtag::Sha256}},
        {"v6-bad-sha3-header.rpm", 6, {trusted}, {trustedKey}, v6Digests, {kSha3Header}},
        {"v6-legacy-sigtags.rpm", 6, {trusted}, {trustedKey},
         {rpmtag::Sha256, kSha3Header, rpmtag::Md5, rpmtag::PayloadDigest, kPayloadSha512, kPayloadSha3}, {}},
        {"v6-unsorted-sigtags.rpm", 6, {trusted}, {trustedKey}, v6Digests, {}},
        {"v6-duplicate-sigtag.rpm", 6, {trusted}, {trustedKey},
         {rpmtag::Sha256, rpmtag::Sha256, kSha3Header, rpmtag::PayloadDigest, kPayloadSha512, kPayloadSha3}, {}},
        {"v6-bad-payload-sha256.rpm", 6, {trusted}, {trustedKey}, v6Digests, {rpmtag::PayloadDigest}},
        {"v6-bad-payload-sha512.rpm", 6, {trusted}, {trustedKey}, v6Digests, {kPayloadSha512}},
        {"v6-bad-payload-sha3-256.rpm", 6, {trusted}, {trustedKey}, v6Digests, {kPayloadSha3}},
        {"v6-no-payload-digests.rpm", 6, {trusted}, {trustedKey}, {rpmtag::Sha256, kSha3Header}, {}},
    };
    const KeyInspection unrelated(FixturePath("other-key.asc"));
    std::size_t packages = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        ++packages;
        PackageInspection package(FixturePath(std::string("v6/") + c.package));
        package.ComputeDigests();
        ASSERT_EQ(package._FileProblem, "");
        EXPECT_EQ(package._Problem, "");
        EXPECT_EQ(package._Format, c.format);
        EXPECT_EQ(package._Name, "fixture-hello");

        ASSERT_EQ(package._Signatures.size(), c.signatures.size());
        for (std::size_t i = 0; i < c.signatures.size(); ++i) {
            SCOPED_TRACE(i);
            const Signature& expected = c.signatures[i];
            const InspectedSignature& signature = package._Signatures[i];
            EXPECT_EQ(signature._Tag, expected.tag);
            EXPECT_EQ(signature._Element, expected.element);
            // Version 0 marks a row whose packet cannot be parsed. There is nothing to dereference
            // then, so the loop moves on once a problem is seen to be given.
            if (expected.version == 0) {
                EXPECT_FALSE(signature._Packet);
                EXPECT_NE(signature._Problem, "");
                continue;
            }
            ASSERT_TRUE(signature._Packet) << signature._Problem;
            const PgpSignatureData& packet = *signature._Packet;
            EXPECT_EQ(packet._Version, expected.version);
            EXPECT_EQ(packet._PublicKeyAlgorithm, expected.algorithm);
            EXPECT_EQ(packet._HashAlgorithmId, expected.hash);
            EXPECT_TRUE(packet._CreationTime.has_value());
            // A version 6 signature names its issuer by a 32-octet fingerprint and hashes a salt
            // whose size its hash sets; GnuPG's version 4 ones by a 20-octet one, or (GnuPG 1.4) by
            // the key ID alone.
            const std::size_t saltSize = expected.version != 6 ? 0 : expected.hash == 10 || expected.hash == 14 ? 32 : 16;
            // For example, a version 6 signature over hash 8 or 12 has 16 octets of salt, over 10
            // or 14 it has 32, and a version 4 one has none. Hash 9 occurs in the table with
            // version 4 only, so the formula does not provide for it; a version 6 row using it
            // would need a size of its own.
            EXPECT_EQ(packet._Salt.size(), saltSize);
            const bool gpg1 = std::string(c.package).find("gpg1") != std::string::npos;
            EXPECT_EQ(packet._IssuerFingerprint.size(), expected.version == 6 ? 32u : gpg1 ? 0u : 20u);
            EXPECT_NE(package.SignedDataDigest(i), nullptr);
        }

        // One inspection is checked against several key files in turn. Each call replaces the
        // statuses of the call before, so they must be compared before the next key file is tried.
        for (const auto& [keyFile, statuses] : c.keys) {
            SCOPED_TRACE(keyFile);
            package.CheckSignatures(KeyInspection(FixturePath(std::string("v6/") + keyFile)));
            ASSERT_EQ(statuses.size(), package._Signatures.size());
            for (std::size_t i = 0; i < statuses.size(); ++i) {
                const InspectedSignature& signature = package._Signatures[i];
                EXPECT_TRUE(signature._KeyChecked);
                EXPECT_EQ(signature._KeyStatus, statuses[i]) << i << ": " << signature._KeyReason;
                // A reason for every signature that does not verify, except an unreadable one,
                // whose problem says it.
                EXPECT_EQ(signature._KeyReason.empty(), statuses[i] == Verified || statuses[i] == Unreadable) << i;
            }
        }
        // A key file of another signer judges none of them.
        package.CheckSignatures(unrelated);
        // Even the corrupt signature is Ignored here and not Bad: without its issuer's key there
        // is nothing to check it against. An unreadable one stays Unreadable whatever the key
        // file.
        for (const InspectedSignature& signature : package._Signatures) {
            EXPECT_EQ(signature._KeyStatus, signature._Packet ? Ignored : Unreadable);
        }

        std::vector<std::uint32_t> digests;
        std::vector<std::uint32_t> differing;
        // Called in the table's order: the signature header's digests, then 5092, then 5121 and
        // 5123. It records each tag, and a second time if the values differ, so both lists keep
        // that order.
        const auto note = [&](std::uint32_t tag, const std::string& stored, const std::string& computed) {
            digests.push_back(tag);
            EXPECT_FALSE(computed.empty()) << tag;
            if (stored != computed) differing.push_back(tag);
        };
        for (const InspectedDigest& digest : package._Digests) note(digest._Tag, digest._Stored, digest._Computed);
        // 5092 is kept in fields of its own and not in a list, so an empty stored value stands for
        // a package without it, as in v6-no-payload-digests.rpm.
        if (!package._PayloadDigest.empty()) note(rpmtag::PayloadDigest, package._PayloadDigest, package._PayloadDigestComputed);
        for (const InspectedDigest& digest : package._PayloadDigests) note(digest._Tag, digest._Stored, digest._Computed);
        EXPECT_EQ(digests, c.digests);
        EXPECT_EQ(differing, c.differing);
    }
    // Every package of the folder is in the table.
    std::size_t committed = 0;
    // The comparison adds 1 for each .rpm file and 0 for others such as keys. A package added to
    // the folder without a row in the table makes the counts differ and the test fail.
    for (const auto& entry : std::filesystem::directory_iterator(FixturePath("v6"))) committed += entry.path().extension() == ".rpm";
    EXPECT_EQ(packages, committed);
}

// A 278 entry that is no array of texts is one unreadable signature, and the rest of the package is
// still read; an element that is not a signature packet is one unreadable element among readable
// ones.
TEST(PackageInspection, ADamagedSignatureArrayIsReadAsFarAsItGoes) {
    const std::vector<std::uint8_t> original = ReadBytes(FixturePath("v6/v6-stranger-and-trusted.rpm"));
    const PackageMap map(original);
    const std::size_t entry = map.EntryIndex(original, kOpenPgp);
    ASSERT_NE(entry, 0u);
    const std::size_t data = map.EntryData(original, kOpenPgp);
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
        // Expected problems, one per signature; empty for a readable one.
        std::vector<std::string> problems;
    };
    // The first case sets the entry's type field to 7, binary. In the second, 40 characters are
    // ten whole base64 groups and decode to 30 bytes, so that element fails as a packet and not as
    // text. The entry's count is still 2, so the original second signature is no longer reached.
    const Case cases[] = {
        {"binary", entry + 4, 7, {"the entry is of type BIN, not STRING_ARRAY"}},
        // A NUL after the first 40 characters of the first element's base64 text: the first element
        // is the start of a packet, the second the rest of that text, which is not base64.
        {"cut element", data + 40, 0,
         {"Invalid format of data: OpenPGP packet runs past the end of the data", "the element is not base64 text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = original;
        // A value of 0 stands for a single NUL byte, since writing a 32-bit zero would wipe out
        // three more characters of the text. Any other value is written as a 32-bit index field.
        if (c.value == 0) {
            bytes[c.offset] = 0;
        } else {
            PutBigEndian32(bytes, c.offset, c.value);
        }
        PackageInspection package(WriteTemporary(std::string("inspect-278-") + c.name + ".rpm", bytes));
        package.ComputeDigests();
        EXPECT_EQ(package._Problem, "");
        std::vector<std::string> problems;
        for (const InspectedSignature& signature : package._Signatures) problems.push_back(signature._Problem);
        EXPECT_EQ(problems, c.problems);
        EXPECT_EQ(package._Format, 6u);
        ASSERT_NE(package.FindDigest(kSha3Header), nullptr);
        // The damage is confined to the signature header, which this digest does not cover, so the
        // stored and computed values must still agree.
        EXPECT_EQ(package.FindDigest(kSha3Header)->_Computed, package.FindDigest(kSha3Header)->_Stored);
    }
}

}  // namespace
