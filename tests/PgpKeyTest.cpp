/*
 * Checks how a public key packet body becomes a PgpKey: its fingerprint, its key ID, the match
 * with a signature's issuer, and the outcome for keys it cannot use. Load supplies a genuine key
 * body and signature from a fixture, and the later tests change single octets of them so that one
 * rule at a time decides. Two outcomes are kept apart: a well-formed key of an unsupported kind is
 * constructed and carries its reason in _Unsupported, while malformed key material makes the
 * constructor throw.
 */
#include "openpgp/PgpKey.h"

#include <gtest/gtest.h>

#include "crypto/VerificationLibrary.h"

#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "openpgp/PgpPacketReader.h"
#include "openpgp/PgpSignatureData.h"
#include "PgpTestPackets.h"

using namespace pgptest;

namespace {

// The body of the first key packet of a fixture, and the first signature packet after it.
struct KeyAndSelfSignature {
    // An empty body means that no key packet has been found yet, which Load relies on to keep the
    // first one.
    Bytes keyBody;
    std::unique_ptr<PgpSignatureData> selfSignature;
};

// Walks every packet once and keeps the first of tag 6 (public key) and the first of tag 2
// (signature). A file without a signature leaves selfSignature null, and the tests dereference it,
// so a fixture used for its signature must contain one.
KeyAndSelfSignature Load(const std::string& fixture) {
    const Bytes file = ReadFixture(fixture);
    KeyAndSelfSignature out;
    PgpPacketReader reader(file);
    while (auto packet = reader.Next()) {
        const auto body = packet->Body();
        // The octets are copied because the file buffer they are read from is local and ends with
        // this function.
        if (packet->_Tag == 6 && out.keyBody.empty()) out.keyBody.assign(body.begin(), body.end());
        if (packet->_Tag == 2 && !out.selfSignature) {
            out.selfSignature = std::make_unique<PgpSignatureData>(body, PgpSignatureData::ModernReading{});
        }
    }
    return out;
}

}  // namespace

// The fingerprint computed from the key is the one gpg wrote into the self-signature.
TEST(PgpKey, FingerprintAndKeyIdAreTheOnesTheSignerNames) {
    for (const char* fixture : {"rsa2048-sha512-key.pub", "rsa4096-key.pub", "ed25519-key.pub", "gpg2-key.pub"}) {
        const KeyAndSelfSignature loaded = Load(fixture);
        const PgpKey key(loaded.keyBody);
        // std::equal below takes its length from the key's fingerprint alone, so the other side's
        // size has to be settled first. Version 4 fingerprints are SHA-1 digests, hence 20 octets.
        ASSERT_EQ(loaded.selfSignature->_IssuerFingerprint.size(), 20u) << fixture;
        EXPECT_TRUE(std::equal(key._Fingerprint.begin(), key._Fingerprint.end(),
                               loaded.selfSignature->_IssuerFingerprint.begin()))
            << fixture;
        EXPECT_TRUE(key.IsIssuerOf(*loaded.selfSignature)) << fixture;
        EXPECT_TRUE(key.CanVerify()) << fixture;
    }
}

// The issuer fingerprint decides when the signature has one, even where the key ID matches.
TEST(PgpKey, IssuerFingerprintTakesPrecedenceOverTheKeyId) {
    KeyAndSelfSignature loaded = Load("rsa2048-sha512-key.pub");
    const PgpKey key(loaded.keyBody);
    // The edits below go into this one object and build on each other, so their order matters.
    PgpSignatureData& signature = *loaded.selfSignature;
    ASSERT_TRUE(signature._HasIssuerID);
    // Only the fingerprint changes; _IssuerID still matches, so a fallback to the key ID would
    // wrongly return true.
    signature._IssuerFingerprint[0] ^= 0x01;
    EXPECT_FALSE(key.IsIssuerOf(signature));
    signature._IssuerFingerprint.clear();
    EXPECT_TRUE(key.IsIssuerOf(signature));
    // With the fingerprint gone the key ID alone decides, and one wrong bit in its last octet must
    // be enough to refuse.
    signature._IssuerID[7] ^= 0x01;
    EXPECT_FALSE(key.IsIssuerOf(signature));
}

