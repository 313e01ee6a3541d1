#pragma once
// An Ed25519 public key that checks EdDSA signatures (see EdDsaCsp).

#include <cstdint>
#include <span>

#include "crypto/EdDsaCsp.h"

class Ed25519Csp : public EdDsaCsp {
public:
    static constexpr std::size_t PublicKeyLength = 32;
    static constexpr std::size_t SignatureLength = 64;

    // From the 32 octets of the public point. Octets that make no key leave the provider keyless.
    explicit Ed25519Csp(std::span<const std::uint8_t, PublicKeyLength> publicKey);
};
