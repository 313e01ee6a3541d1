#include "openpgp/PgpSignatureData.h"

#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "PgpTestPackets.h"
#include "rpm/VerifyPolicy.h"

using namespace pgptest;

namespace {

// Callers pass temporaries and look at the fields afterwards, so the parsed object has to hold its
// own copy of what it keeps.
std::unique_ptr<PgpSignatureData> Parse(const Bytes& packet) {
    return std::make_unique<PgpSignatureData>(packet.data(), static_cast<std::uint32_t>(packet.size()));
}

// Copies the eight octets so that EXPECT_EQ compares contents and not addresses.
Bytes IssuerOf(const PgpSignatureData& s) { return Bytes(s._IssuerID, s._IssuerID + 8); }
Bytes Left16Of(const PgpSignatureData& s) { return Bytes(s._HashLeft16, s._HashLeft16 + 2); }

}  // namespace

TEST(PgpSignatureData, ReadsAVersion3Packet) {
    // The body has 7 octets up to the end of the hashed material, 8 of key ID, 4 of algorithms and
    // hash prefix, and 258 of RSA value: 277, or 0x0115. That needs the two-octet length form, and
    // _Length counts the header too: 3 + 277 = 280.
    const Bytes packet = Packet(2, V3SignatureBody());
    ASSERT_EQ(Bytes(packet.begin(), packet.begin() + 5), (Bytes{0x89, 0x01, 0x15, 0x03, 0x05}));
    auto s = Parse(packet);
    EXPECT_EQ(s->_Length, 280u);
    EXPECT_EQ(s->_HashedLength, 5u);
    EXPECT_EQ(Bytes(s->_HashedData.get(), s->_HashedData.get() + 5), (Bytes{0x00, 0x5F, 0x10, 0x20, 0x30}));
    EXPECT_EQ(IssuerOf(*s), KeyId);
    // _HashAlgorithm is not the packet's octet, which _HashAlgorithmId keeps. In version 3 octet 2
    // gives 1 and octet 1 gives 0, while in version 4 octet 2 gives 0.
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
    // For version 4 the hashed data is the whole hashed area, so the subpacket's own length and
    // type octets count: 1 + 1 + 4 = 6.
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
    // Length octets 192 and 108 mean ((192 - 192) << 8) + 108 + 192 = 300. The count includes the
    // type octet, so 299 data octets follow it, each 16, the issuer type; a reader that advanced
    // by the wrong amount could mistake them for an issuer.
    Bytes notation300 = {192, 108, 20};  // two-octet length 300, type 20
    notation300.resize(2 + 300, 0x10);                   // data octets look like issuer types
    // Ten octets are the type and nine of data, one more than a key ID has, so this must be
    // refused rather than cut to eight.
    Bytes fiveOctet = {255, 0, 0, 0, 10, 16};            // five-octet length 10, type 16 but long
    fiveOctet.resize(5 + 10, 0x09);
    // Rows without an issuer expect eight zero octets. A subpacket of length zero has no type
    // octet and is stepped over in this mode, whereas the modern reading refuses it.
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
    EXPECT_EQ(ErrorOf<EngineException>([&] { Parse(Packet(2, V4SignatureBody(fiveOctet))); }), "Invalid format of data: Wrong size of IssuerID");
}

