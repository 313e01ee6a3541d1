// The payload road: every digest sees every byte from the offset on, once, in order, whatever the
// chunking and whichever road (calling thread or a thread per digest); a copy receives the same
// bytes; failures of a digest or of the copy pass through; no thread outlives the call.

#include "crypto/DigestPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "crypto/Digest.h"
#include "support/Exceptions.h"
#include "support/FileHelper.h"
#include "TestFiles.h"

namespace {

// Repeatable pseudo-random bytes from a xorshift generator. Unlike a short repeating pattern, they
// make a lost, doubled or swapped chunk visible. The start value must not be zero, because shifts
// and xors would then yield zeros for ever.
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

// The reference value: the same bytes given to a digest in a single update, with no file, chunks
// or threads involved.
std::vector<std::uint8_t> DigestOf(soapWrap::HashAlgorithm type, const std::uint8_t* data, std::size_t size) {
    Digest digest(type);
    digest.Update(data, size);
    std::vector<std::uint8_t> value(digest.GetLength());
    digest.GetValue(value.data());
    return value;
}

// Reads the value of a digest that has already been fed. GetValue is given no buffer size, so the
// buffer is sized from GetLength first.
std::vector<std::uint8_t> ValueOf(DigestBase& digest) {
    std::vector<std::uint8_t> value(digest.GetLength());
    digest.GetValue(value.data());
    return value;
}

// A digest that records what it was fed, and fails on request once it has seen enough.
class RecordingDigest : public DigestBase {
public:
    // With the default limit the digest never fails, since no vector can hold more than SIZE_MAX
    // bytes. Md5 merely satisfies the base class; nothing is hashed here.
    explicit RecordingDigest(std::size_t failAfter = SIZE_MAX) : DigestBase(soapWrap::Md5), _FailAfter(failAfter) {}
    std::unique_ptr<DigestBase> Copy() const override { return nullptr; }
    void Update(const void* data, std::size_t length) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // Recorded before the limit is checked, so the bytes of the failing update are in the
        // record too, and every non-empty update after it fails as well.
        seen.insert(seen.end(), bytes, bytes + length);
        if (seen.size() > _FailAfter) throw DigestException("Error during recording digest update");
    }
    std::uint32_t GetLength() const override { return 0; }
    void GetValue(std::uint8_t*) override {}
    const std::uint8_t* GetValue() override { return nullptr; }

    // Not guarded by a lock: the tests read it only after FeedFileToDigests has returned or
    // thrown.
    std::vector<std::uint8_t> seen;

private:
    std::size_t _FailAfter;
};

// Digest threads whose work has not returned yet.
std::atomic<int> runningDigestThreads{0};

// Counts up on the starting thread, before the new one exists, so a thread that has not begun to
// run is already included. The count drops only after the work has returned; a value above zero
// after a feed therefore means that the feed left a thread working.
std::thread StartCountedThread(std::function<void()> work) {
    ++runningDigestThreads;
    return std::thread([work = std::move(work)] {
        work();
        --runningDigestThreads;
    });
}

// The file buffer size, used as the unit for test sizes so that the cases land on, just before and
// just after its multiples.
constexpr std::size_t Block = FileHelper::GetBufferSize();

struct Road {
    const char* name;
    DigestPipelineSettings settings;
};

// The calling thread, and a thread per digest (the last one with the reader) with a ring small
// enough to wrap many times.
std::vector<Road> Roads() {
    Road callingThread{"calling thread", {}};
    // No test file reaches this threshold, which keeps the work on the calling thread; the
    // threshold of 0 below puts even the smallest files on the threaded road.
    callingThread.settings.threadThreshold = UINT64_MAX;
    Road threaded{"thread per digest", {}};
    threaded.settings.threadThreshold = 0;
    threaded.settings.ringChunks = 2;
    threaded.settings.startThread = StartCountedThread;
    return {callingThread, threaded};
}

}  // namespace

