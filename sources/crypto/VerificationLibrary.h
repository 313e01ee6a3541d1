#pragma once
// The OpenSSL library context that signatures are checked in (the engine's own, see
// OpenSslLibrary), and what it can verify beyond what every OpenSSL 3 has: ML-DSA and SLH-DSA come
// with OpenSSL 3.5. Which of them the context fetches is probed once, when the context is made, so
// the same sources build against 3.0 and 3.5 and the running library decides.

#include <openssl/types.h>

#include <string_view>

class VerificationLibrary {
public:
    // The context of the checks: OpenSSL's default provider and, where installed, its legacy one.
    // Null when it cannot be had now (it is made again on the next call).
    static OSSL_LIB_CTX* Context();

    // Whether the context verifies signatures of the algorithm OpenSSL names so ("ML-DSA-65",
    // "ML-DSA-87", "SLH-DSA-SHAKE-128s", "SLH-DSA-SHAKE-128f", "SLH-DSA-SHAKE-256s"); false for
    // any other name, and while the context cannot be had.
    static bool Verifies(std::string_view signatureAlgorithm);

    // Whether it verifies every one of those post-quantum algorithms.
    static bool VerifiesPostQuantum();
};