// The unhashed area's length says where its subpackets start and where the left 16 bits follow;
// a subpacket that starts inside the area is read to its end, bounded by the packet only.
TEST(PgpSignatureData, SubpacketsMayReachPastTheUnhashedArea) {
    // The area's length is given apart from its octets, so that a subpacket can start inside the
    // area and end outside it.
    const auto body = [](std::uint8_t unhashedLength, const Bytes& rest) {
        return Bytes{4, 0x00, 1, 2, 0, 6, 5, 2, 0x5F, 0x10, 0x20, 0x30, 0, unhashedLength} + rest;
    };
    // With an area of 2 octets only the length 9 and the type 16 lie inside. The octets behind
    // them are read twice: as the key ID, and as the prefix AB CD, the bit count 00 08 and the
    // value 5A, with 01 02 03 left over.
    const Bytes keyId = {0xAB, 0xCD, 0x00, 0x08, 0x5A, 0x01, 0x02, 0x03};
    const struct {
        const char* name;
        Bytes packet;
        Bytes issuer;
    } cases[] = {
        // The creation time's last octet is the first of the left 16 bits.
        {"creation time", Packet(2, body(5, Bytes{5, 2, 1, 2, 3, 0xAB, 0xCD} + Mpi(2048))), Bytes(8, 0)},
        // The issuer's key ID holds the left 16 bits and a one-octet signature value.
        {"issuer", Packet(2, body(2, Bytes{9, 16} + keyId)), keyId},
    };
    for (const auto& c : cases) {
        auto s = Parse(c.packet);
        EXPECT_EQ(IssuerOf(*s), c.issuer) << c.name;
        EXPECT_EQ(Left16Of(*s), (Bytes{0xAB, 0xCD})) << c.name;
    }
}

// The errors show the order of the checks. The version is judged before later fields are read, so
// one octet of body is enough, and the key algorithm comes before the hash, so DSA with SHA-256
// reports the RSA rule.
TEST(PgpSignatureData, RefusesUnsupportedAndMalformedPackets) {
    const std::string rsaOnly = "Invalid format of data: Only RSA algorithm is supported";
    const std::string hashRefused = "Invalid format of data: Hash algorithm is not supported";
    // The octets from index 7 on, key ID to signature value, are reused behind hashed material of
    // 4, 6 and 255 octets. Those bodies are well formed apart from the count, so only the rule
    // that it is 5 can refuse them.
    const Bytes v3 = V3SignatureBody();
    const std::string v3HashedLength = "Invalid format of data: Length of the hashed material of a version 3 signature is not 5";
    // In the two-octet length row, 200 joins the prefix octet 0xAB: ((200 - 192) << 8) + 0xAB +
    // 192 = 2411, with 259 octets left. In the signature value row the buffer has an octet to
    // spare, but the header's count ends the body one short of the 256-octet value, so the packet
    // must be the bound, not the buffer.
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
        // Its second length octet is the first of the left 16 bits, and the length reaches past the packet.
        {"two-octet length beyond the packet", Packet(2, V4SignatureBody(Bytes{5, 2, 1, 2, 3, 4, 200})),
         "Invalid format of data: Subpacket runs past the end of the data"},
        {"unhashed area beyond the packet", Packet(2, Bytes{4, 0, 1, 2, 0, 0, 1, 0, 9, 16}),
         "Invalid format of data: Unhashed subpackets runs past the end of the data"},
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
        EXPECT_EQ(ErrorOf<EngineException>([&] { Parse(c.packet); }), c.error) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Modern reading

namespace {

// Takes the body without a packet header, unlike Parse.
std::unique_ptr<PgpSignatureData> ParseModern(const Bytes& body) {
    return std::make_unique<PgpSignatureData>(std::span<const std::uint8_t>(body), PgpSignatureData::ModernReading{});
}

// A version 4 body with the given hashed and unhashed areas, RSA over SHA-256 unless told.
Bytes ModernV4Body(const Bytes& hashed, const Bytes& unhashed, std::uint8_t publicKeyAlgorithm = 1,
                   std::uint8_t hashAlgorithm = 8) {
    return Bytes{4, 0x00, publicKeyAlgorithm, hashAlgorithm, static_cast<std::uint8_t>(hashed.size() >> 8),
                 static_cast<std::uint8_t>(hashed.size())} +
           hashed + Bytes{static_cast<std::uint8_t>(unhashed.size() >> 8), static_cast<std::uint8_t>(unhashed.size())} +
           unhashed + Bytes{0xAB, 0xCD} + Mpi(2048);
}

// Twenty octets, the size of a version 4 fingerprint. The last eight, 0D to 44, differ from KeyId,
// so a test that finds KeyId knows it came from the issuer subpacket and not from here.
const Bytes Fingerprint = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                           0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x22, 0x33, 0x44};
const Bytes CreationTime = {5, 2, 0x5F, 0x10, 0x20, 0x30};

}  // namespace

