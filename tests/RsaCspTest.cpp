/*
 * Exercises signature verification by RsaCsp against signatures that OpenSSL makes on the spot,
 * expecting 1 for a match and 0 for a refusal. The fixture generates one RSA key for the whole
 * suite, takes its modulus and exponent out as octets, and signs a fixed digest; tests then build
 * providers from those octets, from big numbers or from a key object. Many tests also require
 * OpenSSL's error queue to be empty afterwards, so a refusal must clean up after itself. The last
 * test works in a library context of its own, because it needs digests from the legacy provider.
 */
#include "crypto/RsaCsp.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Octets = std::vector<unsigned char>;

struct BignumDeleter {
    void operator()(BIGNUM* number) const noexcept { BN_free(number); }
};
using BignumPtr = std::unique_ptr<BIGNUM, BignumDeleter>;

struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};

// OpenSSL allocates the number because the pointer passed in is null, so the caller owns the
// result. A failed lookup is recorded as a test failure but does not stop the caller, which then
// gets an empty pointer.
BignumPtr KeyNumber(const EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &number), 1) << name;
    return BignumPtr(number);
}

// Writes the value big-endian without leading zeros, so the length follows from the value: a
// 2048-bit modulus gives 256 octets, and the exponent 65537 gives the three octets 01 00 01.
Octets ToOctets(const BIGNUM* number) {
    Octets octets(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, octets.data());
    return octets;
}

// A PKCS #1 v1.5 signature of a finished SHA-1 digest.
Octets SignSha1(EVP_PKEY* key, const Octets& digest) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::size_t length = 0;
    // The order matters: padding and digest can only be set once the context is initialised for
    // signing. The last call passes no buffer, so it signs nothing and only reports how much room
    // a signature may need.
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1()) <= 0 ||
        EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) != 1) {
        ADD_FAILURE() << "cannot set up signing";
        return {};
    }
    Octets signature(length);
    if (EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()) != 1) {
        ADD_FAILURE() << "cannot sign";
        return {};
    }
    // The second signing call overwrites length with the number of octets really written, which
    // may be below the maximum reported before.
    signature.resize(length);
    return signature;
}

// Each length is taken from its vector, so pointer and length always agree here; tests that need a
// null pointer or a false length call Verify directly.
int Check(const Csp& csp, int type, const Octets& digest, const Octets& signature) {
    return csp.Verify(type, digest.data(), static_cast<std::uint32_t>(digest.size()), signature.data(),
                      static_cast<std::uint32_t>(signature.size()));
}

// Works on its own copy, so the shared fixture data stays intact. Flipping one bit is certain to
// change the octet, and at() throws on a bad index instead of writing outside the vector.
Octets WithOctetFlipped(Octets octets, std::size_t index) {
    octets.at(index) ^= 0x01;
    return octets;
}

// Key, digest and signature are static because GoogleTest creates a new fixture object for each
// test while key generation is slow. Tests must treat them as read-only, since a change would
// carry over into later tests.
class RsaCspTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The key size is a variadic argument that OpenSSL reads as size_t, so the cast is
        // required; a plain int would have the wrong type.
        s_Key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)));
        ASSERT_TRUE(s_Key);
        s_Modulus = ToOctets(KeyNumber(s_Key.get(), OSSL_PKEY_PARAM_RSA_N).get());
        s_Exponent = ToOctets(KeyNumber(s_Key.get(), OSSL_PKEY_PARAM_RSA_E).get());
        s_Digest.resize(20);
        for (std::size_t i = 0; i < s_Digest.size(); ++i) {
            s_Digest[i] = static_cast<unsigned char>(0xA0 + i);
        }
        s_Signature = SignSha1(s_Key.get(), s_Digest);
    }
    static void TearDownTestSuite() { s_Key.reset(); }

    // A fatal failure here skips the test body. The tests rely on these sizes: they use 256 as a
    // literal length and flip octet 255.
    void SetUp() override {
        ASSERT_EQ(s_Modulus.size(), 256u);
        ASSERT_EQ(s_Signature.size(), 256u);
    }

    static RsaCsp FromOctets() {
        return RsaCsp(s_Modulus.data(), static_cast<int>(s_Modulus.size()), s_Exponent.data(),
                      static_cast<int>(s_Exponent.size()));
    }

    static EvpPkeyPtr s_Key;
    static Octets s_Modulus, s_Exponent, s_Digest, s_Signature;
};

EvpPkeyPtr RsaCspTest::s_Key;
Octets RsaCspTest::s_Modulus, RsaCspTest::s_Exponent, RsaCspTest::s_Digest, RsaCspTest::s_Signature;

}  // namespace

