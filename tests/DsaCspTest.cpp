// The DSA provider: keys made by OpenSSL here (p of 1024 bits with a q of 160, p of 2048 with a q
// of 224), signatures checked through the provider as the OpenPGP layer hands them over: r and s,
// each padded to q's octets.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/DsaCsp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DsaSigFree {
    void operator()(DSA_SIG* signature) const { DSA_SIG_free(signature); }
};
struct BignumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using ContextPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;

KeyPtr GenerateDsa(unsigned pBits, unsigned qBits) {
    ContextPtr paramContext(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
    EVP_PKEY* params = nullptr;
    if (!paramContext || EVP_PKEY_paramgen_init(paramContext.get()) != 1 ||
        EVP_PKEY_CTX_set_dsa_paramgen_bits(paramContext.get(), static_cast<int>(pBits)) != 1 ||
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(paramContext.get(), static_cast<int>(qBits)) != 1 ||
        EVP_PKEY_paramgen(paramContext.get(), &params) != 1) {
        throw std::runtime_error("cannot make DSA parameters");
    }
    const KeyPtr parameters(params);
    ContextPtr keyContext(EVP_PKEY_CTX_new_from_pkey(nullptr, parameters.get(), nullptr));
    EVP_PKEY* key = nullptr;
    if (!keyContext || EVP_PKEY_keygen_init(keyContext.get()) != 1 || EVP_PKEY_keygen(keyContext.get(), &key) != 1) {
        throw std::runtime_error("cannot make a DSA key");
    }
    return KeyPtr(key);
}

Bytes Number(const EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1) throw std::runtime_error(name);
    const std::unique_ptr<BIGNUM, BignumFree> owned(number);
    Bytes octets(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, octets.data());
    return octets;
}

struct DsaSample {
    Bytes p, q, g, y;
    // r and s of a signature over the digest, each padded to q's octets.
    Bytes rs;
};

DsaSample SignDsa(EVP_PKEY* key, const Bytes& digest) {
    DsaSample sample{Number(key, OSSL_PKEY_PARAM_FFC_P), Number(key, OSSL_PKEY_PARAM_FFC_Q),
                     Number(key, OSSL_PKEY_PARAM_FFC_G), Number(key, OSSL_PKEY_PARAM_PUB_KEY), {}};
    ContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::size_t derLength = 0;
    EVP_PKEY_sign_init(context.get());
    EVP_PKEY_sign(context.get(), nullptr, &derLength, digest.data(), digest.size());
    Bytes der(derLength);
    if (EVP_PKEY_sign(context.get(), der.data(), &derLength, digest.data(), digest.size()) != 1) {
        throw std::runtime_error("cannot sign with DSA");
    }
    const unsigned char* in = der.data();
    const std::unique_ptr<DSA_SIG, DsaSigFree> signature(d2i_DSA_SIG(nullptr, &in, static_cast<long>(derLength)));
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    DSA_SIG_get0(signature.get(), &r, &s);
    const std::size_t width = sample.q.size();
    sample.rs.resize(2 * width);
    BN_bn2binpad(r, sample.rs.data(), static_cast<int>(width));
    BN_bn2binpad(s, sample.rs.data() + width, static_cast<int>(width));
    return sample;
}

Bytes Digest(std::size_t length) {
    Bytes digest(length);
    for (std::size_t i = 0; i < length; ++i) digest[i] = static_cast<std::uint8_t>(i * 11 + 3);
    return digest;
}

int Verify(const DsaCsp& csp, const Bytes& digest, const Bytes& signature) {
    return csp.Verify(0, digest.data(), static_cast<std::uint32_t>(digest.size()), signature.data(),
                      static_cast<std::uint32_t>(signature.size()));
}

DsaCsp Provider(const DsaSample& sample) { return DsaCsp(sample.p, sample.q, sample.g, sample.y); }

}  // namespace

