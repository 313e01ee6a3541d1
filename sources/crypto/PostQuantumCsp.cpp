/*
 * Makes an OpenSSL key from raw public key octets once, at construction, and checks signatures
 * against it with one-shot EVP calls, both in the context that VerificationLibrary hands out.
 */
#include "crypto/PostQuantumCsp.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "crypto/OpenSslPointers.h"
#include "crypto/VerificationLibrary.h"

namespace {

EVP_PKEY* MakeKey(const std::string& algorithm, std::span<const std::uint8_t> publicKey) {
    OSSL_LIB_CTX* library = VerificationLibrary::Context();
    // A name outside the probed algorithms yields null here, and Verify then answers 0 for the
    // missing key.
    if (library == nullptr || !VerificationLibrary::Verifies(algorithm)) return nullptr;
    return EVP_PKEY_new_raw_public_key_ex(library, algorithm.c_str(), nullptr, publicKey.data(), publicKey.size());
}

}  // namespace

PostQuantumCsp::PostQuantumCsp(const std::string& algorithm, std::span<const std::uint8_t> publicKey,
                               std::size_t signatureLength)
    : _Key(MakeKey(algorithm, publicKey)), _SignatureLength(signatureLength) {
    // OpenSSL may have queued errors for refused octets; left there, they would look like the
    // failure of a later call.
    ERR_clear_error();
}

int PostQuantumCsp::Verify(int, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
                           std::uint32_t signatureLength) const noexcept {
    OSSL_LIB_CTX* library = VerificationLibrary::Context();
    // The length must match exactly: unlike in RsaCsp, a shorter signature is not padded with
    // zeros.
    if (!_Key || library == nullptr || digest == nullptr || signature == nullptr || signatureLength != _SignatureLength) {
        return 0;
    }
    MdContextPtr context(EVP_MD_CTX_new());
    // No digest name: the scheme signs the message itself (pure mode, the empty context string
    // being OpenSSL's default).
    const bool verified =
        context && EVP_DigestVerifyInit_ex(context.get(), nullptr, nullptr, library, nullptr, _Key.get(), nullptr) == 1 &&
        EVP_DigestVerify(context.get(), signature, signatureLength, digest, digestLength) == 1;
    if (!verified) {
        ERR_clear_error();
    }
    return verified ? 1 : 0;
}