TEST_F(RsaCspTest, FromOctetsVerifiesAValidSignature) {
    const RsaCsp csp = FromOctets();
    EXPECT_EQ(Check(csp, NID_sha1, s_Digest, s_Signature), 1);
    // Peeking returns the oldest entry of this thread's error queue without removing it, so 0
    // means that nothing was left behind.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(RsaCspTest, AnythingAlteredFailsAndLeavesNoOpenSslError) {
    Octets longer = s_Signature;
    // The extra zero in front leaves the signature's numeric value unchanged, so this 257-octet
    // case can only be refused for its length.
    longer.insert(longer.begin(), 0x00);
    const Octets truncated(s_Signature.begin(), s_Signature.end() - 1);
    // Sixteen octets is the right length for MD5, so a length check alone cannot account for the
    // refusal in that case.
    const Octets md5Sized(s_Digest.begin(), s_Digest.begin() + 16);
    struct Case {
        const char* name;
        int type;
        Octets digest;
        Octets signature;
    };
    const std::vector<Case> cases = {
        {"first digest octet", NID_sha1, WithOctetFlipped(s_Digest, 0), s_Signature},
        {"last digest octet", NID_sha1, WithOctetFlipped(s_Digest, 19), s_Signature},
        {"first signature octet", NID_sha1, s_Digest, WithOctetFlipped(s_Signature, 0)},
        {"last signature octet", NID_sha1, s_Digest, WithOctetFlipped(s_Signature, 255)},
        {"MD5 type", NID_md5, s_Digest, s_Signature},
        {"MD5 type and length", NID_md5, md5Sized, s_Signature},
        {"not a digest type", NID_rsaEncryption, s_Digest, s_Signature},
        {"undefined type", NID_undef, s_Digest, s_Signature},
        {"unknown type", 987654, s_Digest, s_Signature},
        {"negative type", -1, s_Digest, s_Signature},
        {"longer than the modulus", NID_sha1, s_Digest, longer},
        {"last octet missing", NID_sha1, s_Digest, truncated},
    };
    const RsaCsp csp = FromOctets();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Check(csp, c.type, c.digest, c.signature), 0);
        EXPECT_EQ(ERR_peek_error(), 0u);
        // The same object must still accept the valid signature after each refusal, which shows
        // that a failed check leaves no state behind.
        EXPECT_EQ(Check(csp, NID_sha1, s_Digest, s_Signature), 1);
    }
}

