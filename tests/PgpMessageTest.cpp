#include "openpgp/PgpMessage.h"

#include <gtest/gtest.h>

#include "support/Base.h"
#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "PgpTestPackets.h"

using namespace pgptest;

namespace {

constexpr char Begin[] = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
constexpr char End[] = "-----END PGP PUBLIC KEY BLOCK-----";

std::unique_ptr<PgpMessage> Read(const Bytes& data) {
    return std::make_unique<PgpMessage>(data.data(), static_cast<std::uint32_t>(data.size()));
}

std::string IssuerOf(const PgpMessage& m) { return Base::DumpBufferToString(m._SignatureData->_IssuerID, 8, true); }

Bytes ModulusOf(const PgpMessage& m) {
    const MPI& n = *m._PublicKey->_Modulus;
    return Bytes(n.GetValue(), n.GetValue() + n.GetLengthInBytes());
}

// The body that SkipHeader reports, or "not found".
std::string BodyOf(const std::string& text) {
    const Bytes data = Text(text);  // exact size, so a read beyond it shows under the sanitizers
    const std::uint8_t* body = nullptr;
    std::uint32_t length = 0;
    if (!PgpMessage::SkipHeader(data.data(), data.size(), body, length)) {
        return "not found";
    }
    return std::string(body, body + length);
}

}  // namespace

