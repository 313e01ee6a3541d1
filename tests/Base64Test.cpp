/*
 * Checks Base64::Encode and Base64::Decode through two helpers that turn a returned buffer and its
 * length into one string, so that each case is a single comparison. Decoded folds a refusal into
 * the word "null", which lets accepted and refused texts take the same path. The last test feeds
 * what Encode produced back into Decode for data of 1 to 256 bytes.
 */
#include "support/Base64.h"

#include <gtest/gtest.h>

#include <string>

#include "PgpTestPackets.h"

using namespace pgptest;

namespace {

// The decoded text, or "null" when Decode refused the text (then its length must be 0).
std::string Decoded(const std::string& text) {
    Bytes data = Text(text);
    // A value that Decode has to overwrite: a refusal that left it alone would come back as "null
    // with a length".
    std::uint32_t length = 99;
    auto out = Base64::Decode(data.data(), static_cast<std::uint32_t>(data.size()), length);
    if (!out) {
        return length == 0 ? "null" : "null with a length";
    }
    return std::string(out.get(), out.get() + length);
}

std::string Encoded(const Bytes& data) {
    std::uint32_t length = 0;
    auto out = Base64::Encode(data.data(), static_cast<std::uint32_t>(data.size()), length);
    return std::string(out.get(), out.get() + length);
}

}  // namespace

TEST(Base64, DecodesWellFormedText) {
    const std::pair<std::string, std::string> cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"", ""},
        {"\r\n\n", ""},
        {"TW\nFu\r\nTWFu\r", "ManMan"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(Decoded(text), bytes) << text;
    }
}

TEST(Base64, RefusesTextOutsideTheAlphabet) {
    // The explicit length of 4 keeps the zero byte and what follows it; built from the pointer
    // alone, that text would end after "TW".
    const std::string cases[] = {"TW Fu", "TW\tFu", "TW-u", "TWF", "TWFuT", "TW{u", "TW\x80u", std::string("TW\0u", 4),
                                 // more pads than decoded bytes
                                 "===="};
    for (const std::string& text : cases) {
        EXPECT_EQ(Decoded(text), "null") << text;
    }
}

// Eight characters make six bytes, M 0 0 M a n, because a pad decodes as zero bits; the two pads
// then cut off the last two bytes.
TEST(Base64, PadsAreCountedWhereverTheyStand) {
    // Every "=" takes one byte off the end, even inside the text.
    EXPECT_EQ(Decoded("TQ==TWFu"), std::string("M\0\0M", 4));
}

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(Encoded(Text("M")), "TQ==");
    EXPECT_EQ(Encoded(Text("Ma")), "TWE=");
    EXPECT_EQ(Encoded(Text("Man")), "TWFu");
    EXPECT_EQ(Encoded({}), "");
    EXPECT_EQ(Encoded(Text("foobar")), "Zm9vYmFy");
}

TEST(Base64, EncodeAndDecodeRoundTrip) {
    Bytes data;
    for (int i = 0; i < 256; ++i) {
        data.push_back(static_cast<std::uint8_t>(255 - i));
        const std::string text = Encoded(data);
        // Each started group of three bytes takes four characters: 1 and 3 bytes give 4, 4 bytes
        // give 8.
        EXPECT_EQ(text.size(), (data.size() + 2) / 3 * 4);
        EXPECT_EQ(Decoded(text), std::string(data.begin(), data.end())) << data.size();
    }
}
