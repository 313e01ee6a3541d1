/*
 * Binds the shared EdDSA check to Ed448 and its 114-octet signatures.
 */
#include "crypto/Ed448Csp.h"

#include <openssl/evp.h>

Ed448Csp::Ed448Csp(std::span<const std::uint8_t, PublicKeyLength> publicKey)
    : EdDsaCsp(EVP_PKEY_ED448, publicKey, SignatureLength) {}
