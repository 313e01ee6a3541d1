#include "rpm/VerifySet.h"

#include <vector>

#include "crypto/Digest.h"
#include "crypto/DigestPipeline.h"
#include "rpm/RpmPackage.h"

DigestBase* RangeDigests::Of(VerifyRange range, std::uint8_t hash, std::span<const std::uint8_t> salt) {
    Key key(range, hash, std::vector<std::uint8_t>(salt.begin(), salt.end()));
    auto found = _Digests.find(key);
    if (found == _Digests.end()) {
        std::unique_ptr<DigestBase> digest = CreatePgpHashDigest(hash);
        if (digest && !salt.empty()) digest->Update(salt.data(), salt.size());
        found = _Digests.emplace(std::move(key), std::move(digest)).first;
    }
    return found->second.get();
}

std::uint64_t RangeDigests::Feed(const RpmPackage& package) {
    const std::span<const std::uint8_t> header = package.MainHeaderBytes();
    std::vector<DigestBase*> overPayload;
    for (const auto& [key, digest] : _Digests) {
        if (!digest) continue;
        const VerifyRange range = std::get<VerifyRange>(key);
        if (CoversHeader(range)) digest->Update(header.data(), header.size());
        if (CoversPayload(range)) overPayload.push_back(digest.get());
    }
    return FeedFileToDigests(package.File(), package.PayloadOffset(), overPayload);
}
