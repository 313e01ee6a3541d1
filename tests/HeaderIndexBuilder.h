#pragma once
// An RPM header's index entries followed by its data store, built entry by entry, for the tests
// of the header readers.

#include <cstdint>
#include <vector>

struct HeaderIndexBuilder {
    struct Entry { std::uint32_t tag, type, offset, count; };
    std::vector<Entry> entries;
    std::vector<std::uint8_t> store;

    HeaderIndexBuilder& Add(std::uint32_t tag, std::uint32_t type, std::uint32_t offset, std::uint32_t count) {
        entries.push_back({tag, type, offset, count});
        return *this;
    }
    // The index, every field big-endian, then the store.
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> out;
        for (const Entry& e : entries) {
            for (std::uint32_t v : {e.tag, e.type, e.offset, e.count}) {
                for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            }
        }
        out.insert(out.end(), store.begin(), store.end());
        return out;
    }
};
