#pragma once
// Streams the rest of a file through a set of digests: the payload road that every verification
// policy shares. Above a size threshold each digest but the last runs on a thread of its own over
// the same chunks, read once, and the last one stays with the reader on the calling thread, so the
// road takes as long as its slowest digest rather than all of them in turn; below it, and with a
// single digest, everything stays on the calling thread. List the slowest digest first.

#include <cstdint>
#include <functional>
#include <span>
#include <thread>

#include "crypto/DigestBase.h"
#include "support/FileHelper.h"

// Streams file from offset to its end once, in chunks of the file's block size, and feeds every
// chunk to every digest in order (and writes it to copyTo when given). Returns the bytes fed.
// A failure of a read, a write or a digest passes through as the exception it raised; every
// thread of the call has ended by then.
std::uint64_t FeedFileToDigests(FileHelper& file, std::uint64_t offset, std::span<DigestBase* const> digests,
                                FileHelper* copyTo = nullptr);

// Streams the length bytes of file at offset once, in blocks, to every digest in order (and to
// copyTo when given), on the calling thread: a header that the caller bounded, of which no more
// than one block is held. Returns the bytes fed, fewer than length only where the file ends.
std::uint64_t FeedFileRangeToDigests(FileHelper& file, std::uint64_t offset, std::uint64_t length,
                                     std::span<DigestBase* const> digests, FileHelper* copyTo = nullptr);

struct DigestPipelineSettings {
    // Tails shorter than this stay on the calling thread: below about 1 MiB, starting and joining
    // the threads costs more than the overlap gains (MD5 with SHA-1 on this road).
    std::uint64_t threadThreshold = 1u << 20;
    // Chunks in flight between the reader and the slowest digest.
    std::size_t ringChunks = 16;
    // How a digest thread is started; a starter that throws leaves the whole road to the calling
    // thread.
    std::function<std::thread(std::function<void()>)> startThread = [](std::function<void()> work) {
        return std::thread(std::move(work));
    };
};

std::uint64_t FeedFileToDigests(FileHelper& file, std::uint64_t offset, std::span<DigestBase* const> digests,
                                FileHelper* copyTo, const DigestPipelineSettings& settings);

// While one lives on a thread, the pipelines that this thread runs start no threads: the road of
// a caller that promised to create none.
class DigestThreadsOff {
public:
    DigestThreadsOff();
    ~DigestThreadsOff();
    DigestThreadsOff(const DigestThreadsOff&) = delete;
    DigestThreadsOff& operator=(const DigestThreadsOff&) = delete;

    static bool Active();

private:
    bool _WasActive;
};
