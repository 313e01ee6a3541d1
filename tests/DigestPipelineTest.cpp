// The payload road: every digest sees every byte from the offset on, once, in order, whatever the
// chunking; a copy receives the same bytes; failures of a digest or of the copy pass through.

#include "DigestPipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Digest.h"
#include "Exceptions.h"
#include "FileHelper.h"
#include "Fixtures.h"

namespace {

std::vector<std::uint8_t> PatternBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = 2463534242u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

std::vector<std::uint8_t> DigestOf(soapWrap::HashAlgorithm type, const std::uint8_t* data, std::size_t size) {
    Digest digest(type);
    digest.Update(data, size);
    std::vector<std::uint8_t> value(digest.GetLength());
    digest.GetValue(value.data());
    return value;
}

std::vector<std::uint8_t> ValueOf(DigestBase& digest) {
    std::vector<std::uint8_t> value(digest.GetLength());
    digest.GetValue(value.data());
    return value;
}

// A digest that records what it was fed, and fails on request once it has seen enough.
class RecordingDigest : public DigestBase {
public:
    explicit RecordingDigest(std::size_t failAfter = SIZE_MAX) : DigestBase(soapWrap::Md5), _FailAfter(failAfter) {}
    std::unique_ptr<DigestBase> Copy() const override { return nullptr; }
    void Update(const void* data, std::size_t length) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        seen.insert(seen.end(), bytes, bytes + length);
        if (seen.size() > _FailAfter) throw DigestException("Error during recording digest update");
    }
    std::uint32_t GetLength() const override { return 0; }
    void GetValue(std::uint8_t*) override {}
    const std::uint8_t* GetValue() override { return nullptr; }

    std::vector<std::uint8_t> seen;

private:
    std::size_t _FailAfter;
};

constexpr std::size_t Block = FileHelper::GetBufferSize();

}  // namespace

TEST(DigestPipeline, EveryDigestSeesTheWholeTailWhateverTheAlignment) {
    struct Case {
        std::size_t size;
        std::size_t offset;
    };
    const Case cases[] = {
        {0, 0},
        {100, 100},
        {100, 37},
        {Block, 0},
        {Block, 1},
        {Block + 1, Block},
        {3 * Block - 1, 5},
        {3 * Block + 7, Block - 1},
        {40 * Block + 12345, 4321},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " offset " + std::to_string(c.offset));
        const auto bytes = PatternBytes(c.size);
        const std::string path = WriteTemporary("pipeline.bin", bytes);
        FileHelper file(path);
        Digest md5(soapWrap::Md5);
        Digest sha1(soapWrap::Sha1);
        DigestBase* const digests[] = {&md5, &sha1};
        const std::uint64_t fed = FeedFileToDigests(file, c.offset, digests);
        EXPECT_EQ(fed, c.size - c.offset);
        EXPECT_EQ(ValueOf(md5), DigestOf(soapWrap::Md5, bytes.data() + c.offset, c.size - c.offset));
        EXPECT_EQ(ValueOf(sha1), DigestOf(soapWrap::Sha1, bytes.data() + c.offset, c.size - c.offset));
    }
}

TEST(DigestPipeline, CopyReceivesTheSameBytesAsTheDigests) {
    const auto bytes = PatternBytes(5 * Block + 99);
    const std::string path = WriteTemporary("pipeline-copy-in.bin", bytes);
    const std::size_t offset = 777;
    RecordingDigest recorder;
    {
        FileHelper file(path);
        FileHelper copy(TestFolder(), "pipeline-copy-out.bin");
        DigestBase* const digests[] = {&recorder};
        FeedFileToDigests(file, offset, digests, &copy);
    }
    const std::vector<std::uint8_t> tail(bytes.begin() + offset, bytes.end());
    EXPECT_EQ(recorder.seen, tail);
    EXPECT_EQ(ReadBytes(TestFolder() + "pipeline-copy-out.bin"), tail);
}

TEST(DigestPipeline, FailuresOfADigestOrOfTheCopyPassThrough) {
    const auto bytes = PatternBytes(8 * Block);
    const std::string path = WriteTemporary("pipeline-fail.bin", bytes);
    {
        FileHelper file(path);
        RecordingDigest healthy;
        RecordingDigest failing(3 * Block);
        DigestBase* const digests[] = {&healthy, &failing};
        EXPECT_THROW(FeedFileToDigests(file, 0, digests), DigestException);
    }
    {
        // Writes to /dev/full fail once the stream flushes, partway through the file.
        FileHelper file(path);
        FileHelper full("/dev/", "full");
        RecordingDigest healthy;
        DigestBase* const digests[] = {&healthy};
        EXPECT_THROW(FeedFileToDigests(file, 0, digests, &full), FileIoException);
    }
}
