/*
 * Drives the signer through its two steps by hand, then through Process as a whole. ParseSignature
 * checks the lead and the signature header and reports where the main header starts;
 * PassDigestsToSignature needs that offset and the returned signature, so the order is fixed.
 * Expected digests come from OpenSSL run over the same bytes, taken from a fixture or from a small
 * package built in memory. The write-through test also attaches an output file and compares the
 * copy with its input.
 */
#include "rpm/RpmSigner.h"

#include <openssl/evp.h>

#include <cstring>

#include <gtest/gtest.h>

#include "entry/CertificateManager.h"
#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "RpmTags.h"
#include "PackageMap.h"
#include "TestFiles.h"

namespace {

// A lead of version 3.0 with signature type 5, then a signature header of the given shape whose
// first entry is the region entry of tag 62 (its trailer the last 16 bytes of data), padded with
// zero bytes to the given total size.
std::vector<std::uint8_t> SyntheticPackage(std::uint32_t entries, std::uint32_t dataSize, std::size_t total) {
    std::vector<std::uint8_t> bytes(total, 0);
    const std::uint8_t lead[] = {0xED, 0xAB, 0xEE, 0xDB, 3, 0};
    std::memcpy(bytes.data(), lead, sizeof lead);
    bytes[79] = 5;
    PutBigEndian32(bytes, 96, 0x8EADE801);
    PutBigEndian32(bytes, 104, entries);
    PutBigEndian32(bytes, 108, dataSize);
    PutBigEndian32(bytes, 112, rpmtag::HeaderSignatures);
    // The rest of the region entry is written only if the file holds the whole entry, bytes 112 to
    // 127. Its offset is dataSize - 16, so such callers must pass a dataSize of at least 16 or the
    // subtraction wraps.
    if (total >= 128) {
        PutBigEndian32(bytes, 116, 7);
        PutBigEndian32(bytes, 120, dataSize - 16);
        PutBigEndian32(bytes, 124, 16);
    }
    return bytes;
}

// The signer takes ownership of its input file here, while an output file is attached as a plain
// pointer and stays the test's own.
std::unique_ptr<RpmSigner> SignerFor(const std::string& path) {
    auto signer = std::make_unique<RpmSigner>(0);
    signer->AttachInputFile(std::make_unique<FileHelper>(path));
    return signer;
}

}  // namespace

TEST(RpmSigner, MainHeaderStartsAtTheNextMultipleOfEight) {
    struct Case { std::uint32_t dataSize; std::size_t mainHeader; };
    // The data starts at 112 + 6 * 16 = 208. With 40 bytes it ends at 248, already a multiple of
    // 8; with 41 at 249 and with 44 at 252, both rounded up to 256; with 48 at 256 exactly.
    for (const Case& c : {Case{40, 248}, Case{41, 256}, Case{44, 256}, Case{48, 256}}) {
        const std::string path = WriteTemporary("layout.rpm", SyntheticPackage(6, c.dataSize, 300));
        auto signer = SignerFor(path);
        std::uint64_t mainHeaderOffset = 0;
        signer->ParseSignature(mainHeaderOffset, false);
        EXPECT_EQ(mainHeaderOffset, c.mainHeader) << c.dataSize;
    }
}

TEST(RpmSigner, SignatureTypeIsCheckedFirst) {
    // Both sizes are at their maximum in a file of 120 bytes, so a reader that judged them first
    // would report another error than the signature type.
    std::vector<std::uint8_t> bytes = SyntheticPackage(0xFFFFFFFF, 0xFFFFFFFF, 120);
    bytes[79] = 1;
    auto signer = SignerFor(WriteTemporary("type.rpm", bytes));
    std::uint64_t offset = 0;
    EXPECT_EQ(ErrorOf<DataFormatException>([&] { signer->ParseSignature(offset, false); }),
              "Invalid format of data: Illegal signature type");
}

TEST(RpmSigner, DigestsCoverTheMainHeaderAndThePayload) {
    const std::string path = FixturePath("multichunk-v3.rpm");
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    const PackageMap map(bytes);
    // More than two buffers of data, so feeding it buffer by buffer takes at least three rounds.
    ASSERT_GT(bytes.size() - map.mainHeaderOffset, 2 * FileHelper::GetBufferSize());

    auto signer = SignerFor(path);
    std::uint64_t mainHeaderOffset = 0;
    std::unique_ptr<RpmSignature> signature = signer->ParseSignature(mainHeaderOffset, false);
    EXPECT_EQ(mainHeaderOffset, map.mainHeaderOffset);
    signer->PassDigestsToSignature(*signature, mainHeaderOffset, false);

    // Hashes the half-open range from..to, so the payload offset can serve as the end of the main
    // header.
    auto digestOf = [&](const EVP_MD* md, std::size_t from, std::size_t to) {
        std::vector<std::uint8_t> out(EVP_MD_get_size(md));
        unsigned int length = 0;
        EVP_Digest(bytes.data() + from, to - from, out.data(), &length, md, nullptr);
        return out;
    };
    auto valueOf = [&](std::int32_t slot) {
        std::unique_ptr<DigestBase> copy = signature->GetDigest(slot)->Copy();
        return std::vector<std::uint8_t>(copy->GetValue(), copy->GetValue() + copy->GetLength());
    };
    // The header digest stops where the payload starts; both payload digests also begin at the
    // main header, not at the payload.
    EXPECT_EQ(valueOf(HeaderSha1Digest), digestOf(EVP_sha1(), map.mainHeaderOffset, map.payloadOffset));
    EXPECT_EQ(valueOf(PayloadSha1Digest), digestOf(EVP_sha1(), map.mainHeaderOffset, bytes.size()));
    EXPECT_EQ(valueOf(PayloadMd5Digest), digestOf(EVP_md5(), map.mainHeaderOffset, bytes.size()));
}

