// The providers of ECDSA on the NIST curves and of Ed25519 and Ed448: keys made by OpenSSL here,
// signatures checked through the providers as the OpenPGP layer hands them over.

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/EcdsaCsp.h"
#include "crypto/Ed25519Csp.h"
#include "crypto/Ed448Csp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The deleters are empty types, so a unique_ptr using one needs no stored function pointer.
// unique_ptr does not call its deleter on null.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct EcdsaSigFree {
    void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The group is needed for type "EC" only; the Edwards types fix their curve by name. It has to be
// set between keygen_init and keygen, an order the short-circuiting condition keeps. Any failing
// step raises, so callers get a non-null key.
KeyPtr Generate(const char* type, const char* group = nullptr) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        (group != nullptr && EVP_PKEY_CTX_set_group_name(context.get(), group) != 1) ||
        EVP_PKEY_keygen(context.get(), &key) != 1) {
        throw std::runtime_error(std::string("cannot make a ") + type + " key");
    }
    return KeyPtr(key);
}

const Bytes Digest48 = [] {
    Bytes digest(48);
    // The bytes run 1, 8, 15 and so on, wrapping at 256: index 37 gives 260, stored as 4. All 48
    // differ, so a shifted or shortened digest is not mistaken for this one.
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return digest;
}();

// The uncompressed point and an ECDSA signature of digest as r and s, each padded to width.
struct EcdsaSample {
    Bytes point;
    Bytes rs;
};
EcdsaSample SignEcdsa(EVP_PKEY* key, const Bytes& digest, std::size_t width) {
    EcdsaSample sample;
    std::size_t length = 0;
    // With no buffer the call only reports the length, for example 65 for P-256: one prefix byte
    // and two coordinates of 32.
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length);
    sample.point.resize(length);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, sample.point.data(), length, &length);
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::size_t derLength = 0;
    EVP_PKEY_sign_init(context.get());
    // The first signing call yields an upper bound for the DER length. The second stores the
    // actual length, which may be smaller because DER drops leading zero bytes, so decoding uses
    // derLength and not der.size().
    EVP_PKEY_sign(context.get(), nullptr, &derLength, digest.data(), digest.size());
    Bytes der(derLength);
    EVP_PKEY_sign(context.get(), der.data(), &derLength, digest.data(), digest.size());
    // d2i_ECDSA_SIG advances the pointer it is given, so it gets a separate variable.
    const unsigned char* in = der.data();
    std::unique_ptr<ECDSA_SIG, EcdsaSigFree> signature(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(derLength)));
    sample.rs.resize(2 * width);
    // Padding on the left keeps s at a fixed offset. If r happened to need 31 bytes on P-256, an
    // unpadded r would shift s by one. The r and s obtained here stay owned by the signature
    // object.
    BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), sample.rs.data(), static_cast<int>(width));
    BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), sample.rs.data() + width, static_cast<int>(width));
    return sample;
}

// A result of 1 means the signature matches; the tests expect 0 for every refusal, including a
// malformed signature or a missing key.
int Verify(const Csp& csp, const Bytes& digest, const Bytes& signature) {
    return csp.Verify(0, digest.data(), static_cast<std::uint32_t>(digest.size()), signature.data(),
                      static_cast<std::uint32_t>(signature.size()));
}

}  // namespace

