#include "PgpSignatureData.h"

#include <gtest/gtest.h>

#include "Exceptions.h"
#include "PgpTestPackets.h"

using namespace pgptest;

namespace {

std::unique_ptr<PgpSignatureData> Parse(const Bytes& packet) {
    return std::make_unique<PgpSignatureData>(packet.data(), static_cast<std::uint32_t>(packet.size()));
}

Bytes IssuerOf(const PgpSignatureData& s) { return Bytes(s._IssuerID, s._IssuerID + 8); }
Bytes Left16Of(const PgpSignatureData& s) { return Bytes(s._HashLeft16, s._HashLeft16 + 2); }

}  // namespace

TEST(PgpSignatureData, ReadsAVersion3Packet) {
    const Bytes packet = Packet(2, V3SignatureBody());
    ASSERT_EQ(Bytes(packet.begin(), packet.begin() + 5), (Bytes{0x89, 0x01, 0x15, 0x03, 0x05}));
    auto s = Parse(packet);
    EXPECT_EQ(s->_Length, 280u);
    EXPECT_EQ(s->_HashedLength, 5u);
    EXPECT_EQ(Bytes(s->_HashedData.get(), s->_HashedData.get() + 5), (Bytes{0x00, 0x5F, 0x10, 0x20, 0x30}));
    EXPECT_EQ(IssuerOf(*s), KeyId);
    EXPECT_EQ(s->_HashAlgorithm, 1);
    EXPECT_EQ(Left16Of(*s), (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(s->_Signature->GetLengthInBytes(), 256u);
    EXPECT_EQ(s->_Version, 3);
    EXPECT_EQ(s->_SignatureType, 0x00);
    EXPECT_EQ(s->_PublicKeyAlgorithm, 1);
    EXPECT_EQ(s->_HashAlgorithmId, 2);

    EXPECT_EQ(Parse(Packet(2, V3SignatureBody(1)))->_HashAlgorithm, 0);
}

TEST(PgpSignatureData, ReadsAVersion4Packet) {
    auto s = Parse(Packet(2, V4SignatureBody(IssuerSubpacket())));
    EXPECT_EQ(s->_HashedLength, 6u);
    EXPECT_EQ(Bytes(s->_HashedData.get(), s->_HashedData.get() + 6), (Bytes{5, 2, 0x5F, 0x10, 0x20, 0x30}));
    EXPECT_EQ(IssuerOf(*s), KeyId);
    EXPECT_EQ(s->_HashAlgorithm, 0);
    EXPECT_EQ(Left16Of(*s), (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(s->_Signature->GetLengthInBytes(), 256u);
    EXPECT_EQ(s->_Version, 4);
    EXPECT_EQ(s->_PublicKeyAlgorithm, 1);
    EXPECT_EQ(s->_HashAlgorithmId, 2);
}

TEST(PgpSignatureData, FindsTheIssuerAmongUnhashedSubpackets) {
    const Bytes other = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    Bytes notation300 = {192, 108, 20};  // two-octet length 300, type 20
    notation300.resize(2 + 300, 0x10);                   // data octets look like issuer types
    Bytes fiveOctet = {255, 0, 0, 0, 10, 16};            // five-octet length 10, type 16 but long
    fiveOctet.resize(5 + 10, 0x09);
    const struct {
        const char* name;
        Bytes unhashed;
        Bytes issuer;
    } cases[] = {
        {"issuer alone", IssuerSubpacket(), KeyId},
        {"creation time first", Bytes{5, 2, 1, 2, 3, 4} + IssuerSubpacket(), KeyId},
        {"later issuer wins", IssuerSubpacket(other) + IssuerSubpacket(), KeyId},
        {"empty area", {}, Bytes(8, 0)},
        {"no issuer", Bytes{5, 2, 1, 2, 3, 4}, Bytes(8, 0)},
        {"two-octet length stepped over", notation300 + IssuerSubpacket(), KeyId},
        {"five-octet length stepped over", Bytes{255, 0, 0, 0, 3, 20, 16, 9} + IssuerSubpacket(), KeyId},
        {"empty subpacket", Bytes{0} + IssuerSubpacket(), KeyId},
    };
    for (const auto& c : cases) {
        auto s = Parse(Packet(2, V4SignatureBody(c.unhashed)));
        EXPECT_EQ(IssuerOf(*s), c.issuer) << c.name;
        EXPECT_EQ(Left16Of(*s), (Bytes{0xAB, 0xCD})) << c.name;
    }
    EXPECT_EQ(ErrorOf([&] { Parse(Packet(2, V4SignatureBody(fiveOctet))); }), "Invalid format of data: Wrong size of IssuerID");
}

TEST(PgpSignatureData, RefusesUnsupportedAndMalformedPackets) {
    const std::string rsaOnly = "Invalid format of data: Only RSA algorithm is supported";
    const std::string hashRefused = "Invalid format of data: Hash algorithm is not supported";
    const Bytes v3 = V3SignatureBody();
    const std::string v3HashedLength = "Invalid format of data: Length of the hashed material of a version 3 signature is not 5";
    const struct {
        const char* name;
        Bytes packet;
        std::string error;
    } cases[] = {
        {"version 2", Packet(2, {2, 5}), "Invalid format of data: Version 2 of signature packets is not supported"},
        {"version 5", Packet(2, {5}), "Invalid format of data: Version 5 of signature packets is not supported"},
        {"version 200", Packet(2, {200}), "Invalid format of data: Version 200 of signature packets is not supported"},
        {"v3 DSA and SHA-256", Packet(2, V3SignatureBody(8, 17)), rsaOnly},
        {"v3 SHA-256", Packet(2, V3SignatureBody(8)), hashRefused},
        {"v4 DSA and SHA-256", Packet(2, V4SignatureBody(IssuerSubpacket(), 8, 17)), rsaOnly},
        {"v4 SHA-256", Packet(2, V4SignatureBody(IssuerSubpacket(), 8)), hashRefused},
        {"short issuer", Packet(2, V4SignatureBody(Bytes{5, 16, 1, 2, 3, 4})), "Invalid format of data: Wrong size of IssuerID"},
        {"long issuer", Packet(2, V4SignatureBody(Bytes{10, 16} + KeyId + Bytes{0})), "Invalid format of data: Wrong size of IssuerID"},
        {"subpacket beyond the area", Packet(2, V4SignatureBody(Bytes{5, 2, 1, 2, 3})),
         "Invalid format of data: Subpacket runs past the end of the data"},
        {"two-octet length cut by the area", Packet(2, V4SignatureBody(Bytes{5, 2, 1, 2, 3, 4, 200})),
         "Invalid format of data: Subpacket length runs past the end of the data"},
        {"v3 hashed material beyond the packet", Packet(2, {3, 5, 0, 0}),
         "Invalid format of data: Hashed material runs past the end of the data"},
        {"v3 hashed length 0", Packet(2, {3, 0}), v3HashedLength},
        {"v3 hashed length 4", Packet(2, Bytes{3, 4, 0x00, 0x5F, 0x10, 0x20} + Bytes(v3.begin() + 7, v3.end())),
         v3HashedLength},
        {"v3 hashed length 6", Packet(2, Bytes{3, 6, 0x00, 0x5F, 0x10, 0x20, 0x30, 0x40} + Bytes(v3.begin() + 7, v3.end())),
         v3HashedLength},
        {"v3 hashed length 255", Packet(2, Bytes{3, 255} + Bytes(255, 0) + Bytes(v3.begin() + 7, v3.end())),
         v3HashedLength},
        {"v3 signature value beyond the packet", Packet(2, Bytes(v3.begin(), v3.end() - 1)) + Bytes{0},
         "Size of the multiprecision integers is grater than the buffer length"},
        {"empty body", Packet(2, {}), "Invalid format of data: Signature version runs past the end of the data"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { Parse(c.packet); }), c.error) << c.name;
    }
}