// Each size verifies its own signature over a digest as long as q (SHA-1 for q of 160 bits,
// SHA-224 for 224) and over a longer one (SHA-256, SHA-512), which DSA cuts to q's size; nothing
// else verifies, and the error queue is left empty.
TEST(DsaCsp, VerifiesEachSizeAndOnlyTheSignedDigest) {
    const struct {
        unsigned pBits, qBits;
    } sizes[] = {{1024, 160}, {2048, 224}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.pBits) + "/" + std::to_string(size.qBits));
        const KeyPtr key = GenerateDsa(size.pBits, size.qBits);
        const KeyPtr otherKey = GenerateDsa(size.pBits, size.qBits);
        for (const std::size_t length : {std::size_t{size.qBits / 8}, std::size_t{32}, std::size_t{64}}) {
            SCOPED_TRACE(length);
            const Bytes digest = Digest(length);
            const DsaSample sample = SignDsa(key.get(), digest);
            const DsaCsp csp = Provider(sample);
            ASSERT_TRUE(csp.HasKey());
            EXPECT_EQ(csp.OrderLength(), size.qBits / 8);
            EXPECT_EQ(Verify(csp, digest, sample.rs), 1);

            Bytes otherDigest = digest;
            otherDigest[2] ^= 0x01;
            Bytes flippedR = sample.rs;
            flippedR[sample.q.size() - 1] ^= 0x01;
            Bytes flippedS = sample.rs;
            flippedS.back() ^= 0x01;
            EXPECT_EQ(Verify(csp, otherDigest, sample.rs), 0);
            EXPECT_EQ(Verify(csp, digest, flippedR), 0);
            EXPECT_EQ(Verify(csp, digest, flippedS), 0);
            EXPECT_EQ(Verify(csp, digest, Bytes(sample.rs.begin() + 1, sample.rs.end())), 0);
            EXPECT_EQ(Verify(csp, digest, Bytes(sample.rs.size(), 0)), 0);
            EXPECT_EQ(Verify(Provider(SignDsa(otherKey.get(), digest)), digest, sample.rs), 0);
            EXPECT_EQ(ERR_peek_error(), 0u);
        }
    }
}

// OpenPGP wants a hash at least as long as q: a SHA-1 digest does not verify with a q of 224 bits,
// although OpenSSL signs it, and r or s of q or more (out of range) is refused too.
TEST(DsaCsp, RefusesDigestsShorterThanQAndValuesOutOfRange) {
    const KeyPtr key = GenerateDsa(2048, 224);
    const Bytes sha1Sized = Digest(20);
    const DsaSample sample = SignDsa(key.get(), sha1Sized);
    EXPECT_EQ(Verify(Provider(sample), sha1Sized, sample.rs), 0);

    const Bytes digest = Digest(28);
    const DsaSample good = SignDsa(key.get(), digest);
    const std::size_t width = good.q.size();
    Bytes rIsQ = good.rs;
    std::copy(good.q.begin(), good.q.end(), rIsQ.begin());
    Bytes sIsQ = good.rs;
    std::copy(good.q.begin(), good.q.end(), sIsQ.begin() + static_cast<std::ptrdiff_t>(width));
    EXPECT_EQ(Verify(Provider(good), digest, rIsQ), 0);
    EXPECT_EQ(Verify(Provider(good), digest, sIsQ), 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// Numbers that make no DSA key leave the provider keyless, and it verifies nothing.
TEST(DsaCsp, NumbersThatMakeNoKeyLeaveItKeyless) {
    const KeyPtr key = GenerateDsa(1024, 160);
    const Bytes digest = Digest(20);
    const DsaSample sample = SignDsa(key.get(), digest);
    Bytes yOutside = sample.y;
    yOutside.back() ^= 0x01;
    const struct {
        const char* name;
        Bytes p, q, g, y;
    } cases[] = {
        {"y outside the subgroup", sample.p, sample.q, sample.g, yOutside},
        {"y of 1", sample.p, sample.q, sample.g, Bytes{1}},
        {"y of p", sample.p, sample.q, sample.g, sample.p},
        {"zero p", Bytes{0}, sample.q, sample.g, sample.y},
        {"empty q", sample.p, Bytes{}, sample.g, sample.y},
        {"zero g", sample.p, sample.q, Bytes{0}, sample.y},
        {"zero y", sample.p, sample.q, sample.g, Bytes{0}},
    };
    for (const auto& c : cases) {
        const DsaCsp csp(c.p, c.q, c.g, c.y);
        EXPECT_FALSE(csp.HasKey()) << c.name;
        EXPECT_EQ(csp.OrderLength(), 0u) << c.name;
        EXPECT_EQ(Verify(csp, digest, sample.rs), 0) << c.name;
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
}