TEST(PgpMessage, SkipHeaderFindsTheBodyOfAnArmoredBlock) {
    const std::string b = Begin;
    const std::string e = End;
    const struct {
        const char* name;
        std::string text;
        std::string body;
    } cases[] = {
        {"LF", b + "\nVersion: x\n\nTWFu\nTWFu\n=abcd\n" + e + "\n", "TWFu\nTWFu"},
        {"CR LF", b + "\r\nVersion: x\r\n\r\nTWFu\r\nTWFu\r\n=abcd\r\n" + e + "\r\n", "TWFu\r\nTWFu\r"},
        {"no header line", b + "\n\nTWFu\n=abcd\n" + e + "\n", "TWFu"},
        {"no header line, CR LF", b + "\r\n\r\nTWFu\r\n=abcd\r\n" + e + "\r\n", "TWFu\r"},
        {"two header lines", b + "\nVersion: x\nComment: y\n\nTWFu\n=abcd\n" + e + "\n", "TWFu"},
        {"bytes after the END line", b + "\n\nTWFu\n=abcd\n" + e + "\n\ntrailer", "TWFu"},
        {"the nearest END line counts", b + "\n\nTWFu\n=abcd\n" + e + "\n=x\n" + e + "\n", "TWFu\n=abcd\n" + e},
        {"checksum line at the body start", b + "\n\n=abcd\n" + e + "\n", ""},
        // Without a checksum line the pads end the search: the body loses its last two characters.
        {"body ending in pads", b + "\n\nTQ==\n" + e + "\n", "TQ"},
        {"END line last in the text", b + "\n\nTWFu\n=abcd\n" + e, "not found"},
        {"empty line in front", "\n" + b + "\n\nTWFu\n=abcd\n" + e + "\n", "not found"},
        {"byte in front", " " + b + "\n\nTWFu\n=abcd\n" + e + "\n", "not found"},
        {"no checksum and no pad", b + "\n\nTWFu\n" + e + "\n", "not found"},
        {"no END line", b + "\n\nTWFu\n=abcd\n", "not found"},
        {"no empty line", b + "\nTWFu\n=abcd\n" + e + "\n", "not found"},
        {"private key block", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nTWFu\n=abcd\n" + e + "\n", "not found"},
        {"cut BEGIN line", b.substr(0, 20), "not found"},
        {"BEGIN line alone", b, "not found"},
        {"BEGIN line and empty line", b + "\n\n", "not found"},
        {"empty", "", "not found"},
        {"two bytes", "\n\n", "not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BodyOf(c.text), c.body) << c.name;
    }
}

TEST(PgpMessage, RawAndArmoredKeysGiveTheSamePackets) {
    const struct {
        const char* raw;
        std::vector<const char*> armored;
        const char* keyId;
    } keys[] = {
        {"gpg1-key.pub", {"gpg1-key.asc"}, "AE086F74E2D99050"},
        {"gpg2-key.pub", {"gpg2-key.asc", "gpg2-key-crlf.asc"}, "95F483CAF07FAD04"},
        {"other-key.pub", {"other-key.asc"}, "1B2163301D5D629F"},
    };
    for (const auto& key : keys) {
        const Bytes raw = ReadFixture(key.raw);
        ASSERT_FALSE(raw.empty()) << key.raw;
        auto expected = Read(raw);
        ASSERT_TRUE(expected->_PublicKey && expected->_SignatureData) << key.raw;
        EXPECT_EQ(IssuerOf(*expected), key.keyId) << key.raw;
        EXPECT_EQ(expected->_PublicKey->_Modulus->GetLengthInBits(), 2048u) << key.raw;
        EXPECT_EQ(expected->_PublicKey->_Exponent->GetLengthInBits(), 17u) << key.raw;
        EXPECT_EQ(expected->_SignatureData->_Version, 4) << key.raw;
        for (const char* name : key.armored) {
            auto armored = Read(ReadFixture(name));
            ASSERT_TRUE(armored->_PublicKey && armored->_SignatureData) << name;
            EXPECT_EQ(ModulusOf(*armored), ModulusOf(*expected)) << name;
            EXPECT_EQ(IssuerOf(*armored), key.keyId) << name;
            EXPECT_EQ(armored->_SignatureData->_Length, expected->_SignatureData->_Length) << name;
        }
    }
}

TEST(PgpMessage, KeepsTheLastSignatureOfAKeyWithSubkeys) {
    // The subkey binding signature comes last and is issued by the primary key; its unhashed area
    // holds, after the issuer, a back-signature with a two-octet subpacket length.
    for (const char* name : {"subkey-key.pub", "subkey-key.asc"}) {
        auto m = Read(ReadFixture(name));
        ASSERT_TRUE(m->_PublicKey && m->_SignatureData) << name;
        EXPECT_EQ(IssuerOf(*m), "7D9B01DB867BE1C3") << name;
        EXPECT_EQ(m->_SignatureData->_SignatureType, 0x18) << name;
    }
}

TEST(PgpMessage, ReadsDetachedSignaturePackets) {
    const struct {
        const char* name;
        std::uint8_t version;
        const char* keyId;
    } cases[] = {{"data.txt.v3.sig", 3, "AE086F74E2D99050"}, {"data.txt.v4.sig", 4, "95F483CAF07FAD04"}};
    for (const auto& c : cases) {
        auto m = Read(ReadFixture(c.name));
        EXPECT_EQ(m->_PublicKey, nullptr) << c.name;
        ASSERT_NE(m->_SignatureData, nullptr) << c.name;
        EXPECT_EQ(m->_SignatureData->_Version, c.version) << c.name;
        EXPECT_EQ(IssuerOf(*m), c.keyId) << c.name;
        EXPECT_EQ(m->_SignatureData->_Length, ReadFixture(c.name).size()) << c.name;
    }
}

TEST(PgpMessage, WalksPacketSequences) {
    const Bytes userId = {0xB4, 0x03, 'a', 'b', 'c'};
    const Bytes first = Packet(2, V3SignatureBody(1));
    const Bytes second = Packet(2, V3SignatureBody(2));
    auto m = Read(Packet(6, PublicKeyBody()) + userId + first + Packet(14, PublicKeyBody()) + second);
    ASSERT_NE(m->_PublicKey, nullptr);
    ASSERT_NE(m->_SignatureData, nullptr);
    EXPECT_EQ(m->_SignatureData->_HashAlgorithm, 1);  // the second packet

    for (const Bytes& empty : {Bytes{}, Text(std::string(Begin) + "\n\n=abcd\n" + End + "\n")}) {
        auto none = Read(empty);
        EXPECT_EQ(none->_PublicKey, nullptr);
        EXPECT_EQ(none->_SignatureData, nullptr);
    }
}

TEST(PgpMessage, RefusesUnreadableInput) {
    const std::string notFound = "Invalid format of data: PGP public key is not found";
    const struct {
        const char* name;
        Bytes data;
        std::string error;
    } cases[] = {
        {"text", Text("hello, world\n"), notFound},
        {"signature entry with bit 7 clear", Bytes{0x09, 0x01, 0x15, 0x03}, notFound},
        {"space in the armored body",
         Text(std::string(Begin) + "\n\nTW Fu\n=abcd\n" + End + "\n"),
         "Invalid format of data: base64 encoding of PGP public key is corrupted"},
        {"trust packet", Packet(6, PublicKeyBody()) + Bytes{0xB0, 0x02, 0x00, 0x00}, "Invalid format of data: Unsupported packet tag"},
        {"literal data packet", Bytes{0xAC, 0x00}, "Invalid format of data: Unsupported packet tag"},
        {"new-format public key", Bytes{0xC6, 0x01, 0x04}, "Invalid format of data: New OpenPGP packets format are not supported"},
        {"user ID beyond the data", Packet(6, PublicKeyBody()) + Bytes{0xB4, 0x10, 'a'},
         "Invalid format of data: OpenPGP packet runs past the end of the data"},
        {"SHA-512 self-signature", ReadFixture("gpg2-default-key.pub"), "Invalid format of data: Hash algorithm is not supported"},
        {"SHA-512 self-signature, armored", ReadFixture("gpg2-default-key.asc"),
         "Invalid format of data: Hash algorithm is not supported"},
        {"issuer subpacket of length 5", Packet(6, PublicKeyBody()) + Packet(2, V4SignatureBody(Bytes{5, 16, 1, 2, 3, 4})),
         "Invalid format of data: Wrong size of IssuerID"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf<EngineException>([&] { Read(c.data); }), c.error) << c.name;
    }
}

TEST(PgpMessage, EveryCutOfARealPacketIsRefused) {
    // Each proper prefix of a single packet must be refused, never read beyond.
    const Bytes key = ReadFixture("gpg1-key.pub");
    ASSERT_GT(key.size(), 3u);
    const std::size_t keyPacketLength = 3 + ((std::size_t{key[1]} << 8) | key[2]);
    const Bytes packets[] = {
        Bytes(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(keyPacketLength)),
        ReadFixture("data.txt.v3.sig"),
        ReadFixture("data.txt.v4.sig"),
    };
    for (const Bytes& packet : packets) {
        ASSERT_GT(packet.size(), 2u);
        EXPECT_NO_THROW(Read(packet));
        for (std::size_t cut = 1; cut < packet.size(); ++cut) {
            const Bytes prefix(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(cut));
            try {
                Read(prefix);
                ADD_FAILURE() << "prefix of " << cut << " bytes accepted";
            } catch (const DataFormatException&) {
            } catch (const MpiSizeException&) {
            }
        }
    }
    // Cut armor loses its END line.
    const Bytes armored = ReadFixture("gpg1-key.asc");
    for (std::size_t cut = 1; cut < armored.size(); ++cut) {
        const Bytes prefix(armored.begin(), armored.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(Read(prefix), DataFormatException) << cut;
    }
}
