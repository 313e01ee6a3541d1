#include "openpgp/PgpPacketReader.h"

#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "PgpTestPackets.h"

using namespace pgptest;

namespace {

std::vector<PgpRawPacket> ReadAll(const Bytes& data) {
    std::vector<PgpRawPacket> packets;
    PgpPacketReader reader(data);
    while (auto packet = reader.Next()) packets.push_back(std::move(*packet));
    return packets;
}

Bytes Body(const PgpRawPacket& packet) { return Bytes(packet.Body().begin(), packet.Body().end()); }

Bytes Filled(std::size_t n, std::uint8_t fill) { return Bytes(n, fill); }

}  // namespace

// Each length form of both header formats gives the same body.
TEST(PgpPacketReader, ReadsEveryLengthForm) {
    const Bytes body300 = Filled(300, 0x5A);
    struct Case {
        const char* name;
        Bytes wire;
        std::uint8_t tag;
        bool newFormat;
        Bytes body;
    };
    const Case cases[] = {
        {"old, one octet", Bytes{0xB4, 3, 'a', 'b', 'c'}, 13, false, Text("abc")},
        {"old, two octets", Bytes{0x89, 0x01, 0x2C} + body300, 2, false, body300},
        {"old, four octets", Bytes{0x9A, 0, 0, 0, 3, 'a', 'b', 'c'}, 6, false, Text("abc")},
        {"new, one octet", Bytes{0xCD, 3, 'a', 'b', 'c'}, 13, true, Text("abc")},
        // 300 = ((0xC0 - 192) << 8) + 108 + 192
        {"new, two octets", Bytes{0xC2, 0xC0, 108} + body300, 2, true, body300},
        {"new, five octets", Bytes{0xC6, 0xFF, 0, 0, 0, 3, 'a', 'b', 'c'}, 6, true, Text("abc")},
        {"new, tag above 15", Bytes{0xE1, 1, 0x42}, 33, true, Bytes{0x42}},
        {"old, empty body", Bytes{0xB4, 0}, 13, false, Bytes{}},
    };
    for (const Case& c : cases) {
        const auto packets = ReadAll(c.wire);
        ASSERT_EQ(packets.size(), 1u) << c.name;
        EXPECT_EQ(packets[0]._Tag, c.tag) << c.name;
        EXPECT_EQ(packets[0]._NewFormat, c.newFormat) << c.name;
        EXPECT_EQ(Body(packets[0]), c.body) << c.name;
    }
}

// A literal data packet (tag 11) in partial lengths: 512, then 1024, then a last regular length.
TEST(PgpPacketReader, AssemblesPartialLengthsOfDataPackets) {
    const Bytes first = Filled(512, 1), second = Filled(1024, 2), last = Filled(5, 3);
    const Bytes wire = Bytes{0xCB, 0xE9} + first + Bytes{0xEA} + second + Bytes{5} + last + Bytes{0xB4, 1, 'x'};
    const auto packets = ReadAll(wire);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0]._Tag, 11);
    EXPECT_EQ(Body(packets[0]), first + second + last);
    EXPECT_EQ(packets[1]._Offset, wire.size() - 3);
    EXPECT_EQ(Body(packets[1]), Text("x"));
}

TEST(PgpPacketReader, RefusesLengthsAPacketMayNotHave) {
    const std::pair<Bytes, const char*> cases[] = {
        {Bytes{0xC2, 0xE9} + Filled(512, 0) + Bytes{0},
         "Invalid format of data: OpenPGP packet of tag 2 cannot have a partial or indeterminate length"},
        {Bytes{0xC6, 0xE9} + Filled(512, 0) + Bytes{0},
         "Invalid format of data: OpenPGP packet of tag 6 cannot have a partial or indeterminate length"},
        {Bytes{0x8B, 1, 2, 3},
         "Invalid format of data: OpenPGP packet of tag 2 cannot have a partial or indeterminate length"},
        {Bytes{0xCB, 0xE1, 0, 0, 0},
         "Invalid format of data: First partial length of an OpenPGP packet is below 512 octets"},
        {Bytes{0xCB, 0xE9} + Filled(100, 0), "Invalid format of data: OpenPGP packet runs past the end of the data"},
        {Bytes{0xCD, 5, 'a'}, "Invalid format of data: OpenPGP packet runs past the end of the data"},
        {Bytes{0xCD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "Invalid format of data: OpenPGP packet runs past the end of the data"},
        {Bytes{0xCD, 0xC5}, "Invalid format of data: OpenPGP packet length runs past the end of the data"},
        {Bytes{0x89}, "Invalid format of data: OpenPGP packet length runs past the end of the data"},
        {Bytes{0x3F, 0}, "Invalid format of data: OpenPGP packet header without its leading bit"},
    };
    for (const auto& [wire, text] : cases) {
        EXPECT_EQ(ErrorOf<DataFormatException>([&] { ReadAll(wire); }), text);
    }
    // An old-format indeterminate length on a data packet runs to the end.
    const Bytes indeterminate = {0xAF, 1, 2, 3};
    const auto literal = ReadAll(indeterminate);
    ASSERT_EQ(literal.size(), 1u);
    EXPECT_EQ(Body(literal[0]), (Bytes{1, 2, 3}));
}

// The one old-format length reader behind both the packet walk and the legacy packets: each
// length type to its largest value, the indeterminate type left to the caller, and a cut length
// named by the caller's field.
TEST(PgpPacketReader, OldFormatLengthReadsEachTypeAndNamesTheCallersField) {
    struct Case {
        const char* name;
        Bytes wire;  // header octet first
        std::optional<std::uint32_t> length;
        std::size_t consumed;
        std::string error;
    };
    const std::string cut = "Invalid format of data: the length field runs past the end of the data";
    const Case cases[] = {
        {"one octet, largest", {0x88, 0xFF, 0x00}, 0xFFu, 2, ""},
        {"two octets, largest", {0x89, 0xFF, 0xFF}, 0xFFFFu, 3, ""},
        {"four octets, largest", {0x8A, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu, 5, ""},
        {"indeterminate: nothing read", {0x8B, 0x01, 0x02}, std::nullopt, 1, ""},
        {"the tag bits do not count", {0xBC, 0x07}, 7u, 2, ""},
        {"one octet missing", {0x88}, std::nullopt, 0, cut},
        {"two octets cut", {0x89, 0x01}, std::nullopt, 0, cut},
        {"four octets cut", {0x8A, 0x00, 0x00, 0x01}, std::nullopt, 0, cut},
    };
    for (const Case& c : cases) {
        // An exact-size heap copy, so that a read beyond the data shows under the sanitizers.
        const std::vector<std::uint8_t> data(c.wire);
        ByteReader reader(data.data(), data.size());
        const std::uint8_t header = reader.U8("header");
        if (!c.error.empty()) {
            EXPECT_EQ(ErrorOf<DataFormatException>(
                          [&] { PgpPacketReader::OldFormatLength(header, reader, "the length field"); }),
                      c.error)
                << c.name;
            continue;
        }
        EXPECT_EQ(PgpPacketReader::OldFormatLength(header, reader, "the length field"), c.length) << c.name;
        EXPECT_EQ(reader.Position(), c.consumed) << c.name;
    }
}
