#include "rpm/VerifySet.h"

#include <vector>

#include "crypto/Digest.h"
#include "crypto/DigestPipeline.h"
#include "rpm/RpmPackage.h"

DigestBase* RangeDigests::Of(VerifyRange range, std::uint8_t hash) {
    const auto key = std::make_pair(range, hash);
    auto found = _Digests.find(key);
    if (found == _Digests.end()) found = _Digests.emplace(key, CreatePgpHashDigest(hash)).first;
    return found->second.get();
}

std::uint64_t RangeDigests::Feed(const RpmPackage& package) {
    const std::span<const std::uint8_t> header = package.MainHeaderBytes();
    std::vector<DigestBase*> overPayload;
    for (const auto& [key, digest] : _Digests) {
        if (!digest) continue;
        if (CoversHeader(key.first)) digest->Update(header.data(), header.size());
        if (CoversPayload(key.first)) overPayload.push_back(digest.get());
    }
    return FeedFileToDigests(package.File(), package.PayloadOffset(), overPayload);
}
