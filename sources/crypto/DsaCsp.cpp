/*
 * Turns the raw numbers of a DSA public key into a checked OpenSSL key and verifies fixed-width r
 * and s signatures with it. The constructor builds the key and records the length of q, by which
 * Verify later splits the signature in two. Verify re-encodes both halves as DER, the form in
 * which OpenSSL takes a DSA signature. Both call ErrorsObservable before the work and WantOfMemory
 * after a failure, so that a lack of memory can be told from a bad key or signature.
 */
#include "crypto/DsaCsp.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <new>

#include "crypto/OpenSslLibrary.h"
#include "crypto/OpenSslPointers.h"

namespace {

struct DsaSigDeleter {
    void operator()(DSA_SIG* signature) const noexcept { DSA_SIG_free(signature); }
};
struct OpenSslBytesDeleter {
    void operator()(unsigned char* bytes) const noexcept { OPENSSL_free(bytes); }
};

// The cap is 10000 / 8 + 1 = 1251 octets. Refusing a longer span raises no OpenSSL error, so the
// constructor takes it as a bad key and not as want of memory. An empty span gives zero, which
// BuildKey turns down.
BignumPtr Number(std::span<const std::uint8_t> octets) noexcept {
    // BN_bin2bn takes an int; a DSA number never comes near its limit, a forged length might.
    if (octets.size() > static_cast<std::size_t>(OPENSSL_DSA_MAX_MODULUS_BITS / 8 + 1)) {
        return nullptr;
    }
    return BignumPtr(BN_bin2bn(octets.data(), static_cast<int>(octets.size()), nullptr));
}

// Null when the numbers make no key; noMemory tells when OpenSSL could not make one it should.
EvpPkeyPtr BuildKey(std::span<const std::uint8_t> p, std::span<const std::uint8_t> q, std::span<const std::uint8_t> g,
                    std::span<const std::uint8_t> y, bool& noMemory) noexcept {
    noMemory = false;
    const OpenSslLibrary* library = nullptr;
    try {
        // Get can throw and this function is noexcept, so the exception becomes noMemory, which
        // the constructor turns back into std::bad_alloc.
        library = &OpenSslLibrary::Get();
    } catch (const std::exception&) {
        noMemory = true;
        return nullptr;
    }
    const BignumPtr pNumber = Number(p), qNumber = Number(q), gNumber = Number(g), yNumber = Number(y);
    if (!pNumber || !qNumber || !gNumber || !yNumber || BN_is_zero(pNumber.get()) || BN_is_zero(qNumber.get()) ||
        BN_is_zero(gNumber.get()) || BN_is_zero(yNumber.get())) {
        return nullptr;
    }
    ParamBuilderPtr builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, pNumber.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_Q, qNumber.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, gNumber.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, yNumber.get()) != 1) {
        return nullptr;
    }
    // The builder holds the pushed numbers by reference until this call, so the four BignumPtrs
    // must outlive it.
    ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyContextPtr context(params ? EVP_PKEY_CTX_new_from_name(library->Context(), "DSA", nullptr) : nullptr);
    if (!context) {
        noMemory = true;
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    EvpPkeyPtr built(key);
    // fromdata takes the numbers as they are; the check says that y lies in the subgroup of q.
    PkeyContextPtr check(EVP_PKEY_CTX_new_from_pkey(library->Context(), built.get(), nullptr));
    if (!check) {
        noMemory = true;
        return nullptr;
    }
    if (EVP_PKEY_public_check(check.get()) != 1) {
        return nullptr;
    }
    return built;
}

}  // namespace

DsaCsp::DsaCsp(std::span<const std::uint8_t> p, std::span<const std::uint8_t> q, std::span<const std::uint8_t> g,
               std::span<const std::uint8_t> y) {
    // Must come before BuildKey: it empties the error queue, so whatever WantOfMemory finds
    // afterwards stems from this build.
    const bool observable = OpenSslLibrary::ErrorsObservable();
    bool noMemory = false;
    _Key = BuildKey(p, q, g, y, noMemory);
    // A key that OpenSSL could not make for want of memory is no verdict on the key.
    if (!_Key && (noMemory || !observable || OpenSslLibrary::WantOfMemory())) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    if (_Key) {
        const BignumPtr order = Number(q);
        // Counted from the number and not from q.size(), so leading zero octets don't matter: a q
        // given as 33 octets with a leading zero still yields 32.
        _OrderLength = order ? static_cast<std::size_t>(BN_num_bytes(order.get())) : 0;
        if (_OrderLength == 0) {
            _Key.reset();
        }
    }
    ERR_clear_error();
}

int DsaCsp::Verify(int, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
                   std::uint32_t signatureLength) const noexcept {
    // With a 32-octet q the signature must be exactly 64 octets, and a 20-octet digest is refused.
    // The exact length also keeps both reads of _OrderLength octets below inside the buffer.
    if (!_Key || digest == nullptr || signature == nullptr || signatureLength != 2 * _OrderLength ||
        digestLength < _OrderLength) {
        return 0;
    }
    std::unique_ptr<DSA_SIG, DsaSigDeleter> value(DSA_SIG_new());
    BignumPtr r(BN_bin2bn(signature, static_cast<int>(_OrderLength), nullptr));
    BignumPtr s(BN_bin2bn(signature + _OrderLength, static_cast<int>(_OrderLength), nullptr));
    const OpenSslLibrary* library = nullptr;
    try {
        library = &OpenSslLibrary::Get();
    } catch (const std::exception&) {
    }
    // r and s of the right length always make a signature, unless memory runs out.
    if (!value || !r || !s || library == nullptr || !OpenSslLibrary::ErrorsObservable()) {
        ERR_clear_error();
        return Csp::Unavailable;
    }
    bool verified = false;
    // set0 takes over both numbers only when it succeeds. Until then the BignumPtrs own them, so
    // releasing earlier would leak on failure, and not releasing would free them twice.
    if (DSA_SIG_set0(value.get(), r.get(), s.get()) == 1) {
        // Owned by the signature now.
        r.release();
        s.release();
        unsigned char* encoded = nullptr;
        // Given a null pointer, i2d allocates the buffer itself, hence the OPENSSL_free deleter. A
        // length of zero or less skips the context and ends in Unavailable.
        const int derLength = i2d_DSA_SIG(value.get(), &encoded);
        const std::unique_ptr<unsigned char, OpenSslBytesDeleter> der(encoded);
        PkeyContextPtr context(derLength > 0 ? EVP_PKEY_CTX_new_from_pkey(library->Context(), _Key.get(), nullptr)
                                             : nullptr);
        if (!context) {
            ERR_clear_error();
            return Csp::Unavailable;
        }
        // EVP_PKEY_verify gives 0 for a mismatch and a negative value for an error, so only an
        // exact 1 may count as verified.
        verified = EVP_PKEY_verify_init(context.get()) == 1 &&
                   EVP_PKEY_verify(context.get(), der.get(), static_cast<std::size_t>(derLength), digest, digestLength) == 1;
    }
    if (verified) return 1;
    const bool noMemory = OpenSslLibrary::WantOfMemory();
    ERR_clear_error();
    return noMemory ? Csp::Unavailable : 0;
}
