#include "openpgp/PgpArmor.h"

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/Base64.h"
#include "support/ByteReader.h"
#include "support/Exceptions.h"

namespace {

constexpr std::string_view BeginLine = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
constexpr std::string_view EndLine = "-----END PGP PUBLIC KEY BLOCK-----";

bool IsLineBreak(std::uint8_t c) { return c == '\r' || c == '\n'; }

std::vector<std::uint8_t> DecodeBase64(const void* text, std::size_t size) {
    std::uint32_t length = 0;
    const auto decoded = Base64::Decode(static_cast<const std::uint8_t*>(text), static_cast<std::uint32_t>(size), length);
    if (!decoded) {
        throw DataFormatException("base64 encoding of PGP public key is corrupted");
    }
    return {decoded.get(), decoded.get() + length};
}

// The checksum text (after the "=") of a block whose packets are given; nothing to compare when
// the block has no checksum line.
void CompareChecksum(std::span<const std::uint8_t> packets, std::string_view checksum) {
    if (checksum.empty()) return;
    const std::vector<std::uint8_t> crc = DecodeBase64(checksum.data(), checksum.size());
    if (crc.size() != 3 ||
        ArmorCrc24(packets) != ((std::uint32_t{crc[0]} << 16) | (std::uint32_t{crc[1]} << 8) | crc[2])) {
        throw DataFormatException("Armor checksum of PGP public key does not match");
    }
}

std::string_view WithoutTrailingBlanks(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

// The store's reading: the one block that FindOneBlock finds.
std::vector<std::uint8_t> DecodeOneBlock(std::span<const std::uint8_t> text, const KeyFileReading& reading) {
    const std::uint8_t* body = nullptr;
    std::uint32_t length = 0;
    std::size_t checksumAt = 0;
    if (!PgpArmor::FindOneBlock(text.data(), text.size(), body, length, checksumAt)) {
        throw DataFormatException("PGP public key is not found");
    }
    std::vector<std::uint8_t> packets = DecodeBase64(body, length);
    if (reading._CompareArmorChecksum) {
        std::size_t end = checksumAt + 1;
        while (end < text.size() && !IsLineBreak(text[end])) ++end;
        const std::string_view line(reinterpret_cast<const char*>(text.data()) + checksumAt + 1, end - checksumAt - 1);
        CompareChecksum(packets, WithoutTrailingBlanks(line));
    }
    return packets;
}

// The keyring's reading: every block of the text, line by line, each block's packets handed to
// append once its end line is read. Text outside the blocks, and armor headers, are passed over; a
// block without its end line refuses the file.
template <typename Append>
void DecodeEveryBlock(std::span<const std::uint8_t> file, const KeyFileReading& reading, Append append) {
    ByteReader text(file.data(), file.size());
    enum { Outside, Headers, Body } state = Outside;
    std::string body;
    std::string checksum;
    bool found = false;
    while (!text.AtEnd()) {
        // The last line may end the file without a line break.
        const std::span<const std::uint8_t> lineBytes =
            (text.Holds('\n') ? text.TakeUntil('\n', "Armor line") : text.Take(text.Remaining(), "Armor line")).Rest();
        if (!text.AtEnd()) text.Skip(1, "Armor line break");
        const std::string_view line =
            WithoutTrailingBlanks({reinterpret_cast<const char*>(lineBytes.data()), lineBytes.size()});
        switch (state) {
        case Outside:
            if (line == BeginLine) {
                state = Headers;
                body.clear();
                checksum.clear();
            }
            break;
        case Headers:
            if (line.empty()) {
                state = Body;
            } else if (line.find(':') == std::string_view::npos) {
                // No header lines and no empty line: the body starts right away.
                state = Body;
                body += line;
            }
            break;
        case Body:
            if (line == EndLine) {
                const std::vector<std::uint8_t> block = DecodeBase64(body.data(), body.size());
                if (reading._CompareArmorChecksum) CompareChecksum(block, checksum);
                append(block);
                found = true;
                state = Outside;
            } else if (!line.empty() && line.front() == '=') {
                checksum = line.substr(1);
            } else {
                body += line;
            }
            break;
        }
    }
    if (state != Outside) {
        throw DataFormatException("Armored PGP public key block has no end line");
    }
    if (!found) {
        throw DataFormatException("PGP public key is not found");
    }
}

}  // namespace

std::uint32_t ArmorCrc24(std::span<const std::uint8_t> data) {
    std::uint32_t crc = 0xB704CE;
    for (std::uint8_t octet : data) {
        crc ^= std::uint32_t{octet} << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            if ((crc & 0x1000000) != 0) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

std::vector<std::uint8_t> PgpArmor::Decode(std::span<const std::uint8_t> text, const KeyFileReading& reading) {
    if (!reading._ReadEveryArmoredBlock) return DecodeOneBlock(text, reading);
    std::vector<std::uint8_t> packets;
    // Base64 decodes to at most three octets for every four characters: reserved once, a file of
    // many blocks is not copied again each time the packets outgrow their store.
    packets.reserve(text.size() / 4 * 3);
    DecodeEveryBlock(text, reading,
                     [&packets](const std::vector<std::uint8_t>& block) { packets.insert(packets.end(), block.begin(), block.end()); });
    return packets;
}

void PgpArmor::DecodeInPlace(std::vector<std::uint8_t>& text, const KeyFileReading& reading) {
    if (!reading._ReadEveryArmoredBlock) {
        text = DecodeOneBlock(text, reading);
        return;
    }
    // A block's packets are shorter than the text of its body, which lies before its end line: they
    // are written over text already read.
    std::size_t written = 0;
    DecodeEveryBlock(text, reading, [&text, &written](const std::vector<std::uint8_t>& block) {
        std::memmove(text.data() + written, block.data(), block.size());
        written += block.size();
    });
    text.resize(written);
}

namespace {

// Where the body of the block that opens the text begins: after the BEGIN line and the empty line
// that ends the armor headers (or where the text runs out of room for one); none without a BEGIN
// line. Every step looks at most two characters ahead of a position below size - 2, so it stays
// inside the text, which holds more than two.
std::optional<std::size_t> BodyStart(std::span<const std::uint8_t> text) {
    const std::size_t walkLimit = text.size() - 2;
    std::size_t at = 0;
    bool beginFound = false;
    bool pairRemembered = false;
    bool emptyLineFound = false;
    while (at < walkLimit) {
        if (!beginFound && (at == 0 || pairRemembered)) {
            beginFound = text.size() - at >= BeginLine.size() &&
                         std::memcmp(text.data() + at, BeginLine.data(), BeginLine.size()) == 0;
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
        return std::nullopt;
    }
    return emptyLineFound ? at + 1 : at;
}

// The END line nearest the end of the text, with at least one byte after it, and not before body.
std::optional<std::size_t> LastEndLine(std::span<const std::uint8_t> text, std::size_t body) {
    if (text.size() < EndLine.size() + 1 || body > text.size() - EndLine.size() - 1) {
        return std::nullopt;
    }
    std::size_t end = text.size() - EndLine.size() - 1;
    while (std::memcmp(text.data() + end, EndLine.data(), EndLine.size()) != 0) {
        if (end == body) {
            return std::nullopt;
        }
        --end;
    }
    return end;
}

// The checksum line ("=" and the checksum) ends the body: its "=", the last one from body to end;
// its value is not checked here.
std::optional<std::size_t> ChecksumLine(std::span<const std::uint8_t> text, std::size_t body, std::size_t end) {
    std::size_t checksum = end;
    while (text[checksum] != '=') {
        if (checksum == body) {
            return std::nullopt;
        }
        --checksum;
    }
    return checksum;
}

}  // namespace

bool PgpArmor::FindOneBlock(const std::uint8_t* text, std::size_t size, const std::uint8_t*& bodyStart,
                             std::uint32_t& bodyLength, std::size_t& checksumAt) {
    bodyStart = text;
    bodyLength = 0;
    if (size <= 2) {
        return false;
    }
    const std::span<const std::uint8_t> whole(text, size);
    const std::optional<std::size_t> body = BodyStart(whole);
    if (!body) {
        return false;
    }
    const std::optional<std::size_t> end = LastEndLine(whole, *body);
    if (!end) {
        return false;
    }
    const std::optional<std::size_t> checksum = ChecksumLine(whole, *body, *end);
    if (!checksum) {
        return false;
    }
    // The line break just before the "=" is left out; a checksum line right at the body start
    // leaves an empty body.
    const std::size_t length = *checksum > *body ? *checksum - *body - 1 : 0;
    if (length > UINT32_MAX) {
        return false;
    }
    bodyStart = text + *body;
    bodyLength = static_cast<std::uint32_t>(length);
    checksumAt = *checksum;
    return true;
}
