#include "openpgp/PgpPacketReader.h"

#include <string>

#include "openpgp/PgpPacketTag.h"
#include "support/Exceptions.h"

namespace {

// Only the data packets (compressed, symmetrically encrypted, literal, encrypted and protected) may
// use partial or indeterminate lengths; no key or signature packet does.
bool MayStream(std::uint8_t tag) {
    switch (static_cast<PgpPacketTag>(tag)) {
    case PgpPacketTag::CompressedData:
    case PgpPacketTag::SymmetricallyEncryptedData:
    case PgpPacketTag::LiteralData:
    case PgpPacketTag::EncryptedProtectedData:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void RefuseStreamed(std::uint8_t tag) {
    throw DataFormatException("OpenPGP packet of tag " + std::to_string(tag) +
                              " cannot have a partial or indeterminate length");
}

// A new-format length whose first octet is already read; the partial form is handled by the caller.
std::uint32_t NewFormatLength(std::uint8_t first, ByteReader& reader) {
    if (first < 192) {
        return first;
    }
    if (first < 224) {
        return ((std::uint32_t{first} - 192) << 8) + reader.U8("OpenPGP packet length") + 192;
    }
    // 255: a four-octet length follows.
    return reader.U32("OpenPGP packet length");
}

}  // namespace

std::optional<std::uint32_t> PgpPacketReader::OldFormatLength(std::uint8_t header, ByteReader& reader,
                                                             const char* field) {
    switch (header & 0x03) {
    case 0:
        return reader.U8(field);
    case 1:
        return reader.U16(field);
    case 2:
        return reader.U32(field);
    default:
        return std::nullopt;
    }
}

std::optional<PgpRawPacket> PgpPacketReader::Next() {
    if (_Data.AtEnd()) {
        return std::nullopt;
    }
    PgpRawPacket packet;
    packet._Offset = _Data.Position();
    const std::uint8_t header = _Data.U8("OpenPGP packet header");
    if ((header & 0x80) == 0) {
        throw DataFormatException("OpenPGP packet header without its leading bit");
    }
    packet._NewFormat = (header & 0x40) != 0;
    if (!packet._NewFormat) {
        packet._Tag = (header >> 2) & 0x0F;
        const std::optional<std::uint32_t> length = OldFormatLength(header, _Data, "OpenPGP packet length");
        if (!length) {
            // Indeterminate: the packet runs to the end of the data.
            if (!MayStream(packet._Tag)) {
                RefuseStreamed(packet._Tag);
            }
            packet._View = _Data.Rest();
            _Data.Skip(_Data.Remaining(), "OpenPGP packet");
            return packet;
        }
        packet._View = _Data.Take(*length, "OpenPGP packet").Rest();
        return packet;
    }

    packet._Tag = header & 0x3F;
    std::uint8_t first = _Data.U8("OpenPGP packet length");
    if (first < 224 || first == 255) {
        const std::uint32_t length = NewFormatLength(first, _Data);
        packet._View = _Data.Take(length, "OpenPGP packet").Rest();
        return packet;
    }
    if (!MayStream(packet._Tag)) {
        RefuseStreamed(packet._Tag);
    }
    // Partial lengths: chunks of 2^n octets, each but the last followed by the next length, the
    // last given by a regular length.
    bool firstChunk = true;
    while (first >= 224 && first != 255) {
        const std::size_t chunk = std::size_t{1} << (first & 0x1F);
        if (firstChunk && chunk < 512) {
            throw DataFormatException("First partial length of an OpenPGP packet is below 512 octets");
        }
        firstChunk = false;
        const std::span<const std::uint8_t> bytes = _Data.Take(chunk, "OpenPGP packet").Rest();
        packet._AssembledBody.insert(packet._AssembledBody.end(), bytes.begin(), bytes.end());
        first = _Data.U8("OpenPGP packet length");
    }
    const std::uint32_t last = NewFormatLength(first, _Data);
    const std::span<const std::uint8_t> bytes = _Data.Take(last, "OpenPGP packet").Rest();
    packet._AssembledBody.insert(packet._AssembledBody.end(), bytes.begin(), bytes.end());
    packet._Assembled = true;
    return packet;
}
