#include "support/ByteReader.h"

#include <gtest/gtest.h>

#include "ErrorOf.h"

TEST(ByteReader, ReadsBigEndianFieldsInOrder) {
    const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    ByteReader r(data, sizeof data);
    EXPECT_EQ(r.U8("a"), 0x01);
    EXPECT_EQ(r.U16("b"), 0x0203);
    EXPECT_EQ(r.U32("c"), 0x04050607u);
    EXPECT_TRUE(r.AtEnd());
}

TEST(ByteReader, RefusesReadsPastTheEndAndStaysPut) {
    const std::uint8_t data[] = {0x01, 0x02, 0x03};
    ByteReader r(data, sizeof data);
    r.U8("tag");
    EXPECT_EQ(ErrorOf<DataFormatException>([&] { r.U32("body length"); }),
              "Invalid format of data: body length runs past the end of the data");
    EXPECT_EQ(r.Position(), 1u);
    EXPECT_EQ(r.U16("rest"), 0x0203);
}

TEST(ByteReader, TakeAndSliceStayInsideTheirBounds) {
    const std::uint8_t data[] = {1, 2, 3, 4, 5, 6};
    ByteReader r(data, sizeof data);
    ByteReader part = r.Take(2, "part");
    EXPECT_EQ(part.Size(), 2u);
    EXPECT_EQ(part.U16("x"), 0x0102);
    EXPECT_THROW(part.U8("y"), DataFormatException);
    EXPECT_EQ(r.U8("z"), 3);
    EXPECT_EQ(r.Slice(4, 2, "s").U16("s"), 0x0506);
    EXPECT_THROW(r.Slice(5, 2, "s"), DataFormatException);
    EXPECT_THROW(r.Slice(SIZE_MAX, 2, "s"), DataFormatException);
    EXPECT_THROW(r.Take(SIZE_MAX, "huge"), DataFormatException);
}

TEST(ByteReader, CopyIntoFillsTheWholeFieldOrNothing) {
    const std::uint8_t data[] = {1, 2, 3, 4, 5};
    ByteReader r(data, sizeof data);
    std::uint8_t field[3] = {};
    r.CopyInto(std::span(field), "field");
    EXPECT_EQ(field[0], 1);
    EXPECT_EQ(field[2], 3);
    std::uint8_t tooLong[3] = {9, 9, 9};
    EXPECT_THROW(r.CopyInto(std::span(tooLong), "field"), DataFormatException);
    EXPECT_EQ(tooLong[0], 9);
    EXPECT_EQ(r.Position(), 3u);
}
