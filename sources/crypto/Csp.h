#pragma once
// A crypto service provider: what a certificate checks signatures with.

#include <cstdint>

class Csp {
public:
    Csp() = default;
    virtual ~Csp() = default;
    Csp(const Csp&) = delete;
    Csp& operator=(const Csp&) = delete;

    // 1 when signature is a valid signature of the finished digest of the given type (an OpenSSL
    // digest NID), 0 when it is not, Unavailable when the check could not run for want of memory:
    // that is no verdict on the signature.
    static constexpr int Unavailable = -1;
    virtual int Verify(int type, const unsigned char* digest, std::uint32_t digestLength,
                       const unsigned char* signature, std::uint32_t signatureLength) const = 0;
};
