/*
 * Binds the shared EdDSA check to Ed25519 and its 64-octet signatures.
 */
#include "crypto/Ed25519Csp.h"

#include <openssl/evp.h>

Ed25519Csp::Ed25519Csp(std::span<const std::uint8_t, PublicKeyLength> publicKey)
    : EdDsaCsp(EVP_PKEY_ED25519, publicKey, SignatureLength) {}
