/*
 * Holds the code shared by Ed25519 and Ed448: the constructor makes an OpenSSL key from the raw
 * public octets, and Verify checks a signature over the caller's digest in one shot. The curve
 * matters only for the key's type name and the signature length stored at construction. A failure
 * is sorted by the error queue into a bad input or a want of memory.
 */
#include "crypto/EdDsaCsp.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <new>

#include "crypto/OpenSslLibrary.h"
#include "crypto/OpenSslPointers.h"

namespace {

// The caller owns the returned key. Null with noMemory false is not yet a verdict: the constructor
// still looks at the error queue.
EVP_PKEY* RawPublicKey(int evpType, std::span<const std::uint8_t> publicKey, bool& noMemory) noexcept {
    noMemory = false;
    try {
        const OpenSslLibrary& library = OpenSslLibrary::Get();
        return EVP_PKEY_new_raw_public_key_ex(library.Context(), evpType == EVP_PKEY_ED25519 ? "ED25519" : "ED448",
                                              nullptr, publicKey.data(), publicKey.size());
    } catch (const std::exception&) {
        noMemory = true;
        return nullptr;
    }
}

}  // namespace

EdDsaCsp::EdDsaCsp(int evpType, std::span<const std::uint8_t> publicKey, std::size_t signatureLength)
    : _SignatureLength(signatureLength) {
    const bool observable = OpenSslLibrary::ErrorsObservable();
    bool noMemory = false;
    _Key.reset(RawPublicKey(evpType, publicKey, noMemory));
    // A key that OpenSSL could not make for want of memory is no verdict on the key.
    if (!_Key && (noMemory || !observable || OpenSslLibrary::WantOfMemory())) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    ERR_clear_error();
}

int EdDsaCsp::Verify(int, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
                     std::uint32_t signatureLength) const noexcept {
    // The exact length is 64 octets for Ed25519 and 114 for Ed448. The digest's length is free,
    // since it is the message being signed.
    if (!_Key || digest == nullptr || signature == nullptr || signatureLength != _SignatureLength) {
        return 0;
    }
    const OpenSslLibrary* library = nullptr;
    try {
        library = &OpenSslLibrary::Get();
    } catch (const std::exception&) {
    }
    MdContextPtr context(EVP_MD_CTX_new());
    // ErrorsObservable stands last because it clears the queue, so the WantOfMemory call at the
    // end sees only errors of the verification itself.
    if (library == nullptr || !context || !OpenSslLibrary::ErrorsObservable()) {
        ERR_clear_error();
        return Csp::Unavailable;
    }
    // No digest of its own: EdDSA hashes the message internally (pure EdDSA, no context string).
    if (EVP_DigestVerifyInit_ex(context.get(), nullptr, nullptr, library->Context(), nullptr, _Key.get(), nullptr) == 1 &&
        EVP_DigestVerify(context.get(), signature, signatureLength, digest, digestLength) == 1) {
        return 1;
    }
    return OpenSslLibrary::WantOfMemory() ? Csp::Unavailable : 0;
}
