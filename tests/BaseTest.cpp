/*
 * Checks the static helpers of Base: rounding up to an alignment, hex dumps to a string and to
 * standard output, and upper-casing in place. The tests share no state.
 */
#include "support/Base.h"

#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "support/Exceptions.h"

TEST(Base, RoundUpToSupportedAlignments) {
    struct Case { std::size_t value; std::uint8_t code; std::size_t expected; };
    // The code is the exponent of the alignment: 17 with code 4 goes up to the next multiple of
    // 16, which is 32, while 4096 with code 12 is already a multiple and stays.
    const Case cases[] = {{5, 1, 6}, {6, 1, 6}, {17, 4, 32}, {4096, 12, 4096}, {4097, 12, 8192},
                          {0, 3, 0}, {9, 2, 12}, {9, 3, 16}};
    for (const Case& c : cases) {
        EXPECT_EQ(Base::RoundUp(c.value, c.code), c.expected) << c.value << " code " << int(c.code);
    }
}

TEST(Base, RoundUpRefusesOtherCodes) {
    // The neighbours of the accepted codes 1 to 4 and 12, and both ends of the type's range.
    for (std::uint8_t code : {0, 5, 11, 13, 255}) {
        EXPECT_EQ(ErrorOf<NotImplementedException>([&] { Base::RoundUp(8, code); }),
                  "Not implemented: Not supported value")
            << int(code);
    }
}

TEST(Base, DumpBufferToStringInEitherCase) {
    const std::uint8_t bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(Base::DumpBufferToString(bytes, 2, false), "0aff");
    EXPECT_EQ(Base::DumpBufferToString(bytes, 2, true), "0AFF");
    EXPECT_EQ(Base::DumpBufferToString(bytes, 0, false), "");
}

TEST(Base, DumpBufferWritesSixteenToALineAndAFinalLineEnd) {
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    testing::internal::CaptureStdout();
    Base::DumpBuffer(bytes, 16);
    Base::DumpBuffer(bytes, 0);
    const std::uint8_t three[] = {0x00, 0x1A, 0xFF};
    Base::DumpBuffer(three, 3);
    // Sixteen bytes end their own line, so the final line end adds an empty one; zero bytes print
    // the final line end alone.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n\n"
              "\n"
              "00 1A FF \n");
}

TEST(Base, ToUpperInPlace) {
    char text[] = "sha1";
    Base::ToUpper(text);
    EXPECT_STREQ(text, "SHA1");
    char empty[] = "";
    Base::ToUpper(empty);
    EXPECT_STREQ(empty, "");
}
