#pragma once
// An Edwards-curve public key (Ed25519 or Ed448, RFC 8032) that checks EdDSA signatures. OpenPGP's
// EdDSA signs the hash value of the signed data, so the "digest" handed to Verify is the message
// that the curve's EdDSA itself signs (Ed448 with an empty context, as OpenPGP uses it).

#include <cstdint>
#include <span>

#include <openssl/evp.h>

#include "crypto/Csp.h"
#include "crypto/RsaCsp.h"

class EdDsaCsp : public Csp {
public:
    ~EdDsaCsp() override = default;

    // type is not used: the curve has its own hash. signature is R and S, the curve's encoding.
    // Answers 0 for every failure, raises nothing and leaves the OpenSSL error queue empty.
    int Verify(int type, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
               std::uint32_t signatureLength) const noexcept override;

    bool HasKey() const { return _Key != nullptr; }

protected:
    // evpType is EVP_PKEY_ED25519 or EVP_PKEY_ED448. Octets that make no key leave it keyless.
    EdDsaCsp(int evpType, std::span<const std::uint8_t> publicKey, std::size_t signatureLength);

private:
    EvpPkeyPtr _Key;
    std::size_t _SignatureLength;
};

// One curve: its OpenSSL key type and the octet lengths of its public point and signature, the
// only things in which Ed25519 and Ed448 differ.
template <int EvpType, std::size_t PublicKeyOctets, std::size_t SignatureOctets>
class EdDsaCurveCsp : public EdDsaCsp {
public:
    static constexpr std::size_t PublicKeyLength = PublicKeyOctets;
    static constexpr std::size_t SignatureLength = SignatureOctets;

    // From the octets of the public point. Octets that make no key leave the provider keyless.
    explicit EdDsaCurveCsp(std::span<const std::uint8_t, PublicKeyLength> publicKey)
        : EdDsaCsp(EvpType, publicKey, SignatureLength) {}
};
