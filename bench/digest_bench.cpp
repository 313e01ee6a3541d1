// The digest pipeline of a package check on its own: every chunk of main header and payload goes
// through MD5 and then SHA-1. The raw EVP cases are the floor that the Digest wrapper is held to.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "crypto/Digest.h"

namespace {

std::vector<std::uint8_t> RandomChunk(std::size_t size)
{
    std::vector<std::uint8_t> chunk(size);
    std::mt19937 generator(20240601);
    for (auto& byte : chunk) {
        byte = static_cast<std::uint8_t>(generator());
    }
    return chunk;
}

void SetThroughput(benchmark::State& state, std::size_t chunkSize)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunkSize));
}

void DigestMd5ThenSha1(benchmark::State& state)
{
    const auto chunk = RandomChunk(static_cast<std::size_t>(state.range(0)));
    Digest md5(soapWrap::HashAlgorithm::Md5);
    Digest sha1(soapWrap::HashAlgorithm::Sha1);
    for (auto _ : state) {
        md5.Update(chunk.data(), chunk.size());
        sha1.Update(chunk.data(), chunk.size());
    }
    benchmark::DoNotOptimize(md5.GetValue());
    benchmark::DoNotOptimize(sha1.GetValue());
    SetThroughput(state, chunk.size());
}

void DigestOne(benchmark::State& state, soapWrap::HashAlgorithm type)
{
    const auto chunk = RandomChunk(static_cast<std::size_t>(state.range(0)));
    Digest digest(type);
    for (auto _ : state) {
        digest.Update(chunk.data(), chunk.size());
    }
    benchmark::DoNotOptimize(digest.GetValue());
    SetThroughput(state, chunk.size());
}

void DigestMd5(benchmark::State& state) { DigestOne(state, soapWrap::HashAlgorithm::Md5); }
void DigestSha1(benchmark::State& state) { DigestOne(state, soapWrap::HashAlgorithm::Sha1); }

struct EvpContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using EvpContext = std::unique_ptr<EVP_MD_CTX, EvpContextDeleter>;

EvpContext NewContext(const EVP_MD* algorithm)
{
    EvpContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
        return nullptr;
    }
    return context;
}

// The same work straight on OpenSSL, without the wrapper.
void EvpMd5ThenSha1(benchmark::State& state)
{
    const auto chunk = RandomChunk(static_cast<std::size_t>(state.range(0)));
    EvpContext md5 = NewContext(EVP_md5());
    EvpContext sha1 = NewContext(EVP_sha1());
    if (!md5 || !sha1) {
        state.SkipWithError("cannot create the OpenSSL digest contexts");
        return;
    }
    for (auto _ : state) {
        EVP_DigestUpdate(md5.get(), chunk.data(), chunk.size());
        EVP_DigestUpdate(sha1.get(), chunk.data(), chunk.size());
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    EVP_DigestFinal_ex(md5.get(), value, nullptr);
    EVP_DigestFinal_ex(sha1.get(), value, nullptr);
    benchmark::DoNotOptimize(value);
    SetThroughput(state, chunk.size());
}

// A whole 64 MiB stream per iteration, with the digests' creation and finish, through a 64 KiB
// buffer refilled from a larger source as a file read would: the cache behaviour of a real check.
void DigestStream(benchmark::State& state)
{
    constexpr std::size_t streamSize = 64u << 20;
    const std::size_t chunkSize = static_cast<std::size_t>(state.range(0));
    const auto source = RandomChunk(streamSize);
    std::vector<std::uint8_t> buffer(chunkSize);
    for (auto _ : state) {
        Digest md5(soapWrap::HashAlgorithm::Md5);
        Digest sha1(soapWrap::HashAlgorithm::Sha1);
        for (std::size_t offset = 0; offset < streamSize; offset += chunkSize) {
            const std::size_t length = std::min(chunkSize, streamSize - offset);
            std::copy_n(source.data() + offset, length, buffer.data());
            md5.Update(buffer.data(), length);
            sha1.Update(buffer.data(), length);
        }
        benchmark::DoNotOptimize(md5.GetValue());
        benchmark::DoNotOptimize(sha1.GetValue());
    }
    SetThroughput(state, streamSize);
}

}  // namespace

BENCHMARK(DigestMd5ThenSha1)->Arg(16 << 10)->Arg(64 << 10)->Arg(256 << 10);
BENCHMARK(EvpMd5ThenSha1)->Arg(16 << 10)->Arg(64 << 10)->Arg(256 << 10);
BENCHMARK(DigestMd5)->Arg(64 << 10);
BENCHMARK(DigestSha1)->Arg(64 << 10);
BENCHMARK(DigestStream)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
