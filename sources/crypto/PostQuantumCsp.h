#pragma once
// A post-quantum public key (ML-DSA of FIPS 204 or SLH-DSA of FIPS 205) that checks signatures in
// their pure form with an empty context string, as OpenPGP uses them: the "digest" handed to
// Verify is the message those schemes sign. Made by OpenSSL's name for the parameter set, in the
// verification library's context; an OpenSSL without the algorithm makes no key.

#include <cstdint>
#include <span>
#include <string>

#include "crypto/Csp.h"
#include "crypto/RsaCsp.h"

class PostQuantumCsp : public Csp {
public:
    // algorithm: "ML-DSA-65", "SLH-DSA-SHAKE-256s", ... publicKey: the scheme's own encoding.
    // Octets that make no key, or an algorithm the library lacks, leave the provider keyless.
    PostQuantumCsp(const std::string& algorithm, std::span<const std::uint8_t> publicKey, std::size_t signatureLength);
    ~PostQuantumCsp() override = default;

    // type is not used: the scheme has its own hash. A signature of another length than the
    // parameter set's is 0. Answers 0 for every failure, raises nothing and leaves the OpenSSL
    // error queue empty.
    int Verify(int type, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
               std::uint32_t signatureLength) const noexcept override;

    bool HasKey() const { return _Key != nullptr; }

private:
    EvpPkeyPtr _Key;
    std::size_t _SignatureLength;
};
