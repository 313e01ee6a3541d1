#pragma once
// An Ed25519 public key that checks EdDSA signatures. OpenPGP's EdDSA signs the hash value of the
// signed data, so the "digest" handed to Verify is the message that Ed25519 itself signs.

#include <cstdint>
#include <span>

#include "crypto/Csp.h"
#include "crypto/RsaCsp.h"

class Ed25519Csp : public Csp {
public:
    static constexpr std::size_t PublicKeyLength = 32;
    static constexpr std::size_t SignatureLength = 64;

    // From the 32 octets of the public point. Octets that make no key leave the provider keyless.
    explicit Ed25519Csp(std::span<const std::uint8_t, PublicKeyLength> publicKey);
    ~Ed25519Csp() override = default;

    // type is not used: Ed25519 has its own hash. signature is r and s, 32 octets each. Answers 0
    // for every failure, raises nothing and leaves the OpenSSL error queue empty.
    int Verify(int type, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
               std::uint32_t signatureLength) const noexcept override;

    bool HasKey() const { return _Key != nullptr; }

private:
    EvpPkeyPtr _Key;
};
