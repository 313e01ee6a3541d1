/*
 * Shared pieces for signature round trips: Generate makes a fresh private key, the test signs an
 * input such as Digest48 with it and takes out the public point, and Verify runs the signature
 * through a provider built from that point. The deleters let unique_ptr free the OpenSSL objects
 * on each way out, a throw included.
 */
#pragma once
// Keys made by OpenSSL for the tests of the elliptic-curve providers, and a check through a
// provider as the OpenPGP layer hands a signature over.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/Csp.h"

namespace elliptictest {

using Bytes = std::vector<std::uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The group is set between the init and the keygen, and only when given: EC needs a curve, while
// ED25519 and ED448 name theirs by type. A failed step throws, so callers need no null check.
inline KeyPtr Generate(const char* type, const char* group = nullptr) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        (group != nullptr && EVP_PKEY_CTX_set_group_name(context.get(), group) != 1) ||
        EVP_PKEY_keygen(context.get(), &key) != 1) {
        throw std::runtime_error(std::string("cannot make a ") + type + " key");
    }
    return KeyPtr(key);
}

// Octet i is i * 7 + 1 cut to 8 bits: 1, 8, 15 and so on, up to 330 - 256 = 74 for i = 47.
inline const Bytes Digest48 = [] {
    Bytes digest(48);
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return digest;
}();

inline int Verify(const Csp& csp, const Bytes& digest, const Bytes& signature) {
    return csp.Verify(0, digest.data(), static_cast<std::uint32_t>(digest.size()), signature.data(),
                      static_cast<std::uint32_t>(signature.size()));
}

}  // namespace elliptictest
