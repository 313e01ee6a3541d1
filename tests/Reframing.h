#pragma once
// A genuine version 4 signature re-wrapped as a version 3 packet of type 0xFF, as a forger would
// build it, and packages that carry such a packet: the octets that version 4 hashes after the
// signed data, up to its final 0x04, move into the data, and the version 3 time field takes the
// trailer's length, so that the digest input stays the same.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "PackageMap.h"
#include "TestFiles.h"

struct ReframedSignature {
    // An old-format signature packet of version 3, type 0xFF.
    std::vector<std::uint8_t> packet;
    // What the signed data must end with for the packet to verify.
    std::vector<std::uint8_t> movedOctets;
};

// The one signature packet of version 4 at the start of bytes (either header format), re-wrapped.
inline ReframedSignature ReframedAsVersion3(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2 || (bytes[0] & 0x80) == 0) throw std::runtime_error("not an OpenPGP packet");
    std::size_t bodyStart = 0;
    std::size_t bodyLength = 0;
    if ((bytes[0] & 0x40) == 0) {
        const std::size_t octets = std::size_t{1} << (bytes[0] & 0x03);
        if (octets > 4 || bytes.size() < 1 + octets) throw std::runtime_error("unexpected packet length");
        for (std::size_t i = 0; i < octets; ++i) bodyLength = (bodyLength << 8) | bytes[1 + i];
        bodyStart = 1 + octets;
    } else if (bytes[1] < 192) {
        bodyLength = bytes[1];
        bodyStart = 2;
    } else if (bytes[1] < 224 && bytes.size() >= 3) {
        bodyLength = ((std::size_t{bytes[1]} - 192) << 8) + bytes[2] + 192;
        bodyStart = 3;
    } else {
        throw std::runtime_error("unexpected packet length");
    }
    if (bytes.size() < bodyStart + bodyLength) throw std::runtime_error("packet runs past its data");
    const std::span<const std::uint8_t> body = bytes.subspan(bodyStart, bodyLength);
    if (body.size() < 6 || body[0] != 4) throw std::runtime_error("not a version 4 signature");
    const std::size_t hashedLength = (std::size_t{body[4]} << 8) | body[5];
    const std::size_t unhashedAt = 6 + hashedLength;
    const std::size_t unhashedLength = (std::size_t{body[unhashedAt]} << 8) | body[unhashedAt + 1];
    const std::size_t valueAt = unhashedAt + 2 + unhashedLength;

    // The key ID from the issuer subpacket, else from the end of the issuer fingerprint.
    std::vector<std::uint8_t> keyId;
    const auto scan = [&](std::size_t at, std::size_t end) {
        while (at < end && keyId.empty()) {
            std::size_t length = body[at++];
            if (length >= 192) length = ((length - 192) << 8) + body[at++] + 192;
            const std::uint8_t type = body[at] & 0x7F;
            if (type == 16 && length == 9) keyId.assign(body.begin() + at + 1, body.begin() + at + 9);
            if (type == 33 && length == 22) keyId.assign(body.begin() + at + 14, body.begin() + at + 22);
            at += length;
        }
    };
    scan(unhashedAt + 2, valueAt);
    scan(6, 6 + hashedLength);
    if (keyId.size() != 8) throw std::runtime_error("the signature names no key ID");

    ReframedSignature reframed;
    reframed.movedOctets.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(6 + hashedLength));
    reframed.movedOctets.push_back(0x04);
    const auto trailerLength = static_cast<std::uint32_t>(6 + hashedLength);

    std::vector<std::uint8_t> v3 = {3, 5, 0xFF};
    for (int shift = 24; shift >= 0; shift -= 8) v3.push_back(static_cast<std::uint8_t>(trailerLength >> shift));
    v3.insert(v3.end(), keyId.begin(), keyId.end());
    v3.push_back(body[2]);  // public key algorithm
    v3.push_back(body[3]);  // hash algorithm
    v3.insert(v3.end(), body.begin() + static_cast<std::ptrdiff_t>(valueAt), body.end());  // hash prefix and value
    reframed.packet = {0x89, static_cast<std::uint8_t>(v3.size() >> 8), static_cast<std::uint8_t>(v3.size())};
    reframed.packet.insert(reframed.packet.end(), v3.begin(), v3.end());
    return reframed;
}

// The bytes of a signature header entry's data, by its type.
inline std::vector<std::uint8_t> EntryBytes(const std::vector<std::uint8_t>& store, std::uint32_t type,
                                            std::uint32_t offset, std::uint32_t count) {
    std::size_t end = offset;
    switch (type) {
        case 6: case 8: case 9:  // strings, each with its NUL
            for (std::uint32_t n = 0; n < (type == 6 ? 1u : count); ++n) {
                while (store.at(end) != 0) ++end;
                ++end;
            }
            break;
        case 3: end += 2 * std::size_t{count}; break;
        case 4: end += 4 * std::size_t{count}; break;
        case 5: end += 8 * std::size_t{count}; break;
        default: end += count; break;
    }
    return std::vector<std::uint8_t>(store.begin() + offset, store.begin() + static_cast<std::ptrdiff_t>(end));
}

// The package with its signature entry of the tag holding packet (the entry added in tag order when
// there is none). The store is laid out again as rpm lays it out: the entries' data in index order,
// each aligned for its type, the region trailer last, counting every entry.
inline std::vector<std::uint8_t> WithSignatureEntry(const std::vector<std::uint8_t>& package, std::uint32_t tag,
                                                    std::uint32_t type, std::uint32_t count,
                                                    const std::vector<std::uint8_t>& data);

inline std::vector<std::uint8_t> WithSignaturePacket(const std::vector<std::uint8_t>& package, std::uint32_t tag,
                                                     const std::vector<std::uint8_t>& packet) {
    return WithSignatureEntry(package, tag, 7, static_cast<std::uint32_t>(packet.size()), packet);
}

