#include "crypto/VerificationLibrary.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <mutex>

namespace {

// The post-quantum signature algorithms that the OpenPGP layer can hand to OpenSSL, by OpenSSL's
// names for them.
constexpr std::array<std::string_view, 5> PostQuantumNames = {"ML-DSA-65", "ML-DSA-87", "SLH-DSA-SHAKE-128s",
                                                              "SLH-DSA-SHAKE-128f", "SLH-DSA-SHAKE-256s"};

// The default provider and, where installed, the legacy one, so that a digest only the legacy
// provider implements (MD4) verifies as RSA_verify lets it. A context of its own, so that nothing
// else in the process sees the legacy algorithms. Made on first use, and made again on the next
// call when it could not be made (no memory, say); released when the library is unloaded, so that
// a host that loads and unloads it again and again does not grow, or at exit, before OpenSSL's
// own clean-up (exit handlers run in reverse order of registration, and this one registers after
// OpenSSL's set-up).
class VerificationContext {
public:
    VerificationContext() { OPENSSL_init_crypto(0, nullptr); }
    ~VerificationContext() {
        if (OSSL_LIB_CTX* context = _Context.load()) {
            if (_Legacy != nullptr) {
                OSSL_PROVIDER_unload(_Legacy);
            }
            OSSL_PROVIDER_unload(_Default);
            OSSL_LIB_CTX_free(context);
        }
    }
    VerificationContext(const VerificationContext&) = delete;
    VerificationContext& operator=(const VerificationContext&) = delete;

    OSSL_LIB_CTX* Get() {
        if (OSSL_LIB_CTX* ready = _Context.load(std::memory_order_acquire)) {
            return ready;
        }
        const std::lock_guard making(_Making);
        if (OSSL_LIB_CTX* ready = _Context.load(std::memory_order_relaxed)) {
            return ready;
        }
        OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
        OSSL_PROVIDER* defaults = context != nullptr ? OSSL_PROVIDER_load(context, "default") : nullptr;
        if (defaults == nullptr) {
            OSSL_LIB_CTX_free(context);
            ERR_clear_error();
            return nullptr;
        }
        _Default = defaults;
        _Legacy = OSSL_PROVIDER_load(context, "legacy");
        // Written before the context is published, read only after it was.
        for (std::size_t i = 0; i < PostQuantumNames.size(); ++i) {
            const std::string name(PostQuantumNames[i]);
            EVP_SIGNATURE* signature = EVP_SIGNATURE_fetch(context, name.c_str(), nullptr);
            _PostQuantum[i] = signature != nullptr;
            EVP_SIGNATURE_free(signature);
        }
        ERR_clear_error();
        _Context.store(context, std::memory_order_release);
        return context;
    }

    bool Has(std::size_t index) { return Get() != nullptr && _PostQuantum[index]; }

private:
    std::mutex _Making;
    std::atomic<OSSL_LIB_CTX*> _Context{nullptr};
    OSSL_PROVIDER* _Default = nullptr;
    OSSL_PROVIDER* _Legacy = nullptr;
    std::array<bool, PostQuantumNames.size()> _PostQuantum{};
};

VerificationContext& Library() {
    static VerificationContext library;
    return library;
}

}  // namespace

OSSL_LIB_CTX* VerificationLibrary::Context() { return Library().Get(); }

bool VerificationLibrary::Verifies(std::string_view signatureAlgorithm) {
    const auto known = std::find(PostQuantumNames.begin(), PostQuantumNames.end(), signatureAlgorithm);
    return known != PostQuantumNames.end() &&
           Library().Has(static_cast<std::size_t>(std::distance(PostQuantumNames.begin(), known)));
}

bool VerificationLibrary::VerifiesPostQuantum() {
    return std::all_of(PostQuantumNames.begin(), PostQuantumNames.end(), [](std::string_view name) { return Verifies(name); });
}
