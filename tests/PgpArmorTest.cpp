// The one armor decoder under both readings: each knob of KeyFileReading changes what it says to
// do and nothing else.

#include "openpgp/PgpArmor.h"

#include <gtest/gtest.h>

#include <string>

#include "ErrorOf.h"
#include "PgpTestPackets.h"
#include "support/Exceptions.h"

namespace {

using namespace pgptest;

// The armored fixture key with the checksum line's first base64 character changed.
Bytes WithWrongChecksum(Bytes armored) {
    const std::string text(armored.begin(), armored.end());
    const std::size_t equals = text.rfind("\n=");
    EXPECT_NE(equals, std::string::npos);
    armored[equals + 2] = armored[equals + 2] == 'A' ? 'B' : 'A';
    return armored;
}

TEST(PgpArmor, TheChecksumKnobDecidesWhetherAWrongChecksumRefusesTheBlock) {
    const Bytes packets = ReadFixture("gpg1-key.pub");
    const Bytes wrong = WithWrongChecksum(Armored(packets));
    const std::string mismatch = "Invalid format of data: Armor checksum of PGP public key does not match";
    for (const KeyFileReading& base : {KeyFileReading::Legacy(), KeyFileReading::Modern()}) {
        for (const bool compare : {false, true}) {
            KeyFileReading reading = base;
            reading._CompareArmorChecksum = compare;
            EXPECT_EQ(PgpArmor::Decode(Armored(packets), reading), packets);
            EXPECT_EQ(ErrorOf<DataFormatException>([&] { EXPECT_EQ(PgpArmor::Decode(wrong, reading), packets); }),
                      compare ? mismatch : "no exception")
                << base._ReadEveryArmoredBlock << compare;
        }
    }
    EXPECT_FALSE(KeyFileReading::Legacy()._CompareArmorChecksum);
    EXPECT_TRUE(KeyFileReading::Modern()._CompareArmorChecksum);
}

// Two blocks: the keyring's reading takes both; the store's reading takes the text from the
// first begin line to the last end line as one body, which is not base64.
TEST(PgpArmor, TheBlockKnobDecidesHowManyBlocksAreRead) {
    const Bytes first = ReadFixture("gpg1-key.pub");
    const Bytes second = ReadFixture("gpg2-key.pub");
    const Bytes file = Armored(first) + Armored(second);
    EXPECT_EQ(PgpArmor::Decode(file, KeyFileReading::Modern()), first + second);
    EXPECT_EQ(ErrorOf<DataFormatException>([&] { PgpArmor::Decode(file, KeyFileReading::Legacy()); }),
              "Invalid format of data: base64 encoding of PGP public key is corrupted");
    EXPECT_EQ(PgpArmor::Decode(Armored(second), KeyFileReading::Legacy()), second);
    EXPECT_EQ(ErrorOf<DataFormatException>([&] { PgpArmor::Decode(Text("no armor here\n"), KeyFileReading::Legacy()); }),
              ErrorOf<DataFormatException>([&] { PgpArmor::Decode(Text("no armor here\n"), KeyFileReading::Modern()); }));
}

// Decoded over its own text, a key file of several blocks (with text between them and around
// them) gives the packets that decoding into new bytes gives, and the same refusals.
TEST(PgpArmor, DecodingInPlaceGivesWhatDecodingGives) {
    const Bytes first = ReadFixture("gpg1-key.pub");
    const Bytes second = ReadFixture("ed25519-key.pub");
    const Bytes files[] = {
        Armored(first),
        Text("comment\n") + Armored(first) + Text("between\n") + Armored(second) + Armored(first) + Text("after"),
        ReadFixture("two-keys.asc"),
    };
    for (const KeyFileReading& reading : {KeyFileReading::Modern(), KeyFileReading::Legacy()}) {
        for (const Bytes& file : files) {
            Bytes inPlace = file;
            const std::string decodeError = ErrorOf<DataFormatException>([&] { PgpArmor::Decode(file, reading); });
            EXPECT_EQ(ErrorOf<DataFormatException>([&] { PgpArmor::DecodeInPlace(inPlace, reading); }), decodeError);
            if (decodeError == "no exception") {
                EXPECT_EQ(inPlace, PgpArmor::Decode(file, reading));
            }
        }
    }
    Bytes wrong = WithWrongChecksum(Armored(first));
    EXPECT_EQ(ErrorOf<DataFormatException>([&] { PgpArmor::DecodeInPlace(wrong, KeyFileReading::Modern()); }),
              "Invalid format of data: Armor checksum of PGP public key does not match");
}

}  // namespace
