#pragma once
// Walks a sequence of OpenPGP packets in either header format (RFC 4880 4.2): old-format headers
// with one-, two- and four-octet lengths, and new-format headers with one-, two- and five-octet
// lengths and, for the data packets that may carry them, partial body lengths. The legacy reading
// of PgpMessage keeps its own old-format-only walk.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/ByteReader.h"

struct PgpRawPacket {
    std::uint8_t _Tag = 0;
    bool _NewFormat = false;
    // Offset of the header octet in the data walked.
    std::size_t _Offset = 0;
    // Whether the body came in partial lengths and was put together in _Assembled.
    bool _Assembled = false;
    std::span<const std::uint8_t> _View;
    std::vector<std::uint8_t> _AssembledBody;

    // A view into the data walked, or into the packet itself for an assembled body.
    std::span<const std::uint8_t> Body() const {
        return _Assembled ? std::span<const std::uint8_t>(_AssembledBody) : _View;
    }
};

class PgpPacketReader {
public:
    // The data must outlive the reader and every packet it returns.
    explicit PgpPacketReader(std::span<const std::uint8_t> data) : _Data(data.data(), data.size()) {}

    // The next packet, or nothing at the end of the data. A header or body that runs past the
    // end, a partial or indeterminate length on a packet that may not have one, or a first partial
    // length below 512 octets raises DataFormatException.
    std::optional<PgpRawPacket> Next();

    // The body length of an old-format header whose first octet, header, is read already, from
    // the one, two or four octets that follow it in reader (named field in an error); nothing for
    // the indeterminate length, whose octets the caller takes or refuses.
    static std::optional<std::uint32_t> OldFormatLength(std::uint8_t header, ByteReader& reader, const char* field);

private:
    ByteReader _Data;
};
