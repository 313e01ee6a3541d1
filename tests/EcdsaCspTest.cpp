// The provider of ECDSA on the NIST curves: keys made by OpenSSL here, signatures checked through
// the provider as the OpenPGP layer hands them over.

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/EcdsaCsp.h"
#include "EllipticKeys.h"

using namespace elliptictest;

namespace {

struct EcdsaSigFree {
    void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};

// The uncompressed point and an ECDSA signature of digest as r and s, each padded to width.
struct EcdsaSample {
    Bytes point;
    Bytes rs;
};
// OpenSSL gives the signature as DER, while the provider takes r and s as bare numbers side by
// side, so the DER is taken apart and each number is written at a fixed width. For P-256 that
// makes 32 + 32 = 64 octets.
EcdsaSample SignEcdsa(EVP_PKEY* key, const Bytes& digest, std::size_t width) {
    EcdsaSample sample;
    std::size_t length = 0;
    // Asked without a buffer, OpenSSL only reports the length; the second call fills the point.
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length);
    sample.point.resize(length);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, sample.point.data(), length, &length);
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::size_t derLength = 0;
    EVP_PKEY_sign_init(context.get());
    // This gives only the greatest DER size. The next call sets derLength to the octets really
    // written, which can be fewer, and the parser is given that count.
    EVP_PKEY_sign(context.get(), nullptr, &derLength, digest.data(), digest.size());
    Bytes der(derLength);
    EVP_PKEY_sign(context.get(), der.data(), &derLength, digest.data(), digest.size());
    const unsigned char* in = der.data();
    std::unique_ptr<ECDSA_SIG, EcdsaSigFree> signature(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(derLength)));
    sample.rs.resize(2 * width);
    // Without the padding, an r with a leading zero octet would come out shorter and leave a gap
    // before s, which begins at width.
    BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), sample.rs.data(), static_cast<int>(width));
    BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), sample.rs.data() + width, static_cast<int>(width));
    return sample;
}

}  // namespace

TEST(EcdsaCsp, VerifiesOnEachNistCurveAndOnlyTheSignedDigest) {
    const struct {
        EcdsaCsp::Curve curve;
        const char* group;
        // Octets of one coordinate, the field's bits rounded up: 521 bits need 66 octets, as 65
        // hold only 520.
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
        // The changed octet must be among those that ECDSA uses: P-256 takes only the first 32 of
        // the 48, so a change from octet 32 on would still verify there.
        otherDigest[5] ^= 0x01;
        Bytes flippedS = sample.rs;
        flippedS.back() ^= 0x01;
        Bytes shortened(sample.rs.begin() + 1, sample.rs.end());
        EXPECT_EQ(Verify(csp, otherDigest, sample.rs), 0);
        EXPECT_EQ(Verify(csp, Digest48, flippedS), 0);
        EXPECT_EQ(Verify(csp, Digest48, shortened), 0);
        // r and s must be at least 1, so zeros are refused whatever the digest.
        EXPECT_EQ(Verify(csp, Digest48, Bytes(2 * c.width, 0)), 0);
        // Another key of the same curve does not verify it.
        const EcdsaSample other = SignEcdsa(Generate("EC", c.group).get(), Digest48, c.width);
        EXPECT_EQ(Verify(EcdsaCsp(c.curve, other.point), Digest48, sample.rs), 0);
        // The refusals above must leave nothing in this thread's OpenSSL error queue, where later
        // code could take it for its own failure.
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

TEST(EcdsaCsp, PointsThatMakeNoKeyLeaveItKeyless) {
    const KeyPtr key = Generate("EC", "P-256");
    const EcdsaSample sample = SignEcdsa(key.get(), Digest48, 32);
    Bytes offCurve = sample.point;
    // The last octet belongs to y. An x has only y and p - y on the curve, so the changed point
    // falls off it.
    offCurve.back() ^= 0x01;
    Bytes compressed(sample.point.begin(), sample.point.begin() + 33);
    // Prefix 02 and the 32 octets of x are a well-formed compressed point, so it is the form that
    // is refused here, not the point.
    compressed[0] = 0x02;
    const std::pair<EcdsaCsp::Curve, Bytes> cases[] = {
        {EcdsaCsp::Curve::P256, offCurve},
        {EcdsaCsp::Curve::P256, compressed},
        {EcdsaCsp::Curve::P256, Bytes{}},
        // The right point for another curve's length.
        {EcdsaCsp::Curve::P384, sample.point},
    };
    for (const auto& [curve, point] : cases) {
        const EcdsaCsp csp(curve, point);
        EXPECT_FALSE(csp.HasKey());
        // The signature is good for the unchanged point, so the 0 comes from the missing key.
        EXPECT_EQ(Verify(csp, Digest48, sample.rs), 0);
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
}
