#include "crypto/EcdsaCsp.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>

#include "crypto/OpenSslLibrary.h"
#include "crypto/OpenSslPointers.h"

namespace {

struct EcdsaSigDeleter {
    void operator()(ECDSA_SIG* signature) const noexcept { ECDSA_SIG_free(signature); }
};

const char* GroupName(EcdsaCsp::Curve curve) {
    switch (curve) {
    case EcdsaCsp::Curve::P256:
        return "P-256";
    case EcdsaCsp::Curve::P384:
        return "P-384";
    case EcdsaCsp::Curve::P521:
        return "P-521";
    }
    return nullptr;
}

constexpr std::uint8_t UncompressedPointPrefix = 0x04;

// Null when the octets make no key; noMemory tells when OpenSSL could not make one it should.
EvpPkeyPtr BuildKey(EcdsaCsp::Curve curve, std::span<const std::uint8_t> point, bool& noMemory) noexcept {
    noMemory = false;
    if (point.size() != 1 + 2 * EcdsaCsp::CoordinateLength(curve) || point[0] != UncompressedPointPrefix) {
        return nullptr;
    }
    // OSSL_PARAM wants non-const pointers; neither is written through.
    char* group = const_cast<char*>(GroupName(curve));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(point.data()),
                                          point.size()),
        OSSL_PARAM_construct_end(),
    };
    const OpenSslLibrary* library = nullptr;
    try {
        library = &OpenSslLibrary::Get();
    } catch (const std::exception&) {
        noMemory = true;
        return nullptr;
    }
    PkeyContextPtr context(EVP_PKEY_CTX_new_from_name(library->Context(), "EC", nullptr));
    if (!context) {
        noMemory = true;
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        return nullptr;
    }
    EvpPkeyPtr built(key);
    // fromdata decodes the point but does not say that it lies on the curve.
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

// Room for the DER of r and s on P-521: two INTEGERs of up to 67 octets, their headers and the
// SEQUENCE's; so the check needs no allocation of its own.
using DerBuffer = std::array<unsigned char, 160>;

// r and s as the DER SEQUENCE that OpenSSL's ECDSA verification takes; its length, 0 on failure.
std::size_t DerSignature(const unsigned char* r, const unsigned char* s, std::size_t length, DerBuffer& der) noexcept {
    std::unique_ptr<ECDSA_SIG, EcdsaSigDeleter> signature(ECDSA_SIG_new());
    BignumPtr rNumber(BN_bin2bn(r, static_cast<int>(length), nullptr));
    BignumPtr sNumber(BN_bin2bn(s, static_cast<int>(length), nullptr));
    // ECDSA_SIG_set0 takes the numbers over only when it succeeds; until then the smart pointers
    // still free them.
    if (!signature || !rNumber || !sNumber || ECDSA_SIG_set0(signature.get(), rNumber.get(), sNumber.get()) != 1) {
        return 0;
    }
    // Owned by the signature now.
    rNumber.release();
    sNumber.release();
    // This first pass only measures, so nothing is written before the length is known to fit. The
    // P-521 maximum is 2 * (2 + 67) = 138 octets plus a 3-octet SEQUENCE header, 141 in all.
    const int derLength = i2d_ECDSA_SIG(signature.get(), nullptr);
    if (derLength <= 0 || static_cast<std::size_t>(derLength) > der.size()) {
        return 0;
    }
    // i2d_ECDSA_SIG advances the pointer it is given, so it gets a separate one.
    unsigned char* out = der.data();
    return i2d_ECDSA_SIG(signature.get(), &out) == derLength ? static_cast<std::size_t>(derLength) : 0;
}

}  // namespace

std::size_t EcdsaCsp::CoordinateLength(Curve curve) {
    switch (curve) {
    case Curve::P256:
        return 32;
    case Curve::P384:
        return 48;
    case Curve::P521:
        // 521 bits are 65 full octets and one bit more, which rounds up to 66.
        return 66;
    }
    return 0;
}

EcdsaCsp::EcdsaCsp(Curve curve, std::span<const std::uint8_t> point) : _CoordinateLength(CoordinateLength(curve)) {
    const bool observable = OpenSslLibrary::ErrorsObservable();
    bool noMemory = false;
    _Key = BuildKey(curve, point, noMemory);
    // A key that OpenSSL could not make for want of memory is no verdict on the key.
    if (!_Key && (noMemory || !observable || OpenSslLibrary::WantOfMemory())) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    ERR_clear_error();
}

int EcdsaCsp::Verify(int, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
                     std::uint32_t signatureLength) const noexcept {
    if (!_Key || digest == nullptr || signature == nullptr || signatureLength != 2 * _CoordinateLength) {
        return 0;
    }
    DerBuffer der;
    const std::size_t derLength = DerSignature(signature, signature + _CoordinateLength, _CoordinateLength, der);
    const OpenSslLibrary* library = nullptr;
    try {
        library = &OpenSslLibrary::Get();
    } catch (const std::exception&) {
    }
    // r and s of the right length always make a DER signature, unless memory runs out.
    if (derLength == 0 || library == nullptr || !OpenSslLibrary::ErrorsObservable()) {
        ERR_clear_error();
        return Csp::Unavailable;
    }
    PkeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(library->Context(), _Key.get(), nullptr));
    if (!context) {
        ERR_clear_error();
        return Csp::Unavailable;
    }
    if (EVP_PKEY_verify_init(context.get()) == 1 &&
        EVP_PKEY_verify(context.get(), der.data(), derLength, digest, digestLength) == 1) {
        return 1;
    }
    return OpenSslLibrary::WantOfMemory() ? Csp::Unavailable : 0;
}
