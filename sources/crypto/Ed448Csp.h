#pragma once
// An Ed448 public key that checks EdDSA signatures (see EdDsaCsp).

#include <cstdint>
#include <span>

#include "crypto/EdDsaCsp.h"

class Ed448Csp : public EdDsaCsp {
public:
    static constexpr std::size_t PublicKeyLength = 57;
    static constexpr std::size_t SignatureLength = 114;

    // From the 57 octets of the public point. Octets that make no key leave the provider keyless.
    explicit Ed448Csp(std::span<const std::uint8_t, PublicKeyLength> publicKey);
};
