// The providers of Ed25519 and Ed448: keys made by OpenSSL here, signatures checked through the
// providers as the OpenPGP layer hands them over.

#include <openssl/err.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/Ed25519Csp.h"
#include "crypto/Ed448Csp.h"
#include "EllipticKeys.h"

using namespace elliptictest;

TEST(EdDsaCsp, Ed25519AndEd448VerifyTheMessageTheySigned) {
    const struct {
        const char* type;
        std::size_t keyLength;
        std::size_t signatureLength;
    } curves[] = {{"ED25519", Ed25519Csp::PublicKeyLength, Ed25519Csp::SignatureLength},
                  {"ED448", Ed448Csp::PublicKeyLength, Ed448Csp::SignatureLength}};
    for (const auto& c : curves) {
        SCOPED_TRACE(c.type);
        // The key length picks the provider, as the two lengths differ. The spans have a fixed
        // extent, so point must hold at least 32 or 57 octets.
        auto make = [&](const Bytes& point) -> std::unique_ptr<EdDsaCsp> {
            if (c.keyLength == Ed25519Csp::PublicKeyLength) {
                return std::make_unique<Ed25519Csp>(std::span<const std::uint8_t, 32>(point.data(), 32));
            }
            return std::make_unique<Ed448Csp>(std::span<const std::uint8_t, 57>(point.data(), 57));
        };
        // Returns the signature and hands the raw public key out through point, which is resized
        // first because OpenSSL writes into it.
        auto sign = [&](EVP_PKEY* key, Bytes& point) {
            std::size_t length = c.keyLength;
            point.resize(length);
            EVP_PKEY_get_raw_public_key(key, point.data(), &length);
            std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
            Bytes signature(c.signatureLength);
            std::size_t signatureLength = signature.size();
            // No digest is named because Ed25519 and Ed448 hash the message themselves; for the
            // same reason the signing is one call over the whole message. Digest48 is thus signed
            // as a plain message.
            EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key);
            EVP_DigestSign(context.get(), signature.data(), &signatureLength, Digest48.data(), Digest48.size());
            return signature;
        };
        Bytes point;
        const Bytes signature = sign(Generate(c.type).get(), point);
        const auto csp = make(point);
        ASSERT_TRUE(csp->HasKey());
        EXPECT_EQ(Verify(*csp, Digest48, signature), 1);
        Bytes flipped = signature;
        // Octet 3 lies in the first half of the signature, the encoded point R; the second half,
        // S, stays as signed.
        flipped[3] ^= 0x10;
        Bytes otherMessage = Digest48;
        // The 47 octets left are a valid message of their own, so only the signature check can
        // refuse them.
        otherMessage.pop_back();
        EXPECT_EQ(Verify(*csp, Digest48, flipped), 0);
        EXPECT_EQ(Verify(*csp, otherMessage, signature), 0);
        EXPECT_EQ(Verify(*csp, Digest48, Bytes(signature.begin(), signature.end() - 1)), 0);
        Bytes otherPoint;
        // Only the second key's point is wanted here; its signature is dropped.
        sign(Generate(c.type).get(), otherPoint);
        EXPECT_EQ(Verify(*make(otherPoint), Digest48, signature), 0);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}
