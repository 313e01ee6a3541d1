#include "openpgp/PgpPublicKey.h"

#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "PgpTestPackets.h"

using namespace pgptest;

namespace {

PgpPublicKey Parse(const Bytes& packet) { return PgpPublicKey(packet.data(), static_cast<std::uint32_t>(packet.size())); }

}  // namespace

TEST(PgpPublicKey, ReadsModulusAndExponent) {
    const Bytes packet = Packet(6, PublicKeyBody());
    PgpPublicKey key(packet.data(), static_cast<std::uint32_t>(packet.size()));
    EXPECT_EQ(key._Length, packet.size());
    EXPECT_EQ(key._Modulus->GetLengthInBits(), 2048u);
    EXPECT_EQ(key._Modulus->GetLengthInBytes(), 256u);
    EXPECT_EQ(key._Exponent->GetLengthInBits(), 17u);
    EXPECT_EQ(Bytes(key._Exponent->GetValue(), key._Exponent->GetValue() + 3), (Bytes{0x01, 0x00, 0x01}));
}

TEST(PgpPublicKey, OctetsAfterTheExponentCountInTheLength) {
    const Bytes packet = Packet(6, PublicKeyBody() + Bytes{0xDE, 0xAD}) + Bytes{0xB4, 0x00};
    PgpPublicKey key(packet.data(), static_cast<std::uint32_t>(packet.size()));
    EXPECT_EQ(key._Length, packet.size() - 2);
}

TEST(PgpPublicKey, AnyVersionWithBit4IsReadInTheVersion4Layout) {
    for (std::uint8_t version : {5, 6, 7, 12}) {
        const Bytes packet = Packet(6, PublicKeyBody(version));
        EXPECT_EQ(PgpPublicKey(packet.data(), static_cast<std::uint32_t>(packet.size()))._Modulus->GetLengthInBytes(), 256u);
    }
}

TEST(PgpPublicKey, RefusesUnsupportedAndMalformedPackets) {
    const Bytes body = PublicKeyBody();
    const struct {
        const char* name;
        Bytes packet;
        std::string error;
    } cases[] = {
        // The version is looked at before the algorithm.
        {"version 2", Packet(6, PublicKeyBody(2, 17)), "Invalid format of data: This vesion of OpenPGP public key is not supported"},
        {"version 3", Packet(6, PublicKeyBody(3, 17)), "Invalid format of data: This vesion of OpenPGP public key is not supported"},
        // No integer follows: the algorithm is refused before one is read.
        {"DSA", Packet(6, {4, 0, 0, 0, 0, 17}), "Invalid format of data: Only RSA algorithm is supported"},
        {"empty body", Packet(6, {}), "Invalid format of data: Public key version runs past the end of the data"},
        {"no algorithm", Packet(6, {4, 0, 0, 0, 0}), "Invalid format of data: Public key algorithm runs past the end of the data"},
        {"no exponent", Packet(6, Bytes(body.begin(), body.end() - 5)),
         "Invalid format of data: Bit count of a multiprecision integer runs past the end of the data"},
        // The packet's own length bounds the modulus, even with more bytes behind the packet.
        {"modulus beyond the packet", Packet(6, Bytes(body.begin(), body.begin() + 100)) + Bytes(300),
         "Size of the multiprecision integers is grater than the buffer length"},
        {"packet beyond the data", Bytes{0x99, 0x01, 0x0E} + body,
         "Invalid format of data: OpenPGP packet runs past the end of the data"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf<EngineException>([&] { Parse(c.packet); }), c.error) << c.name;
    }
}