// The same with an entry of any type: data are its count values, NULs of strings included.
inline std::vector<std::uint8_t> WithSignatureEntry(const std::vector<std::uint8_t>& package, std::uint32_t tag,
                                                    std::uint32_t type, std::uint32_t count,
                                                    const std::vector<std::uint8_t>& data) {
    const PackageMap map(package);
    const std::vector<std::uint8_t> store(package.begin() + static_cast<std::ptrdiff_t>(map.storeOffset),
                                          package.begin() + static_cast<std::ptrdiff_t>(map.storeOffset + map.signatureDataSize));
    struct Entry {
        std::uint32_t tag, type, count;
        std::vector<std::uint8_t> data;
    };
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < map.signatureEntries; ++i) {
        const std::size_t at = 112 + 16 * std::size_t{i};
        const std::uint32_t type = BigEndian32(package, at + 4);
        const std::uint32_t count = BigEndian32(package, at + 12);
        entries.push_back({BigEndian32(package, at), type, count, EntryBytes(store, type, BigEndian32(package, at + 8), count)});
    }
    if (entries.empty() || entries[0].tag != 62) throw std::runtime_error("no region entry");
    const Entry signature{tag, type, count, data};
    bool present = false;
    for (Entry& e : entries) {
        if (e.tag == tag) {
            e = signature;
            present = true;
        }
    }
    if (!present) {
        std::size_t place = 1;
        while (place < entries.size() && entries[place].tag < tag) ++place;
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(place), signature);
    }

    std::vector<std::uint8_t> index;
    std::vector<std::uint8_t> newStore;
    std::uint32_t regionOffset = 0;
    const auto addEntry = [&](const Entry& e, std::uint32_t offset) {
        index.resize(index.size() + 16);
        const std::uint32_t values[] = {e.tag, e.type, offset, e.count};
        for (std::size_t field = 0; field < 4; ++field) PutBigEndian32(index, index.size() - 16 + 4 * field, values[field]);
    };
    std::vector<std::uint32_t> offsets;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const std::size_t alignment = entries[i].type == 3 ? 2 : entries[i].type == 4 ? 4 : entries[i].type == 5 ? 8 : 1;
        newStore.resize((newStore.size() + alignment - 1) / alignment * alignment, 0);
        offsets.push_back(static_cast<std::uint32_t>(newStore.size()));
        newStore.insert(newStore.end(), entries[i].data.begin(), entries[i].data.end());
    }
    regionOffset = static_cast<std::uint32_t>(newStore.size());
    std::vector<std::uint8_t> trailer = entries[0].data;
    // The trailer's offset is minus the size of the index that the region covers.
    PutBigEndian32(trailer, 8, static_cast<std::uint32_t>(-16 * static_cast<std::int64_t>(entries.size())));
    newStore.insert(newStore.end(), trailer.begin(), trailer.end());
    addEntry(entries[0], regionOffset);
    for (std::size_t i = 1; i < entries.size(); ++i) addEntry(entries[i], offsets[i - 1]);

    std::vector<std::uint8_t> out(package.begin(), package.begin() + 112);
    PutBigEndian32(out, 104, static_cast<std::uint32_t>(entries.size()));
    PutBigEndian32(out, 108, static_cast<std::uint32_t>(newStore.size()));
    out.insert(out.end(), index.begin(), index.end());
    out.insert(out.end(), newStore.begin(), newStore.end());
    out.resize((out.size() + 7) / 8 * 8, 0);
    out.insert(out.end(), package.begin() + static_cast<std::ptrdiff_t>(map.mainHeaderOffset), package.end());
    return out;
}

// The package with another payload, its MD5 (1004) and size (1000) made to match.
inline std::vector<std::uint8_t> WithPayload(std::vector<std::uint8_t> package, const std::vector<std::uint8_t>& payload) {
    const PackageMap map(package);
    package.resize(map.payloadOffset);
    package.insert(package.end(), payload.begin(), payload.end());
    unsigned int length = 0;
    if (EVP_Digest(package.data() + map.mainHeaderOffset, package.size() - map.mainHeaderOffset,
                   package.data() + map.EntryData(package, 1004), &length, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 failed");
    }
    if (const std::size_t size = map.EntryData(package, 1000); size != 0) {
        PutBigEndian32(package, size, static_cast<std::uint32_t>(package.size() - map.mainHeaderOffset));
    }
    return package;
}

// The two ways to use a reframed signature in a package.
enum class Reframe {
    // The header signature re-wrapped into the header+payload tag; the payload replaced by the
    // moved octets.
    HeaderIntoPayloadTag,
    // The header+payload signature re-wrapped in place; the moved octets appended to the payload.
    PayloadAppended,
};

inline std::vector<std::uint8_t> Reframed(const std::vector<std::uint8_t>& package, std::uint32_t headerTag,
                                          std::uint32_t payloadTag, Reframe how) {
    const PackageMap map(package);
    std::uint32_t count = 0;
    const std::size_t at = map.EntryData(package, how == Reframe::HeaderIntoPayloadTag ? headerTag : payloadTag, &count);
    if (at == 0) throw std::runtime_error("no signature to re-wrap");
    const ReframedSignature reframed = ReframedAsVersion3(std::span(package).subspan(at, count));
    std::vector<std::uint8_t> payload;
    if (how == Reframe::PayloadAppended) {
        payload.assign(package.begin() + static_cast<std::ptrdiff_t>(map.payloadOffset), package.end());
    }
    payload.insert(payload.end(), reframed.movedOctets.begin(), reframed.movedOctets.end());
    return WithPayload(WithSignaturePacket(package, payloadTag, reframed.packet), payload);
}
