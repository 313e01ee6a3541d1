#include "openpgp/PgpMessage.h"

#include <cstring>

#include "openpgp/PgpPacketTag.h"
#include "support/Base64.h"
#include "support/ByteReader.h"
#include "support/Exceptions.h"

namespace {

constexpr char BeginLine[] = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
constexpr std::size_t BeginLineLength = sizeof BeginLine - 1;
constexpr char EndLine[] = "-----END PGP PUBLIC KEY BLOCK-----";
constexpr std::size_t EndLineLength = sizeof EndLine - 1;

bool IsLineBreak(std::uint8_t c) { return c == '\r' || c == '\n'; }

}  // namespace

PgpMessage::PgpMessage(const std::uint8_t* data, std::uint32_t size) {
    if (size == 0) {
        return;
    }
    // Packets begin with a tag octet whose bit 7 is set; armor is text.
    if ((data[0] & 0x80) != 0) {
        Walk(data, size);
        return;
    }
    const std::uint8_t* bodyStart = nullptr;
    std::uint32_t bodyLength = 0;
    if (!SkipHeader(data, size, bodyStart, bodyLength)) {
        throw DataFormatException("PGP public key is not found");
    }
    std::uint32_t decodedLength = 0;
    std::unique_ptr<std::uint8_t[]> decoded = Base64::Decode(bodyStart, bodyLength, decodedLength);
    if (!decoded) {
        throw DataFormatException("base64 encoding of PGP public key is corrupted");
    }
    Walk(decoded.get(), decodedLength);
}

void PgpMessage::Walk(const std::uint8_t* data, std::uint32_t size) {
    std::uint32_t remaining = size;
    while (remaining > 0) {
        // Never more than remaining, and at least the two header octets.
        const std::uint32_t length = ParsePacket(data + (size - remaining), remaining);
        remaining -= length;
    }
}

std::uint32_t PgpMessage::ParsePacket(const std::uint8_t* packet, std::uint32_t available) {
    const std::uint8_t tagOctet = ByteReader(packet, available).U8("OpenPGP packet header");
    if ((tagOctet & 0x40) != 0) {
        throw DataFormatException("New OpenPGP packets format are not supported");
    }
    switch (static_cast<PgpPacketTag>((tagOctet >> 2) & 0x0F)) {
    case PgpPacketTag::PublicKey:
        _PublicKey = std::make_unique<PgpPublicKey>(packet, available);
        return _PublicKey->_Length;
    case PgpPacketTag::UserId:
    case PgpPacketTag::PublicSubkey: {
        std::uint32_t headerLength = 0;
        return PgpPacket::ParseLengthTag(packet, available, headerLength);
    }
    case PgpPacketTag::Signature:
        _SignatureData = std::make_unique<PgpSignatureData>(packet, available);
        return _SignatureData->_Length;
    default:
        throw DataFormatException("Unsupported packet tag");
    }
}

bool PgpMessage::SkipHeader(const std::uint8_t* text, std::size_t size, const std::uint8_t*& bodyStart,
                            std::uint32_t& bodyLength) {
    bodyStart = text;
    bodyLength = 0;
    if (size <= 2) {
        return false;
    }

    // Find the BEGIN line and the empty line that ends the armor headers. Every step looks at most
    // two characters ahead of a position below size - 2, so it stays inside the text.
    const std::size_t walkLimit = size - 2;
    std::size_t at = 0;
    bool beginFound = false;
    bool pairRemembered = false;
    bool emptyLineFound = false;
    while (at < walkLimit) {
        if (!beginFound && (at == 0 || pairRemembered)) {
            beginFound = size - at >= BeginLineLength && std::memcmp(text + at, BeginLine, BeginLineLength) == 0;
        }
        ++at;
        if (!IsLineBreak(text[at])) {
            pairRemembered = false;
            continue;
        }
        const std::uint8_t lineBreak = text[at];
        ++at;
        if (!IsLineBreak(text[at])) {
            continue;
        }
        // LF LF or CR CR; or a second CR LF (LF CR) pair in a row.
        if (text[at] == lineBreak || pairRemembered) {
            emptyLineFound = true;
            break;
        }
        pairRemembered = true;
    }
    if (!beginFound) {
        return false;
    }
    const std::size_t body = emptyLineFound ? at + 1 : at;

    // The END line nearest the end of the text, with at least one byte after it.
    if (size < EndLineLength + 1 || body > size - EndLineLength - 1) {
        return false;
    }
    std::size_t end = size - EndLineLength - 1;
    while (std::memcmp(text + end, EndLine, EndLineLength) != 0) {
        if (end == body) {
            return false;
        }
        --end;
    }

    // The checksum line ("=" and the checksum) ends the body; its value is not checked.
    std::size_t checksum = end;
    while (text[checksum] != '=') {
        if (checksum == body) {
            return false;
        }
        --checksum;
    }

    // The line break just before the "=" is left out; a checksum line right at the body start
    // leaves an empty body.
    const std::size_t length = checksum > body ? checksum - body - 1 : 0;
    if (length > UINT32_MAX) {
        return false;
    }
    bodyStart = text + body;
    bodyLength = static_cast<std::uint32_t>(length);
    return true;
}
