#include "DigestPipeline.h"

#include <memory>

std::uint64_t FeedFileToDigests(FileHelper& file, std::uint64_t offset, std::span<DigestBase* const> digests,
                                FileHelper* copyTo) {
    // The first chunk ends on a multiple of the block size, so that every later one lines up with
    // the stream's buffer and is read straight into the chunk instead of being copied through it.
    const std::size_t chunkSize = FileHelper::GetBufferSize();
    auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(chunkSize);
    file.Seek(offset);
    std::size_t wanted = chunkSize - static_cast<std::size_t>(offset % chunkSize);
    std::uint64_t fed = 0;
    for (;;) {
        const std::size_t got = static_cast<std::size_t>(file.Read(chunk.get(), wanted));
        for (DigestBase* digest : digests) {
            digest->Update(chunk.get(), got);
        }
        if (copyTo != nullptr) {
            copyTo->WriteBlock(chunk.get(), got);
        }
        fed += got;
        if (got < wanted) {
            return fed;
        }
        wanted = chunkSize;
    }
}
