#include "rpm/RpmOpenPgpEntry.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/Exceptions.h"

// The elements of a signature array: each text decoded, or marked as not base64.
TEST(RpmOpenPgpEntry, SignatureArrayElementsAreSplit) {
    const char text[] = "QUJD\0not base64!\0\0QQ==";
    // The literal's own NUL ends the last text.
    const std::vector<std::uint8_t> data(text, text + sizeof text);
    const std::vector<RpmOpenPgpElement> elements = SplitOpenPgpEntry(data, 4);
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_TRUE(elements[0]._IsBase64);
    EXPECT_EQ(elements[0]._Packet, (std::vector<std::uint8_t>{'A', 'B', 'C'}));
    EXPECT_FALSE(elements[1]._IsBase64);
    EXPECT_TRUE(elements[1]._Packet.empty());
    // An empty text decodes to no octets, which no signature packet is.
    EXPECT_TRUE(elements[2]._IsBase64);
    EXPECT_TRUE(elements[2]._Packet.empty());
    EXPECT_EQ(elements[3]._Packet, (std::vector<std::uint8_t>{'A'}));
    EXPECT_THROW(SplitOpenPgpEntry(data, 5), DataFormatException);
}
