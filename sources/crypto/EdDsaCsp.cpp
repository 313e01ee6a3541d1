/*
 * Verifies EdDSA signatures for both Edwards curves with OpenSSL's one-shot verification. The
 * constructor builds the key from raw octets once, and octets that OpenSSL rejects leave it null,
 * which makes each later Verify answer 0. Verify itself has no branch per curve: the key and the
 * stored signature length carry the difference.
 */
#include "crypto/EdDsaCsp.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace {

struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

}  // namespace

EdDsaCsp::EdDsaCsp(int evpType, std::span<const std::uint8_t> publicKey, std::size_t signatureLength)
    : _Key(EVP_PKEY_new_raw_public_key(evpType, nullptr, publicKey.data(), publicKey.size())),
      _SignatureLength(signatureLength) {
    ERR_clear_error();
}

int EdDsaCsp::Verify(int, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
                     std::uint32_t signatureLength) const noexcept {
    // A shorter signature is refused, not padded.
    if (!_Key || digest == nullptr || signature == nullptr || signatureLength != _SignatureLength) {
        return 0;
    }
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    // No digest of its own: EdDSA hashes the message internally (pure EdDSA, no context string).
    const bool verified = context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, _Key.get()) == 1 &&
                          EVP_DigestVerify(context.get(), signature, signatureLength, digest, digestLength) == 1;
    if (!verified) {
        ERR_clear_error();
    }
    return verified ? 1 : 0;
}
