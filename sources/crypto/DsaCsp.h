#pragma once
// A DSA public key (FIPS 186) that checks signatures over a digest.

#include <cstdint>
#include <span>

#include "crypto/Csp.h"
#include "crypto/RsaCsp.h"

class DsaCsp : public Csp {
public:
    // From the big-endian octets of the prime p, the subgroup order q, the generator g and the
    // public value y. Numbers that OpenSSL does not take as a DSA public key (a zero, a y outside
    // the group, parameters that fail its checks) leave the provider keyless; a key that cannot be
    // made for want of memory raises std::bad_alloc.
    DsaCsp(std::span<const std::uint8_t> p, std::span<const std::uint8_t> q, std::span<const std::uint8_t> g,
           std::span<const std::uint8_t> y);
    ~DsaCsp() override = default;

    // type is not used: DSA signs the digest as given. signature is r and s, each left-padded to
    // OrderLength. A digest shorter than q is refused, as OpenPGP requires a hash at least as long
    // as q (RFC 9580 5.2.3.2); a longer one is cut to q's size by OpenSSL, as FIPS 186 says.
    // Answers 0 for every failure, Csp::Unavailable when memory ran out, raises nothing and leaves
    // the OpenSSL error queue empty.
    int Verify(int type, const unsigned char* digest, std::uint32_t digestLength, const unsigned char* signature,
               std::uint32_t signatureLength) const noexcept override;

    bool HasKey() const { return _Key != nullptr; }
    // Octets of q, and so of r and of s in the signature that Verify takes; 0 without a key.
    std::size_t OrderLength() const { return _OrderLength; }

private:
    EvpPkeyPtr _Key;
    std::size_t _OrderLength = 0;
};