TEST(PgpSignatureDataModern, ReadsIssuerCreationTimeAndFlagsFromEitherArea) {
    // The length 22 counts the type 33, the key version 4 and the 20 fingerprint octets.
    const Bytes fingerprintSubpacket = Bytes{22, 33, 4} + Fingerprint;
    // Issuer key ID and fingerprint in the hashed area, as gpg 2.2 writes them.
    const auto hashed = ParseModern(ModernV4Body(CreationTime + fingerprintSubpacket + IssuerSubpacket() + Bytes{2, 27, 0x03}, {}));
    EXPECT_EQ(hashed->_CreationTime, std::optional<std::uint32_t>(0x5F102030));
    EXPECT_TRUE(hashed->_HasIssuerID);
    EXPECT_EQ(IssuerOf(*hashed), KeyId);
    EXPECT_EQ(hashed->_IssuerFingerprintVersion, 4);
    EXPECT_EQ(hashed->_IssuerFingerprint, Fingerprint);
    EXPECT_EQ(hashed->_KeyFlags, std::optional<std::uint8_t>(0x03));
    EXPECT_TRUE(hashed->_Unsupported.empty());

    // In the unhashed area only the issuer counts: a creation time or key flags there are not signed.
    const auto unhashed = ParseModern(ModernV4Body({}, CreationTime + IssuerSubpacket() + Bytes{2, 27, 0x03}));
    EXPECT_EQ(IssuerOf(*unhashed), KeyId);
    EXPECT_FALSE(unhashed->_CreationTime);
    EXPECT_FALSE(unhashed->_KeyFlags);

    const auto none = ParseModern(ModernV4Body(CreationTime, {}));
    EXPECT_FALSE(none->_HasIssuerID);
    EXPECT_TRUE(none->_IssuerFingerprint.empty());
}

TEST(PgpSignatureDataModern, ReadsEdDsaAndVersion3) {
    // EdDSA has two integers, read into _Signature and _SignatureS. The fills 0x11 and 0x22 tell
    // them apart, and 255 bits still take (255 + 7) / 8 = 32 octets.
    const Bytes ed = Bytes{4, 0x00, 22, 8, 0, 6} + CreationTime + Bytes{0, 0, 0xAB, 0xCD} + Mpi(256, 0x11) + Mpi(255, 0x22);
    const auto eddsa = ParseModern(ed);
    ASSERT_TRUE(eddsa->_Signature && eddsa->_SignatureS);
    EXPECT_EQ(eddsa->_Signature->GetLengthInBytes(), 32u);
    EXPECT_EQ(eddsa->_SignatureS->GetValue()[0], 0x22);

    const Bytes v3 = {3, 5, 0x00, 0x5F, 0x10, 0x20, 0x30};
    const auto version3 = ParseModern(v3 + KeyId + Bytes{1, 10, 0xAB, 0xCD} + Mpi(2048));
    EXPECT_EQ(version3->_CreationTime, std::optional<std::uint32_t>(0x5F102030));
    EXPECT_TRUE(version3->_HasIssuerID);
    EXPECT_EQ(version3->_HashAlgorithmId, 10);
    EXPECT_TRUE(version3->_Unsupported.empty());
}

// A critical subpacket that is not understood voids the signature; a known one does not.
TEST(PgpSignatureDataModern, HonoursTheCriticalBit) {
    // The bit 0x80 marks a subpacket as critical and is taken off to get the type, so 0x80 | 100
    // is reported as 100. It counts in the unhashed area as well. The body is still read, and the
    // reason lands in _Unsupported instead of an exception.
    const std::pair<Bytes, const char*> cases[] = {
        {ModernV4Body(Bytes{2, 0x80 | 100, 0}, {}), "Critical signature subpacket 100 is not supported"},
        {ModernV4Body({}, Bytes{2, 0x80 | 20, 0}), "Critical signature subpacket 20 is not supported"},
        {ModernV4Body(Bytes{2, 100, 0}, {}), ""},
        {ModernV4Body(Bytes{5, 0x80 | 2, 0x5F, 0x10, 0x20, 0x30}, {}), ""},
        {ModernV4Body(Bytes{2, 0x80 | 27, 0x02}, {}), ""},
    };
    for (const auto& [body, unsupported] : cases) {
        EXPECT_EQ(ParseModern(body)->_Unsupported, unsupported);
    }
}

