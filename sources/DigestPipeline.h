#pragma once
// Streams the rest of a file through a set of digests: the payload road that every verification
// policy shares.

#include <cstdint>
#include <span>

#include "DigestBase.h"
#include "FileHelper.h"

// Streams file from offset to its end once, in chunks of the file's block size, and feeds every
// chunk to every digest in order (and writes it to copyTo when given). Returns the bytes fed.
// A read or write failure passes through as the exception the file raised.
std::uint64_t FeedFileToDigests(FileHelper& file, std::uint64_t offset, std::span<DigestBase* const> digests,
                                FileHelper* copyTo = nullptr);
