#pragma once
// Where the sections of a package lie, its big-endian fields, and packages with payload signatures
// of another signer added, made from the committed fixtures inside the tests.

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::uint32_t BigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return (std::uint32_t{bytes.at(at)} << 24) | (std::uint32_t{bytes.at(at + 1)} << 16) |
           (std::uint32_t{bytes.at(at + 2)} << 8) | bytes.at(at + 3);
}

inline void PutBigEndian32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Where the sections of a package lie, read the plain way.
struct PackageMap {
    std::uint32_t signatureEntries;
    std::uint32_t signatureDataSize;
    std::size_t storeOffset;
    std::size_t mainHeaderOffset;
    std::size_t mainStoreOffset;
    std::size_t payloadOffset;

    explicit PackageMap(const std::vector<std::uint8_t>& bytes)
        : signatureEntries(BigEndian32(bytes, 104)), signatureDataSize(BigEndian32(bytes, 108)) {
        storeOffset = 112 + 16 * std::size_t{signatureEntries};
        mainHeaderOffset = (storeOffset + signatureDataSize + 7) / 8 * 8;
        mainStoreOffset = mainHeaderOffset + 16 + 16 * std::size_t{BigEndian32(bytes, mainHeaderOffset + 8)};
        payloadOffset = mainStoreOffset + BigEndian32(bytes, mainHeaderOffset + 12);
    }

    // File offset of the data of the last signature header entry with this tag, or 0.
    std::size_t EntryData(const std::vector<std::uint8_t>& bytes, std::uint32_t tag, std::uint32_t* count = nullptr) const {
        std::size_t found = 0;
        for (std::uint32_t i = 0; i < signatureEntries; ++i) {
            const std::size_t entry = 112 + 16 * std::size_t{i};
            if (BigEndian32(bytes, entry) == tag) {
                found = storeOffset + BigEndian32(bytes, entry + 8);
                if (count) *count = BigEndian32(bytes, entry + 12);
            }
        }
        return found;
    }
    std::size_t EntryIndex(const std::vector<std::uint8_t>& bytes, std::uint32_t tag) const {
        for (std::uint32_t i = 0; i < signatureEntries; ++i) {
            if (BigEndian32(bytes, 112 + 16 * std::size_t{i}) == tag) return 112 + 16 * std::size_t{i};
        }
        return 0;
    }
};

// The package with count more payload-signature entries, all pointing at one signature packet of
// another signer, appended to the data store (or each at a copy of its own, when !shared). Main
// header and payload stay as they are.
inline std::vector<std::uint8_t> WithForeignPayloadSignatures(const std::vector<std::uint8_t>& package,
                                                       const std::vector<std::uint8_t>& foreign, std::uint32_t count,
                                                       bool shared = true) {
    const PackageMap map(package);
    const PackageMap foreignMap(foreign);
    std::uint32_t length = 0;
    const auto at = static_cast<std::ptrdiff_t>(foreignMap.EntryData(foreign, 1002, &length));
    std::vector<std::uint8_t> out(package.begin(), package.begin() + static_cast<std::ptrdiff_t>(map.storeOffset));
    for (std::uint32_t i = 0; i < count; ++i) {
        out.resize(out.size() + 16);
        const std::size_t entry = out.size() - 16;
        PutBigEndian32(out, entry, 1002);
        PutBigEndian32(out, entry + 4, 7);
        PutBigEndian32(out, entry + 8, map.signatureDataSize + (shared ? 0 : i * length));
        PutBigEndian32(out, entry + 12, length);
    }
    const std::uint32_t copies = shared ? 1 : count;
    PutBigEndian32(out, 104, map.signatureEntries + count);
    PutBigEndian32(out, 108, map.signatureDataSize + copies * length);
    out.insert(out.end(), package.begin() + static_cast<std::ptrdiff_t>(map.storeOffset),
               package.begin() + static_cast<std::ptrdiff_t>(map.storeOffset + map.signatureDataSize));
    for (std::uint32_t i = 0; i < copies; ++i) {
        out.insert(out.end(), foreign.begin() + at, foreign.begin() + at + length);
    }
    out.resize((out.size() + 7) / 8 * 8, 0);
    out.insert(out.end(), package.begin() + static_cast<std::ptrdiff_t>(map.mainHeaderOffset), package.end());
    return out;
}