TEST(PgpSignatureDataModern, RefusesMalformedPackets) {
    const Bytes v3Start = {3, 5, 0x00, 0x5F, 0x10, 0x20, 0x30};
    // A subpacket is bounded by its own length here: {3, 2, 0, 0} holds two of the four time
    // octets, and the octets behind it do not fill the gap. Version 6 passes the version check and
    // fails on the missing type, while version 5 is refused outright. The last row lacks the
    // second EdDSA integer.
    const std::pair<Bytes, const char*> cases[] = {
        {Bytes{3, 7, 0x00, 0x5F, 0x10, 0x20, 0x30, 0, 0} + KeyId + Bytes{1, 8, 0xAB, 0xCD} + Mpi(2048),
         "Invalid format of data: Length of the hashed material of a version 3 signature is not 5"},
        {Bytes{3, 0} + KeyId + Bytes{1, 8, 0xAB, 0xCD} + Mpi(2048),
         "Invalid format of data: Length of the hashed material of a version 3 signature is not 5"},
        {Bytes{5}, "Invalid format of data: Version 5 of signature packets is not supported"},
        {Bytes{6}, "Invalid format of data: Signature type runs past the end of the data"},
        {ModernV4Body(Bytes{0}, {}), "Invalid format of data: Subpacket type runs past the end of the data"},
        {ModernV4Body(Bytes{5, 16, 1, 2, 3, 4}, {}), "Invalid format of data: Wrong size of IssuerID"},
        {ModernV4Body(Bytes{1, 33}, {}), "Invalid format of data: Issuer fingerprint version runs past the end of the data"},
        {ModernV4Body(Bytes{2, 33, 4}, {}), "Invalid format of data: Issuer fingerprint is empty"},
        {ModernV4Body(Bytes{3, 2, 0, 0}, {}), "Invalid format of data: Signature creation time runs past the end of the data"},
        {v3Start + KeyId, "Invalid format of data: Signature public key algorithm runs past the end of the data"},
        {Bytes{4, 0, 22, 8, 0, 0, 0, 0, 0xAB, 0xCD} + Mpi(256), "Invalid format of data: Bit count of a multiprecision integer runs past the end of the data"},
    };
    for (const auto& [body, text] : cases) {
        EXPECT_EQ(ErrorOf<EngineException>([&] { ParseModern(body); }), text);
    }
}

// gpg writes old-format headers; the same packet in a new-format header reads the same.
TEST(PgpSignatureDataModern, ReadModernTakesOneSignaturePacketInEitherFormat) {
    const Bytes old = ReadFixture("data.txt.sha256.sig");
    ASSERT_EQ(old[0], 0x89);  // old format, tag 2, two-octet length
    const std::size_t bodyLength = (std::size_t{old[1]} << 8) | old[2];
    ASSERT_EQ(bodyLength + 3, old.size());
    const Bytes body(old.begin() + 3, old.end());
    // 0xC2 is the new-format marker 0xC0 with tag 2. The two-octet length covers 192 to 8383 and
    // stores the count less 192, so 300 would be written 192, 108.
    const Bytes newFormat =
        Bytes{0xC2, static_cast<std::uint8_t>(((bodyLength - 192) >> 8) + 192), static_cast<std::uint8_t>((bodyLength - 192) & 0xFF)} + body;
    for (const Bytes& wire : {old, newFormat}) {
        const auto signature = PgpSignatureData::ReadModern(wire);
        EXPECT_EQ(signature->_HashAlgorithmId, 8);
        EXPECT_TRUE(signature->_HasIssuerID);
        EXPECT_EQ(signature->_IssuerFingerprint.size(), 20u);
    }
    // Empty input, another tag, and a second packet behind a good signature each have an error of
    // their own.
    const std::pair<Bytes, const char*> refused[] = {
        {Bytes{}, "Invalid format of data: OpenPGP signature packet is missing"},
        {Packet(13, Text("user")), "Invalid format of data: OpenPGP packet of tag 13 where a signature packet was expected"},
        {old + Packet(13, Text("user")), "Invalid format of data: OpenPGP signature is followed by another packet"},
    };
    for (const auto& [wire, text] : refused) {
        EXPECT_EQ(ErrorOf<EngineException>([&] { PgpSignatureData::ReadModern(wire); }), text);
    }
}

