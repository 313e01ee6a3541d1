/*
 * Checks ByteReader, a cursor over borrowed bytes whose reads move forward and whose failures
 * raise DataFormatException with the name the caller gave the field. Besides the values, the tests
 * look at the position after a failure, since a refused read must leave the reader where it was.
 */
#include "support/ByteReader.h"

#include <gtest/gtest.h>

#include <string>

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
    // Moves off the start, so that staying put at 1 differs from a reset to 0. Two bytes remain:
    // too few for U32, enough for the U16 below.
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
    // The part ends at its own two bytes, although the underlying data goes on with a 3, which the
    // outer reader returns next.
    EXPECT_THROW(part.U8("y"), DataFormatException);
    EXPECT_EQ(r.U8("z"), 3);
    // Slice counts from the start of the data, not from the position: the reader stands at 3, yet
    // offset 4 gives the bytes 5 and 6.
    EXPECT_EQ(r.Slice(4, 2, "s").U16("s"), 0x0506);
    EXPECT_THROW(r.Slice(5, 2, "s"), DataFormatException);
    // SIZE_MAX + 2 wraps round to 1, so a bounds check that added offset and length would let this
    // through. The Take below wraps in the same way, from position 3 to 2.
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
    // Only two bytes are left for a field of three; the first element keeping its 9 shows that no
    // partial copy was made.
    EXPECT_THROW(r.CopyInto(std::span(tooLong), "field"), DataFormatException);
    EXPECT_EQ(tooLong[0], 9);
    EXPECT_EQ(r.Position(), 3u);
}

// A length-prefixed slice holds exactly what its length says; when the bytes run short, the
// error names them and the reader stays before the length.
TEST(ByteReader, LengthPrefixedSlicesTakeTheirLengthOrNothing) {
    // Three slices in a row: length 2 with AA BB, length 00 03 with three bytes, and length 00 09
    // with a single byte behind it.
    const std::uint8_t data[] = {2, 0xAA, 0xBB, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x09, 0x01};
    ByteReader r(data, sizeof data);
    ByteReader first = r.TakeU8LengthPrefixed("first length", "first");
    EXPECT_EQ(first.Size(), 2u);
    EXPECT_EQ(first.U16("first"), 0xAABB);
    ByteReader second = r.TakeU16LengthPrefixed("second length", "second");
    EXPECT_EQ(second.Size(), 3u);
    EXPECT_EQ(second.Rest()[2], 0x03);
    const std::size_t before = r.Position();
    EXPECT_EQ(ErrorOf<DataFormatException>([&] { r.TakeU16LengthPrefixed("third length", "third"); }),
              "Invalid format of data: third runs past the end of the data");
    EXPECT_EQ(r.Position(), before);
    // Steps over the third length to position 10, where the one byte left cannot hold a two-byte
    // length, so this time the error names the length instead of the contents.
    r.Skip(2, "third length");
    EXPECT_EQ(ErrorOf<DataFormatException>([&] { r.TakeU16LengthPrefixed("fourth length", "fourth"); }),
              "Invalid format of data: fourth length runs past the end of the data");
    EXPECT_EQ(r.Position(), before + 2);
    // The byte at index 3 is zero, and a length of zero is valid: it gives an empty reader, not an
    // error.
    ByteReader empty = ByteReader(data + 3, 1).TakeU8LengthPrefixed("zero", "nothing");
    EXPECT_TRUE(empty.AtEnd());
}

// A run up to a terminator stops before it (an empty run when the terminator comes first), and
// raises without moving when none is left.
TEST(ByteReader, TakeUntilStopsAtTheTerminator) {
    const std::uint8_t data[] = {'a', 'b', 0, 0, 'c'};
    ByteReader r(data, sizeof data);
    ByteReader run = r.TakeUntil(0, "name");
    EXPECT_EQ(std::string(run.Rest().begin(), run.Rest().end()), "ab");
    EXPECT_EQ(r.Position(), 2u);
    // The terminator is not part of the run and has not been consumed, so the caller reads or
    // skips it before the next run.
    EXPECT_EQ(r.U8("terminator"), 0);
    EXPECT_TRUE(r.Holds(0));
    EXPECT_TRUE(r.TakeUntil(0, "empty name").AtEnd());
    r.Skip(1, "terminator");
    EXPECT_FALSE(r.Holds(0));
    EXPECT_EQ(ErrorOf<DataFormatException>([&] { r.TakeUntil(0, "last name"); }),
              "Invalid format of data: last name has no terminator before the end of the data");
    EXPECT_EQ(r.Position(), 4u);
    EXPECT_FALSE(ByteReader(data, 0).Holds(0));
}
