#include "openpgp/PgpPacket.h"

#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "PgpTestPackets.h"

using namespace pgptest;

namespace {

struct AnyPacket : PgpPacket {};

struct LengthCase {
    const char* name;
    Bytes packet;
    std::uint32_t total;
    std::uint32_t header;
};

struct RefusedHeaderCase {
    const char* name;
    Bytes packet;
    std::string error;
};

}  // namespace

TEST(PgpPacket, ParseLengthTagReadsTheThreeDefiniteLengthTypes) {
    const LengthCase cases[] = {
        {"one-octet length, empty body", {0x88, 0x00}, 2, 2},
        {"two-octet length", Bytes{0x89, 0x01, 0x15} + Bytes(277), 280, 3},
        {"four-octet length", Bytes{0x8A, 0x00, 0x00, 0x01, 0x00} + Bytes(256), 261, 5},
        {"bytes after the packet are not counted", Bytes{0xB4, 0x01, 'a', 0x99, 0x99}, 3, 2},
    };
    for (const auto& c : cases) {
        std::uint32_t header = 0;
        EXPECT_EQ(PgpPacket::ParseLengthTag(c.packet.data(), static_cast<std::uint32_t>(c.packet.size()), header),
                  c.total)
            << c.name;
        EXPECT_EQ(header, c.header) << c.name;
    }
}

TEST(PgpPacket, ParseLengthTagRefusesWhatTheDataCannotHold) {
    const std::string shortHeader = "Invalid format of data: OpenPGP packet header runs past the end of the data";
    const std::string shortPacket = "Invalid format of data: OpenPGP packet runs past the end of the data";
    const RefusedHeaderCase cases[] = {
        {"indeterminate length", {0x8B, 0x00, 0x00}, "Invalid format of data: OpenPGP packets with indeterminate length are not supported"},
        {"no byte at all", {}, shortHeader},
        {"one-octet length missing", {0x88}, shortHeader},
        {"two-octet length cut", {0x89, 0x01}, shortHeader},
        {"four-octet length cut", {0x8A, 0x00, 0x00, 0x01}, shortHeader},
        {"body one byte short", Bytes{0x88, 0x03, 1, 2}, shortPacket},
        {"body length that would wrap a 32-bit sum", Bytes{0x8A, 0xFF, 0xFF, 0xFF, 0xFE, 0x00}, shortPacket},
    };
    for (const auto& c : cases) {
        // An exact-size heap copy, so that a read beyond the data shows under the sanitizers.
        std::vector<std::uint8_t> data(c.packet);
        std::uint32_t header = 77;
        EXPECT_EQ(ErrorOf<EngineException>([&] { PgpPacket::ParseLengthTag(data.data(), static_cast<std::uint32_t>(data.size()), header); }),
                  c.error)
            << c.name;
        EXPECT_EQ(header, 77u) << c.name;
    }
}

TEST(PgpPacket, OnlyRsaPublicKeyAlgorithmsPass) {
    AnyPacket packet;
    for (int algorithm : {1, 2, 3}) {
        EXPECT_NO_THROW(packet.CheckPublicKeyAlgorithm(static_cast<char>(algorithm))) << algorithm;
    }
    for (int algorithm : {0, 4, 16, 17, 22, 0x81}) {
        EXPECT_EQ(ErrorOf<EngineException>([&] { packet.CheckPublicKeyAlgorithm(static_cast<char>(algorithm)); }),
                  "Invalid format of data: Only RSA algorithm is supported")
            << algorithm;
    }
}

TEST(PgpPacket, HashAlgorithmIsComparedAsASignedOctet) {
    AnyPacket packet;
    // 0x80 and above are negative as signed octets and pass with MD5, SHA-1 and RIPEMD-160.
    for (int algorithm : {0, 1, 2, 3, 0x80, 0xFF}) {
        EXPECT_NO_THROW(packet.CheckHashAlgorithm(static_cast<char>(algorithm))) << algorithm;
    }
    for (int algorithm : {4, 8, 10, 0x7F}) {
        EXPECT_EQ(ErrorOf<EngineException>([&] { packet.CheckHashAlgorithm(static_cast<char>(algorithm)); }),
                  "Invalid format of data: Hash algorithm is not supported")
            << algorithm;
    }
}
