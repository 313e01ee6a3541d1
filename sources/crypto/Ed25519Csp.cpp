#include "crypto/Ed25519Csp.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace {

struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

}  // namespace

Ed25519Csp::Ed25519Csp(std::span<const std::uint8_t, PublicKeyLength> publicKey)
    : _Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size())) {
    ERR_clear_error();
}

int Ed25519Csp::Verify(int, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
                       std::uint32_t signatureLength) const noexcept {
    if (!_Key || digest == nullptr || signature == nullptr || signatureLength != SignatureLength) {
        return 0;
    }
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    // No digest of its own: Ed25519 hashes the message internally.
    const bool verified = context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, _Key.get()) == 1 &&
                          EVP_DigestVerify(context.get(), signature, signatureLength, digest, digestLength) == 1;
    if (!verified) {
        ERR_clear_error();
    }
    return verified ? 1 : 0;
}