TEST(DigestPipeline, EveryDigestSeesTheWholeTailWhateverTheAlignmentAndRoad) {
    struct Case {
        std::size_t size;
        std::size_t offset;
    };
    // The first two leave an empty tail: offset 0 of 0 bytes, and an offset equal to the size.
    // Block + 1 from Block leaves one byte, and 3 * Block + 7 from Block - 1 leaves 2 * Block + 8,
    // so neither start nor end is aligned.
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
    for (const Road& road : Roads()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road.name) + ": size " + std::to_string(c.size) + " offset " +
                         std::to_string(c.offset));
            const auto bytes = PatternBytes(c.size);
            const std::string path = WriteTemporary("pipeline.bin", bytes);
            // The file and the digests are new for each case and road, so no reading position or
            // partial hash carries over.
            FileHelper file(path);
            Digest md5(soapWrap::Md5);
            Digest sha1(soapWrap::Sha1);
            RecordingDigest recorder;
            DigestBase* const digests[] = {&md5, &sha1, &recorder};
            const std::uint64_t fed = FeedFileToDigests(file, c.offset, digests, nullptr, road.settings);
            EXPECT_EQ(runningDigestThreads.load(), 0);
            // The result counts the bytes from the offset on, not the file size: 100 bytes from
            // offset 37 give 63.
            EXPECT_EQ(fed, c.size - c.offset);
            EXPECT_EQ(ValueOf(md5), DigestOf(soapWrap::Md5, bytes.data() + c.offset, c.size - c.offset));
            EXPECT_EQ(ValueOf(sha1), DigestOf(soapWrap::Sha1, bytes.data() + c.offset, c.size - c.offset));
            // Comparing the bytes themselves shows what went wrong where a hash would only differ.
            // As the last of three digests, the recorder also covers the one that shares the
            // reader's thread.
            EXPECT_EQ(recorder.seen, std::vector<std::uint8_t>(bytes.begin() + c.offset, bytes.end()));
        }
    }
}

TEST(DigestPipeline, CopyReceivesTheSameBytesAsTheDigests) {
    const auto bytes = PatternBytes(5 * Block + 99);
    const std::string path = WriteTemporary("pipeline-copy-in.bin", bytes);
    const std::size_t offset = 777;
    const std::vector<std::uint8_t> tail(bytes.begin() + offset, bytes.end());
    for (const Road& road : Roads()) {
        SCOPED_TRACE(road.name);
        RecordingDigest first;
        RecordingDigest second;
        {
            FileHelper file(path);
            // Created for writing in the test folder. The inner scope closes it before the
            // contents are read back; until then, bytes could still sit in its buffer.
            FileHelper copy(TestFolder(), "pipeline-copy-out.bin");
            DigestBase* const digests[] = {&first, &second};
            FeedFileToDigests(file, offset, digests, &copy, road.settings);
        }
        EXPECT_EQ(first.seen, tail);
        EXPECT_EQ(second.seen, tail);
        EXPECT_EQ(ReadBytes(TestFolder() + "pipeline-copy-out.bin"), tail);
    }
}