// What RFC 9580 fixes and the modern reading reads past all the same is recorded, so that a policy
// that reads to the letter refuses it; the legacy reading does not look.
TEST(PgpSignatureDataModern, RecordsWhatIsMalformedToTheLetter) {
    const Bytes fingerprintSubpacket = Bytes{22, 33, 4} + Fingerprint;
    const Bytes v6FingerprintOf20 = Bytes{22, 33, 6} + Fingerprint;
    const PgpPolicy& strictReading = VerifyPolicy::Modern()._Pgp;
    struct Case {
        const char* name;
        Bytes body;
        std::string malformed;
    };
    const Case cases[] = {
        {"well formed", ModernV4Body(CreationTime + fingerprintSubpacket, IssuerSubpacket()), ""},
        {"no creation time", ModernV4Body(fingerprintSubpacket, IssuerSubpacket()),
         "OpenPGP signature has no creation time in its hashed area"},
        {"creation time only unhashed", ModernV4Body(fingerprintSubpacket, CreationTime + IssuerSubpacket()),
         "OpenPGP signature has no creation time in its hashed area"},
        {"unhashed creation time of 3 octets", ModernV4Body(CreationTime, Bytes{4, 2, 1, 2, 3} + IssuerSubpacket()),
         "Signature creation time subpacket of the unhashed area is 3 octets long, not 4"},
        {"unhashed creation time of 8 octets", ModernV4Body(CreationTime, Bytes{9, 2, 1, 2, 3, 4, 5, 6, 7, 8}),
         "Signature creation time subpacket of the unhashed area is 8 octets long, not 4"},
        {"hashed creation time of 8 octets", ModernV4Body(Bytes{9, 2, 1, 2, 3, 4, 5, 6, 7, 8}, {}),
         "Signature creation time subpacket of the hashed area is 8 octets long, not 4"},
        {"unhashed expiration time of 2 octets", ModernV4Body(CreationTime, Bytes{3, 3, 0, 1}),
         "Signature expiration time subpacket of the unhashed area is 2 octets long, not 4"},
        {"hashed key expiration time of 5 octets", ModernV4Body(CreationTime + Bytes{6, 9, 0, 0, 0, 1, 0}, {}),
         "Key expiration time subpacket of the hashed area is 5 octets long, not 4"},
        {"unhashed v6 fingerprint of 20 octets", ModernV4Body(CreationTime, v6FingerprintOf20),
         "Issuer fingerprint subpacket of the unhashed area holds 20 octets for a version 6 key, not 32"},
        {"hashed v4 fingerprint of 19 octets", ModernV4Body(CreationTime + Bytes{21, 33, 4} + Bytes(19, 1), {}),
         "Issuer fingerprint subpacket of the hashed area holds 19 octets for a version 4 key, not 20"},
        // Every occurrence of a known subpacket is judged, not only the one that is read.
        {"empty hashed creation time after a good one", ModernV4Body(CreationTime + Bytes{1, 2}, {}),
         "Signature creation time subpacket of the hashed area is 0 octets long, not 4"},
        {"empty unhashed key expiration time", ModernV4Body(CreationTime, Bytes{1, 9}),
         "Key expiration time subpacket of the unhashed area is 0 octets long, not 4"},
        {"empty hashed fingerprint after a good one", ModernV4Body(CreationTime + fingerprintSubpacket + Bytes{1, 33}, {}),
         "Issuer fingerprint subpacket of the hashed area is 0 octets long, not 21 or 33"},
        {"unhashed v4 fingerprint of 32 octets after a good one",
         ModernV4Body(CreationTime + fingerprintSubpacket, Bytes{34, 33, 4} + Bytes(32, 1)),
         "Issuer fingerprint subpacket of the unhashed area holds 32 octets for a version 4 key, not 20"},
        {"a second fingerprint of another key", ModernV4Body(CreationTime + fingerprintSubpacket, Bytes{22, 33, 4} + Bytes(20, 1)),
         "OpenPGP signature names two different issuers"},
        {"the same fingerprint twice", ModernV4Body(CreationTime + fingerprintSubpacket, fingerprintSubpacket), ""},
        // Readers differ on which of two hashed times counts; two that agree read as one.
        {"two different hashed creation times", ModernV4Body(CreationTime + Bytes{5, 2, 0x5F, 0x10, 0x20, 0x31}, {}),
         "OpenPGP signature holds two different creation times in its hashed area"},
        {"the same hashed creation time twice", ModernV4Body(CreationTime + CreationTime, {}), ""},
        {"a second creation time unhashed", ModernV4Body(CreationTime, Bytes{5, 2, 0x5F, 0x10, 0x20, 0x31}), ""},
        {"two different hashed expiration times",
         ModernV4Body(CreationTime + Bytes{5, 3, 0, 0, 1, 0} + Bytes{5, 3, 0, 0, 2, 0}, {}),
         "OpenPGP signature holds two different signature expiration times in its hashed area"},
        {"the same hashed expiration time twice",
         ModernV4Body(CreationTime + Bytes{5, 3, 0, 0, 1, 0} + Bytes{5, 3, 0, 0, 1, 0}, {}), ""},
    };
    for (const Case& c : cases) {
        const auto signature = ParseModern(c.body);
        EXPECT_EQ(strictReading.MalformedSignature(*signature), c.malformed) << c.name;
        EXPECT_EQ(VerifyPolicy::Legacy()._Pgp.MalformedSignature(*signature), "") << c.name;
    }
    // The signature value's bit count must be that of its value: 2047 bits of an octet whose top
    // bit is set, or 2048 bits with a leading zero octet, are not.
    Bytes leadingZeros = ModernV4Body(CreationTime, {});
    leadingZeros[leadingZeros.size() - 256] = 0x00;
    Bytes oneBitShort = ModernV4Body(CreationTime, {});
    oneBitShort[oneBitShort.size() - 258] = 0x07;  // 2047 bits, the value unchanged
    oneBitShort[oneBitShort.size() - 257] = 0xFF;
    for (const Bytes& body : {leadingZeros, oneBitShort}) {
        EXPECT_EQ(strictReading.MalformedSignature(*ParseModern(body)),
                  body == leadingZeros ? "RSA signature value has a bit count of 2048 that does not match its value"
                                       : "RSA signature value has a bit count of 2047 that does not match its value");
    }
}

// The one place that finds a key ID in a fingerprint: a version 4 one ends in it, a version 6 one
// begins with it, and no other length has one.
TEST(PgpSignatureData, KeyIDOfAFingerprintByItsLength) {
    std::vector<std::uint8_t> v4(20), v6(32);
    for (std::size_t i = 0; i < v6.size(); ++i) {
        if (i < v4.size()) v4[i] = static_cast<std::uint8_t>(i);
        v6[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    using KeyID = std::array<std::uint8_t, 8>;
    const struct {
        const char* name;
        std::vector<std::uint8_t> fingerprint;
        std::optional<KeyID> id;
    } cases[] = {
        {"version 4: the last 8 octets", v4, KeyID{12, 13, 14, 15, 16, 17, 18, 19}},
        {"version 6: the first 8 octets", v6, KeyID{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}},
        {"none", {}, std::nullopt},
        {"a length of neither", std::vector<std::uint8_t>(21, 1), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PgpSignatureData::KeyIDOf(c.fingerprint), c.id) << c.name;
}