TEST(EcdsaCsp, VerifiesOnEachNistCurveAndOnlyTheSignedDigest) {
    // The width is the field size rounded up to whole bytes: 521 bits need 66 bytes, so a P-521
    // signature has 132.
    const struct {
        EcdsaCsp::Curve curve;
        const char* group;
        std::size_t width;
    } curves[] = {
        {EcdsaCsp::Curve::P256, "P-256", 32},
        {EcdsaCsp::Curve::P384, "P-384", 48},
        {EcdsaCsp::Curve::P521, "P-521", 66},
    };
    for (const auto& c : curves) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(EcdsaCsp::CoordinateLength(c.curve), c.width);
        const KeyPtr key = Generate("EC", c.group);
        const EcdsaSample sample = SignEcdsa(key.get(), Digest48, c.width);
        const EcdsaCsp csp(c.curve, sample.point);
        ASSERT_TRUE(csp.HasKey());
        EXPECT_EQ(Verify(csp, Digest48, sample.rs), 1);

        Bytes otherDigest = Digest48;
        // ECDSA uses only the leftmost bits of a digest longer than the group order. On P-256 that
        // is the first 32 of the 48 bytes, so the changed byte must lie among them; index 5 does
        // on all three curves.
        otherDigest[5] ^= 0x01;
        Bytes flippedS = sample.rs;
        flippedS.back() ^= 0x01;
        // One byte short, 63 for P-256, so r and s can no longer be split at the expected width.
        Bytes shortened(sample.rs.begin() + 1, sample.rs.end());
        EXPECT_EQ(Verify(csp, otherDigest, sample.rs), 0);
        EXPECT_EQ(Verify(csp, Digest48, flippedS), 0);
        EXPECT_EQ(Verify(csp, Digest48, shortened), 0);
        // Zero is outside the valid range of both r and s, which starts at 1, although the length
        // is right.
        EXPECT_EQ(Verify(csp, Digest48, Bytes(2 * c.width, 0)), 0);
        // Another key of the same curve does not verify it.
        const EcdsaSample other = SignEcdsa(Generate("EC", c.group).get(), Digest48, c.width);
        EXPECT_EQ(Verify(EcdsaCsp(c.curve, other.point), Digest48, sample.rs), 0);
        // Refusals must leave nothing in OpenSSL's error queue, where a later and unrelated call
        // could mistake it for its own error.
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

TEST(EcdsaCsp, PointsThatMakeNoKeyLeaveItKeyless) {
    const KeyPtr key = Generate("EC", "P-256");
    const EcdsaSample sample = SignEcdsa(key.get(), Digest48, 32);
    // For a given x only y and p - y lie on the curve, so changing the lowest bit of y takes the
    // point off it.
    Bytes offCurve = sample.point;
    offCurve.back() ^= 0x01;
    // A compressed point is a prefix byte plus x, 33 bytes for P-256. The x is genuine, so it is
    // the form that is refused here.
    Bytes compressed(sample.point.begin(), sample.point.begin() + 33);
    compressed[0] = 0x02;
    const std::pair<EcdsaCsp::Curve, Bytes> cases[] = {
        {EcdsaCsp::Curve::P256, offCurve},
        {EcdsaCsp::Curve::P256, compressed},
        {EcdsaCsp::Curve::P256, Bytes{}},
        // The right point for another curve's length.
        {EcdsaCsp::Curve::P384, sample.point},
    };
    for (const auto& [curve, point] : cases) {
        // A bad point does not make the constructor throw. The object exists without a key and
        // answers 0 to every signature checked here.
        const EcdsaCsp csp(curve, point);
        EXPECT_FALSE(csp.HasKey());
        EXPECT_EQ(Verify(csp, Digest48, sample.rs), 0);
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(EdDsaCsp, Ed25519AndEd448VerifyTheMessageTheySigned) {
    const struct {
        const char* type;
        std::size_t keyLength;
        std::size_t signatureLength;
    } curves[] = {{"ED25519", Ed25519Csp::PublicKeyLength, Ed25519Csp::SignatureLength},
                  {"ED448", Ed448Csp::PublicKeyLength, Ed448Csp::SignatureLength}};
    for (const auto& c : curves) {
        SCOPED_TRACE(c.type);
        // The public key length tells the curves apart, 32 bytes against 57. The spans have a
        // fixed extent, so point must hold at least that many bytes.
        auto make = [&](const Bytes& point) -> std::unique_ptr<EdDsaCsp> {
            if (c.keyLength == Ed25519Csp::PublicKeyLength) {
                return std::make_unique<Ed25519Csp>(std::span<const std::uint8_t, 32>(point.data(), 32));
            }
            return std::make_unique<Ed448Csp>(std::span<const std::uint8_t, 57>(point.data(), 57));
        };
        // Returns the signature and hands out the public key through point. No digest is named,
        // because EdDSA hashes the message itself, and the message has to be signed in one call.
        auto sign = [&](EVP_PKEY* key, Bytes& point) {
            std::size_t length = c.keyLength;
            point.resize(length);
            EVP_PKEY_get_raw_public_key(key, point.data(), &length);
            std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
            Bytes signature(c.signatureLength);
            std::size_t signatureLength = signature.size();
            EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key);
            EVP_DigestSign(context.get(), signature.data(), &signatureLength, Digest48.data(), Digest48.size());
            return signature;
        };
        Bytes point;
        // The temporary key lives until the end of this full expression, long enough for sign to
        // use it.
        const Bytes signature = sign(Generate(c.type).get(), point);
        const auto csp = make(point);
        ASSERT_TRUE(csp->HasKey());
        EXPECT_EQ(Verify(*csp, Digest48, signature), 1);
        Bytes flipped = signature;
        flipped[3] ^= 0x10;
        Bytes otherMessage = Digest48;
        // EdDSA covers the whole message, so dropping its last byte must break the signature.
        otherMessage.pop_back();
        EXPECT_EQ(Verify(*csp, Digest48, flipped), 0);
        EXPECT_EQ(Verify(*csp, otherMessage, signature), 0);
        EXPECT_EQ(Verify(*csp, Digest48, Bytes(signature.begin(), signature.end() - 1)), 0);
        Bytes otherPoint;
        // Called only to fill otherPoint; the signature it returns is not needed.
        sign(Generate(c.type).get(), otherPoint);
        EXPECT_EQ(Verify(*make(otherPoint), Digest48, signature), 0);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}
