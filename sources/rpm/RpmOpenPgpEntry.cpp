/*
 * Walks a string array one NUL-terminated text at a time and decodes each from base64. Element i
 * of the result belongs to text i, since a text that cannot be decoded keeps its place.
 */
#include "rpm/RpmOpenPgpEntry.h"

#include <limits>
#include <memory>

#include "support/Base64.h"
#include "support/ByteReader.h"

std::vector<RpmOpenPgpElement> SplitOpenPgpEntry(std::span<const std::uint8_t> data, std::uint32_t count) {
    ByteReader reader(data.data(), data.size());
    std::vector<RpmOpenPgpElement> elements;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The text ends before its NUL, which the Skip below steps over to reach the next text.
        ByteReader text = reader.TakeUntil(0, "RPM OpenPGP signature entry");
        reader.Skip(1, "RPM OpenPGP signature entry");
        RpmOpenPgpElement& element = elements.emplace_back();
        // A text beyond a 32-bit length cannot be in a signature header of rpm's bounds.
        if (text.Size() > std::numeric_limits<std::uint32_t>::max()) continue;
        std::uint32_t length = 0;
        const std::unique_ptr<std::uint8_t[]> decoded =
            Base64::Decode(text.Current(), static_cast<std::uint32_t>(text.Size()), length);
        if (!decoded) continue;
        element._IsBase64 = true;
        element._Packet.assign(decoded.get(), decoded.get() + length);
    }
    return elements;
}