TEST_F(RsaCspTest, EmptyOrMissingInputFails) {
    const RsaCsp csp = FromOctets();
    const unsigned char* digest = s_Digest.data();
    const unsigned char* signature = s_Signature.data();
    EXPECT_EQ(csp.Verify(NID_sha1, digest, 0, signature, 256), 0);
    EXPECT_EQ(csp.Verify(NID_sha1, digest, 20, signature, 0), 0);
    EXPECT_EQ(csp.Verify(NID_sha1, nullptr, 20, signature, 256), 0);
    EXPECT_EQ(csp.Verify(NID_sha1, digest, 20, nullptr, 256), 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// An OpenPGP MPI drops leading zero octets, so about one signature in 256 arrives shorter than
// the modulus.
TEST_F(RsaCspTest, ShortSignatureValueIsPaddedWithLeadingZeros) {
    Octets digest = s_Digest;
    Octets signature;
    // This signature scheme is deterministic, so a new signature needs a new digest. The counter
    // goes into the first four octets, lowest first: attempt 258 gives 02 01 00 00. At about one
    // hit in 256, a run of 20000 misses is practically impossible.
    for (std::uint32_t attempt = 0; attempt < 20000; ++attempt) {
        for (int i = 0; i < 4; ++i) {
            digest[static_cast<std::size_t>(i)] = static_cast<unsigned char>(attempt >> (8 * i));
        }
        signature = SignSha1(s_Key.get(), digest);
        ASSERT_EQ(signature.size(), 256u);
        if (signature[0] == 0) {
            break;
        }
    }
    ASSERT_EQ(signature[0], 0) << "no signature with a leading zero octet found";
    const RsaCsp csp = FromOctets();
    EXPECT_EQ(Check(csp, NID_sha1, digest, signature), 1);

    Octets stripped = signature;
    // Removes all leading zeros, not just one, as a value beginning 00 00 5A would be sent
    // starting at 5A.
    while (!stripped.empty() && stripped.front() == 0) {
        stripped.erase(stripped.begin());
    }
    EXPECT_EQ(Check(csp, NID_sha1, digest, stripped), 1);
    EXPECT_EQ(Check(csp, NID_sha1, WithOctetFlipped(digest, 19), stripped), 0);
}

TEST_F(RsaCspTest, KeylessProviderVerifiesNothing) {
    const RsaCsp keyless;
    EXPECT_EQ(Check(keyless, NID_sha1, s_Digest, s_Signature), 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(RsaCspTest, OctetsThatMakeNoKeyLeaveTheProviderKeyless) {
    // A value of zero with a non-zero length is a different case from an empty number, so both are
    // tried.
    const Octets zeros = {0x00, 0x00};
    const Octets three = {0x03};
    struct Case {
        const char* name;
        const unsigned char* modulus;
        int modulusLength;
        const unsigned char* exponent;
        int exponentLength;
    };
    const Case cases[] = {
        {"empty modulus", s_Modulus.data(), 0, s_Exponent.data(), static_cast<int>(s_Exponent.size())},
        {"zero modulus", zeros.data(), 2, s_Exponent.data(), static_cast<int>(s_Exponent.size())},
        {"empty exponent", s_Modulus.data(), 256, s_Exponent.data(), 0},
        {"zero exponent", s_Modulus.data(), 256, zeros.data(), 2},
        {"negative modulus length", s_Modulus.data(), -256, s_Exponent.data(), static_cast<int>(s_Exponent.size())},
        {"negative exponent length", s_Modulus.data(), 256, s_Exponent.data(), -1},
        {"null modulus", nullptr, 256, s_Exponent.data(), static_cast<int>(s_Exponent.size())},
        {"null exponent", s_Modulus.data(), 256, nullptr, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RsaCsp csp(c.modulus, c.modulusLength, c.exponent, c.exponentLength);
        EXPECT_EQ(Check(csp, NID_sha1, s_Digest, s_Signature), 0);
        // A one-octet signature is tried as well, so that the refusal does not rest on the
        // 256-octet length alone.
        EXPECT_EQ(Check(csp, NID_sha1, s_Digest, three), 0);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

// Degenerate moduli still make a key object; OpenSSL must refuse them without harm.
TEST_F(RsaCspTest, DegenerateModulusFails) {
    const Octets one = {0x01};
    const Octets even = {0x02, 0x00};
    const Octets three = {0x03};
    for (const Octets* modulus : {&one, &even}) {
        const RsaCsp csp(modulus->data(), static_cast<int>(modulus->size()), three.data(), 1);
        EXPECT_EQ(Check(csp, NID_sha1, s_Digest, s_Signature), 0);
        // The full signature is far longer than these moduli of one and two octets. The values 0
        // and 1 are short enough to fit, and raising them to the exponent 3 gives them back
        // unchanged.
        EXPECT_EQ(Check(csp, NID_sha1, s_Digest, Octets{0x00}), 0);
        EXPECT_EQ(Check(csp, NID_sha1, s_Digest, Octets{0x01}), 0);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

TEST_F(RsaCspTest, FromBigNumbersCopiesThem) {
    const BignumPtr n = KeyNumber(s_Key.get(), OSSL_PKEY_PARAM_RSA_N);
    const BignumPtr e = KeyNumber(s_Key.get(), OSSL_PKEY_PARAM_RSA_E);
    ASSERT_TRUE(n && e);
    {
        // The provider is destroyed at the end of this block, before n and e are read again. Had
        // it taken ownership of them, the comparisons below would read freed memory and the
        // pointers would free it twice.
        const RsaCsp csp(n.get(), e.get());
        EXPECT_EQ(Check(csp, NID_sha1, s_Digest, s_Signature), 1);
        EXPECT_EQ(Check(csp, NID_sha1, WithOctetFlipped(s_Digest, 0), s_Signature), 0);
    }
    EXPECT_EQ(ToOctets(n.get()), s_Modulus);
    EXPECT_EQ(ToOctets(e.get()), s_Exponent);
    const RsaCsp again(n.get(), e.get());
    EXPECT_EQ(Check(again, NID_sha1, s_Digest, s_Signature), 1);

    const RsaCsp missing(nullptr, e.get());
    EXPECT_EQ(Check(missing, NID_sha1, s_Digest, s_Signature), 0);
}

TEST_F(RsaCspTest, AdoptsAKey) {
    // A duplicate is given away, so the suite's own key remains for the other tests.
    EvpPkeyPtr key(EVP_PKEY_dup(s_Key.get()));
    ASSERT_TRUE(key);
    const RsaCsp csp(std::move(key));
    EXPECT_EQ(Check(csp, NID_sha1, s_Digest, s_Signature), 1);
    EXPECT_EQ(Check(csp, NID_md5, s_Digest, s_Signature), 0);
}

namespace {

struct LibraryContextDeleter {
    void operator()(OSSL_LIB_CTX* context) const noexcept { OSSL_LIB_CTX_free(context); }
};

// A PKCS #1 v1.5 signature over a digest, with OpenSSL's own encoding of the digest named.
Octets SignWith(OSSL_LIB_CTX* library, EVP_PKEY* key, const char* digestName, const Octets& digest) {
    // The digest is fetched from the given library context, because that is where the legacy
    // provider with MD4 is loaded.
    std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> algorithm(EVP_MD_fetch(library, digestName, nullptr), EVP_MD_free);
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter> context(EVP_PKEY_CTX_new_from_pkey(library, key, nullptr));
    std::size_t length = 0;
    if (!algorithm || !context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), algorithm.get()) <= 0 ||
        EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) != 1) {
        ADD_FAILURE() << "cannot set up signing with " << digestName;
        return {};
    }
    Octets signature(length);
    if (EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()) != 1) {
        ADD_FAILURE() << "cannot sign with " << digestName;
        return {};
    }
    signature.resize(length);
    return signature;
}

}  // namespace

// Each digest verifies under its own identifier only, MD4 included, whose implementation lives in
// OpenSSL's legacy provider.
TEST_F(RsaCspTest, OnlyTheNamedDigestVerifies) {
    // A separate context keeps the legacy provider out of the default one. Locals are destroyed in
    // reverse order, so the key goes first, then the providers, and the context last; keep the
    // declarations in this order.
    std::unique_ptr<OSSL_LIB_CTX, LibraryContextDeleter> library(OSSL_LIB_CTX_new());
    ASSERT_TRUE(library);
    using ProviderPtr = std::unique_ptr<OSSL_PROVIDER, int (*)(OSSL_PROVIDER*)>;
    // Loading a provider explicitly turns off the automatic loading of the default one, so both
    // have to be named.
    const ProviderPtr defaults(OSSL_PROVIDER_load(library.get(), "default"), OSSL_PROVIDER_unload);
    const ProviderPtr legacy(OSSL_PROVIDER_load(library.get(), "legacy"), OSSL_PROVIDER_unload);
    ASSERT_TRUE(defaults && legacy);
    EvpPkeyPtr key(EVP_PKEY_Q_keygen(library.get(), nullptr, "RSA", static_cast<std::size_t>(2048)));
    ASSERT_TRUE(key);
    const Octets modulus = ToOctets(KeyNumber(key.get(), OSSL_PKEY_PARAM_RSA_N).get());
    const Octets exponent = ToOctets(KeyNumber(key.get(), OSSL_PKEY_PARAM_RSA_E).get());
    const RsaCsp provider(modulus.data(), static_cast<int>(modulus.size()), exponent.data(),
                          static_cast<int>(exponent.size()));

    // Lengths must match the digests exactly or signing fails; MD5-SHA1 is the two joined, 16 + 20
    // = 36 octets.
    const struct {
        const char* name;
        int nid;
        std::size_t length;
    } digests[] = {
        {"MD4", NID_md4, 16},           {"MD5", NID_md5, 16},           {"SHA1", NID_sha1, 20},
        {"RIPEMD160", NID_ripemd160, 20}, {"SHA2-224", NID_sha224, 28},   {"SHA2-256", NID_sha256, 32},
        {"SHA2-384", NID_sha384, 48},   {"SHA2-512", NID_sha512, 64},   {"SHA2-512/224", NID_sha512_224, 28},
        {"SHA2-512/256", NID_sha512_256, 32}, {"SHA3-224", NID_sha3_224, 28}, {"SHA3-256", NID_sha3_256, 32},
        {"SHA3-384", NID_sha3_384, 48}, {"SHA3-512", NID_sha3_512, 64}, {"MD5-SHA1", NID_md5_sha1, 36},
    };
    for (const auto& d : digests) {
        Octets digest(d.length);
        for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<unsigned char>(0x30 + i);
        const Octets signature = SignWith(library.get(), key.get(), d.name, digest);
        EXPECT_EQ(Check(provider, d.nid, digest, signature), 1) << d.name;
        EXPECT_EQ(Check(provider, d.nid, WithOctetFlipped(digest, 3), signature), 0) << d.name;
        // SHA-1 is the wrong identifier for all but SHA-1 itself, which is tried as MD5. For
        // RIPEMD160 the length is 20 either way, so only the identifier inside the signature tells
        // them apart.
        EXPECT_EQ(Check(provider, d.nid == NID_sha1 ? NID_md5 : NID_sha1, digest, signature), 0) << d.name;
    }

    // Identifiers of signature algorithms and other objects name no digest, whatever their alias.
    for (int nid : {NID_sha1WithRSAEncryption, NID_sha1WithRSA, NID_dsaWithSHA1, NID_md5WithRSAEncryption,
                    NID_sha256WithRSAEncryption, NID_rsaEncryption, NID_undef, -1, 100000}) {
        EXPECT_EQ(Check(FromOctets(), nid, s_Digest, s_Signature), 0) << nid;
    }
    // The same digest and signature pass under the plain SHA-1 identifier, so the refusals above
    // come from the identifier alone.
    EXPECT_EQ(Check(FromOctets(), NID_sha1, s_Digest, s_Signature), 1);
}