TEST(RpmSigner, PayloadEndingOnOrJustPastAChunkBoundaryIsDigestedWhole) {
    for (std::size_t total : {std::size_t{131072}, std::size_t{131073}, std::size_t{65536 + 200}}) {
        // The region entry and its trailer alone: the main header starts at 144 and is 16 bytes.
        std::vector<std::uint8_t> bytes = SyntheticPackage(1, 16, total);
        // Bytes 144 to 159 stay zero, a main header without entries or data. Neighbouring payload
        // bytes differ, so a chunk cut short or fed twice shows up in the MD5.
        for (std::size_t i = 160; i < total; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        auto signer = SignerFor(WriteTemporary("boundary.rpm", bytes));
        std::uint64_t mainHeaderOffset = 0;
        std::unique_ptr<RpmSignature> signature = signer->ParseSignature(mainHeaderOffset, false);
        ASSERT_EQ(mainHeaderOffset, 144u);
        signer->PassDigestsToSignature(*signature, mainHeaderOffset, false);

        std::uint8_t expected[16];
        unsigned int length = 0;
        EVP_Digest(bytes.data() + 144, total - 144, expected, &length, EVP_md5(), nullptr);
        std::unique_ptr<DigestBase> md5 = signature->GetDigest(PayloadMd5Digest)->Copy();
        EXPECT_EQ(std::memcmp(md5->GetValue(), expected, 16), 0) << total;
    }
}

TEST(RpmSigner, WriteThroughLeavesRoomForANewSignatureHeader) {
    const std::string path = FixturePath("signed-v3.rpm");
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    const PackageMap map(bytes);
    const std::string outputPath = TestFolder() + "copy.rpm";
    // The manager is shared by the whole process, so this key path outlasts the test.
    Singleton<CertificateManager>::Instance()->SetPgpPublicKeyFilePath(FixturePath("gpg1-key.asc"));
    {
        // Declared before the signer, which keeps a pointer to it and must therefore be destroyed
        // first.
        FileHelper output(TestFolder(), "copy.rpm");
        auto signer = SignerFor(path);
        signer->AttachOutputFile(&output);
        std::string message;
        EXPECT_EQ(signer->Process(true, true, message), Signed);
        output.Close();  // closed: the signer leaves the finished copy on disk

        const std::vector<std::uint8_t> copy = ReadBytes(outputPath);
        ASSERT_GT(copy.size(), 96u);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 96, copy.begin()));
        const std::size_t mainHeaderSize = bytes.size() - map.mainHeaderOffset;
        // The size subtracted counts the payload too, so what remains after the 96-byte lead is
        // the zero-filled gap. As 96 is a multiple of 8, a gap that is one as well keeps the main
        // header aligned.
        const std::size_t room = copy.size() - 96 - mainHeaderSize;
        EXPECT_EQ(room % 8, 0u);
        EXPECT_TRUE(std::all_of(copy.begin() + 96, copy.begin() + 96 + room, [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(bytes.begin() + map.mainHeaderOffset, bytes.end(), copy.begin() + 96 + room));
    }
    {
        // A copy still open when the signer goes is removed from disk.
        FileHelper output(TestFolder(), "unfinished.rpm");
        auto signer = SignerFor(path);
        signer->AttachOutputFile(&output);
        std::string message;
        signer->Process(true, true, message);
        // Destroying the signer by hand lets the check run while the output object still exists,
        // so the removal is the signer's doing.
        signer.reset();
        EXPECT_FALSE(FileHelper::IsExist(TestFolder() + "unfinished.rpm"));
    }
}

TEST(RpmSigner, WriteThroughNeedsAnOutputFileAndContentInfoIsNotImplemented) {
    auto signer = SignerFor(FixturePath("signed-v3.rpm"));
    std::string message;
    // The same package and arguments as in the write-through test, but no output attached: this
    // must throw, not return a status.
    EXPECT_THROW(signer->Process(true, true, message), ArgumentException);
    EXPECT_EQ(ErrorOf<NotImplementedException>([&] { signer->BuildContentInfo(); }),
              "Not implemented: RpmSigner::BuildContentInfo() is not implemented");
}