TEST(DigestPipeline, FailuresOfADigestOrOfTheCopyPassThroughAfterEveryThreadEnded) {
    const auto bytes = PatternBytes(8 * Block);
    const std::string path = WriteTemporary("pipeline-fail.bin", bytes);
    for (const Road& road : Roads()) {
        SCOPED_TRACE(road.name);
        // The failing digest on a thread of its own, and with the reader.
        for (bool failingFirst : {true, false}) {
            FileHelper file(path);
            RecordingDigest healthy;
            // Fails on the update that takes it past 3 of the 8 blocks, while there is still data
            // to read and the healthy digest is still being fed.
            RecordingDigest failing(3 * Block);
            DigestBase* const first = failingFirst ? &failing : &healthy;
            DigestBase* const second = failingFirst ? &healthy : &failing;
            DigestBase* const digests[] = {first, second};
            try {
                FeedFileToDigests(file, 0, digests, nullptr, road.settings);
                // Reached only when nothing was raised. It records the failure without throwing,
                // so the remaining combinations still run.
                ADD_FAILURE() << "the digest's failure was lost";
            } catch (const DigestException& failure) {
                // The digest threw the text without the prefix, which DigestException adds itself.
                // The catch also shows that the exception kept its type on its way from a digest
                // thread to the caller.
                EXPECT_STREQ(failure.what(), "Digest calculation error: Error during recording digest update");
            }
        }
        // The digests were locals of the loop above, so a thread that outlived the failed call
        // would be using destroyed objects.
        EXPECT_EQ(runningDigestThreads.load(), 0);
        {
            // Writes to /dev/full fail once the stream flushes, partway through the file.
            FileHelper file(path);
            // Folder and name join to /dev/full, a Linux device that can be opened for writing but
            // answers writes with "no space left".
            FileHelper full("/dev/", "full");
            RecordingDigest first;
            RecordingDigest second;
            DigestBase* const digests[] = {&first, &second};
            EXPECT_THROW(FeedFileToDigests(file, 0, digests, &full, road.settings), FileIoException);
        }
        EXPECT_EQ(runningDigestThreads.load(), 0);
    }
}

TEST(DigestPipeline, AThreadThatCannotStartLeavesTheRoadToTheCallingThread) {
    const auto bytes = PatternBytes(6 * Block + 3);
    const std::string path = WriteTemporary("pipeline-nothread.bin", bytes);
    std::atomic<int> started{0};
    DigestPipelineSettings settings;
    settings.threadThreshold = 0;
    settings.startThread = [&started](std::function<void()> work) {
        // fetch_add returns the count before the call: the first start sees 0 and gets its thread,
        // the second sees 1 and throws as std::thread does when the system has none to give.
        if (started.fetch_add(1) == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(work));
    };
    FileHelper file(path);
    Digest md5(soapWrap::Md5);
    Digest sha1(soapWrap::Sha1);
    RecordingDigest recorder;
    // Threads for the first two; the second of them cannot start.
    DigestBase* const digests[] = {&md5, &sha1, &recorder};
    // One digest already has a thread when the second start fails. The values below match only if
    // the change of road neither skips bytes nor feeds any digest twice.
    EXPECT_EQ(FeedFileToDigests(file, 10, digests, nullptr, settings), bytes.size() - 10);
    // Two attempts for three digests: the last one needs no thread, and the failed start is not
    // tried again.
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(ValueOf(md5), DigestOf(soapWrap::Md5, bytes.data() + 10, bytes.size() - 10));
    EXPECT_EQ(ValueOf(sha1), DigestOf(soapWrap::Sha1, bytes.data() + 10, bytes.size() - 10));
    EXPECT_EQ(recorder.seen, std::vector<std::uint8_t>(bytes.begin() + 10, bytes.end()));
}

TEST(DigestPipeline, NoThreadStartsWhileThreadsAreOff) {
    const auto bytes = PatternBytes(4 * Block);
    const std::string path = WriteTemporary("pipeline-off.bin", bytes);
    int started = 0;
    DigestPipelineSettings settings;
    // With this threshold and two digests, the feed would otherwise start a thread for the first
    // of them, so a count of zero is due to the guard alone.
    settings.threadThreshold = 0;
    settings.startThread = [&started](std::function<void()> work) {
        ++started;
        return std::thread(std::move(work));
    };
    FileHelper file(path);
    Digest md5(soapWrap::Md5);
    Digest sha1(soapWrap::Sha1);
    DigestBase* const digests[] = {&md5, &sha1};
    {
        // Works through its lifetime: the inner scope ends it before Active is asked below, which
        // must then answer false.
        DigestThreadsOff off;
        FeedFileToDigests(file, 0, digests, nullptr, settings);
    }
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(DigestThreadsOff::Active());
    // Turning threads off changes who does the work, not the result.
    EXPECT_EQ(ValueOf(md5), DigestOf(soapWrap::Md5, bytes.data(), bytes.size()));
}
