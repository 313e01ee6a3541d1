#include "crypto/RsaCsp.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <array>
#include <cstring>
#include <new>

#include "crypto/OpenSslLibrary.h"
#include "crypto/OpenSslPointers.h"

namespace {

// OpenSSL refuses RSA operations on larger moduli, so a padded signature always fits on the stack.
constexpr int kMaxModulusOctets = OPENSSL_RSA_MAX_MODULUS_BITS / 8;

// Null when the numbers make no key; noMemory tells when OpenSSL could not make one it should.
EvpPkeyPtr BuildPublicKey(const BIGNUM* modulus, const BIGNUM* exponent, bool& noMemory) noexcept {
    noMemory = false;
    if (modulus == nullptr || exponent == nullptr || BN_is_zero(modulus) || BN_is_zero(exponent)) {
        return nullptr;
    }
    const OpenSslLibrary* library = nullptr;
    try {
        library = &OpenSslLibrary::Get();
    } catch (const std::exception&) {
        noMemory = true;
        return nullptr;
    }
    ParamBuilderPtr builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent) != 1) {
        noMemory = true;
        return nullptr;
    }
    ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyContextPtr context(EVP_PKEY_CTX_new_from_name(library->Context(), "RSA", nullptr));
    if (!params || !context) {
        noMemory = true;
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    return EvpPkeyPtr(key);
}

BignumPtr BignumFromOctets(const unsigned char* octets, int length) noexcept {
    if (octets == nullptr || length < 0) {
        return nullptr;
    }
    return BignumPtr(BN_bin2bn(octets, length, nullptr));
}

}  // namespace

void EvpPkeyDeleter::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

namespace {

// A key that the numbers should make and that OpenSSL could not make for want of memory is no
// verdict on the key: the check that needs it fails as a whole.
EvpPkeyPtr BuildOrRaise(const BIGNUM* modulus, const BIGNUM* exponent, bool numbersMade) {
    const bool observable = OpenSslLibrary::ErrorsObservable();
    bool noMemory = !numbersMade;
    EvpPkeyPtr key = numbersMade ? BuildPublicKey(modulus, exponent, noMemory) : nullptr;
    if (!key && (noMemory || !observable || OpenSslLibrary::WantOfMemory())) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    // A key that could not be built leaves the provider keyless, and its errors concern no one else.
    ERR_clear_error();
    return key;
}

}  // namespace

RsaCsp::RsaCsp(const unsigned char* modulus, int modulusLength, const unsigned char* exponent, int exponentLength) {
    const BignumPtr n = BignumFromOctets(modulus, modulusLength);
    const BignumPtr e = BignumFromOctets(exponent, exponentLength);
    const bool given = modulus != nullptr && modulusLength >= 0 && exponent != nullptr && exponentLength >= 0;
    if (!given) {
        return;
    }
    // Octets always make numbers, unless memory runs out.
    _Rsa = BuildOrRaise(n.get(), e.get(), n && e);
}

RsaCsp::RsaCsp(const BIGNUM* modulus, const BIGNUM* exponent) : _Rsa(BuildOrRaise(modulus, exponent, true)) {}

RsaCsp::RsaCsp(EvpPkeyPtr key) : _Rsa(std::move(key)) {}

namespace {

// The engine's library context, or null when it cannot be had now.
const OpenSslLibrary* LibraryNow() noexcept {
    try {
        return &OpenSslLibrary::Get();
    } catch (const std::exception&) {
        return nullptr;
    }
}

int VerifyWithKey(EVP_PKEY* key, int type, const unsigned char* digest, std::uint32_t digestLength,
                  const unsigned char* signature, std::uint32_t signatureLength) noexcept {
    if (key == nullptr || digest == nullptr || signature == nullptr) {
        return 0;
    }
    const int modulusLength = EVP_PKEY_get_size(key);
    if (modulusLength <= 0 || modulusLength > kMaxModulusOctets ||
        signatureLength > static_cast<std::uint32_t>(modulusLength)) {
        return 0;
    }
    std::array<unsigned char, kMaxModulusOctets> padded;
    const unsigned char* value = signature;
    if (signatureLength < static_cast<std::uint32_t>(modulusLength)) {
        const std::size_t zeros = static_cast<std::size_t>(modulusLength) - signatureLength;
        std::memset(padded.data(), 0, zeros);
        std::memcpy(padded.data() + zeros, signature, signatureLength);
        value = padded.data();
    }

    // Only the digests of the engine's table: the name of a signature algorithm such as
    // sha1WithRSAEncryption (65) is no digest.
    const OpenSslLibrary* library = LibraryNow();
    if (library == nullptr) {
        return Csp::Unavailable;
    }
    const EVP_MD* algorithm = library->DigestOf(type);
    if (algorithm == nullptr) {
        return 0;
    }
    if (!OpenSslLibrary::ErrorsObservable()) {
        return Csp::Unavailable;
    }
    PkeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(library->Context(), key, nullptr));
    if (!context) {
        ERR_clear_error();
        return Csp::Unavailable;
    }
    if (EVP_PKEY_verify_init(context.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) > 0 &&
        EVP_PKEY_CTX_set_signature_md(context.get(), algorithm) > 0 &&
        EVP_PKEY_verify(context.get(), value, static_cast<std::size_t>(modulusLength), digest, digestLength) == 1) {
        return 1;
    }
    return OpenSslLibrary::WantOfMemory() ? Csp::Unavailable : 0;
}

}  // namespace

int RsaCsp::Verify(int type, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
                   std::uint32_t signatureLength) const noexcept {
    const int verified = VerifyWithKey(_Rsa.get(), type, digest, digestLength, signature, signatureLength);
    if (verified != 1) {
        // A failed check must not show up as a stale error in a later OpenSSL call.
        ERR_clear_error();
    }
    return verified;
}