// Keys the modern policy cannot verify with are kept, with the reason.
TEST(PgpKey, RecordsWhyAKeyCannotVerify) {
    const Bytes ed = Load("ed25519-key.pub").keyBody;
    const Bytes rsa = Load("rsa2048-sha512-key.pub").keyBody;
    // version(1) creation time(4) algorithm(1), then for EdDSA the OID length and OID, the point.
    constexpr std::size_t AlgorithmAt = 5, OidEndAt = 6 + 9;
    struct Case {
        Bytes body;
        const char* reason;
    };
    // The body is taken by value, so each case starts from the unmodified fixture.
    auto with = [](Bytes body, std::size_t at, std::uint8_t value) {
        body[at] = value;
        return body;
    };
    // Each case changes one octet. Algorithm 19 on the Ed25519 body leaves its OID in place, so
    // the ECDSA message names that OID. The OID length is at offset 6 and its nine octets at 7 to
    // 15, so writing 0x02 at OidEndAt turns the final arc from 1 into 2.
    const Case cases[] = {
        {with(rsa, 0, 3), "Version 3 of public keys is not supported"},
        {with(rsa, 0, 5), "Version 5 of public keys is not supported"},
        {with(rsa, AlgorithmAt, 2), "RSA encrypt-only keys cannot verify signatures"},
        {with(rsa, AlgorithmAt, 17), "Public key algorithm DSA is not supported"},
        {with(ed, AlgorithmAt, 19),
         "ECDSA keys on the curve with OID 1.3.6.1.4.1.11591.15.1 are not supported: only NIST P-256, P-384 and P-521 are"},
        // Where OpenSSL verifies ML-DSA (3.5 on), only in a version 6 key.
        {with(rsa, AlgorithmAt, 31), VerificationLibrary::VerifiesPostQuantum()
                                         ? "ML-DSA-87+Ed448 keys of version 4 are not supported"
                                         : "Public key algorithm ML-DSA-87+Ed448 is not supported"},
        {with(ed, OidEndAt, 0x02),
         "EdDSA keys on the curve with OID 1.3.6.1.4.1.11591.15.2 are not supported: only Ed25519 is"},
    };
    for (const Case& c : cases) {
        const PgpKey key(c.body);
        EXPECT_FALSE(key.CanVerify()) << c.reason;
        EXPECT_EQ(key._Unsupported, c.reason);
    }
    // Curves that other tools write are refused by name, with their size.
    auto onCurve = [&](std::uint8_t algorithm, const Bytes& oid) {
        // Keeps the five octets of version and creation time, then writes a new algorithm, OID
        // length and OID. The original point follows unchanged from offset 16.
        Bytes body(ed.begin(), ed.begin() + AlgorithmAt);
        body.push_back(algorithm);
        body.push_back(static_cast<std::uint8_t>(oid.size()));
        body.insert(body.end(), oid.begin(), oid.end());
        body.insert(body.end(), ed.begin() + OidEndAt + 1, ed.end());
        return body;
    };
    // The shared start of the brainpool OIDs; the octet appended in each case selects the curve.
    const Bytes brainpool = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01};
    struct Curve {
        std::uint8_t algorithm;
        Bytes oid;
        const char* reason;
        std::uint32_t bits;
    };
    const Curve curves[] = {
        {19, brainpool + Bytes{0x07}, "ECDSA keys on the curve brainpoolP256r1 are not supported: only NIST P-256, P-384 and P-521 are", 256},
        {19, brainpool + Bytes{0x0B}, "ECDSA keys on the curve brainpoolP384r1 are not supported: only NIST P-256, P-384 and P-521 are", 384},
        {19, brainpool + Bytes{0x0D}, "ECDSA keys on the curve brainpoolP512r1 are not supported: only NIST P-256, P-384 and P-521 are", 512},
        {19, {0x2B, 0x81, 0x04, 0x00, 0x0A}, "ECDSA keys on the curve secp256k1 are not supported: only NIST P-256, P-384 and P-521 are", 256},
        {22, brainpool + Bytes{0x07}, "EdDSA keys on the curve brainpoolP256r1 are not supported: only Ed25519 is", 256},
    };
    for (const Curve& c : curves) {
        const PgpKey key(onCurve(c.algorithm, c.oid));
        EXPECT_EQ(key._Unsupported, c.reason);
        // The size must come from the curve: the body still holds the Ed25519 point, even where
        // 384 or 512 bits are expected.
        EXPECT_EQ(key._Bits, c.bits) << c.reason;
    }
    // The Ed25519 point must carry its 0x40 prefix and 32 octets.
    const std::size_t pointAt = OidEndAt + 1 + 2;
    // The point's two-octet bit count is at offsets 16 and 17, so pointAt is 18, where 0x04
    // replaces the 0x40 prefix.
    EXPECT_EQ(ErrorOf<DataFormatException>([&] { PgpKey(with(ed, pointAt, 0x04)); }),
              "Invalid format of data: Ed25519 public point is malformed");
    // Twenty octets leave 12 after the six fixed ones and the modulus's two-octet bit count, far
    // fewer than the 256 a 2048-bit modulus needs.
    EXPECT_EQ(ErrorOf<MpiSizeException>([&] { PgpKey(Bytes(rsa.begin(), rsa.begin() + 20)); }),
              "Size of the multiprecision integers is grater than the buffer length");
}
