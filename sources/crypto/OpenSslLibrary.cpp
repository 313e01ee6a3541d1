#include "crypto/OpenSslLibrary.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/provider.h>

#include <cerrno>
#include <system_error>
#include <new>

// Every digest a package or a key file can ask for. MD4 and RIPEMD-160 only where the legacy
// provider is installed: RSA signatures over them verify as RSA_verify lets them.
const std::array<OpenSslLibrary::Algorithm, 15> OpenSslLibrary::Algorithms = {{
    {NID_sha1, "SHA1", "default"},
    {NID_md5, "MD5", "default"},
    {NID_sha224, "SHA2-224", "default"},
    {NID_sha256, "SHA2-256", "default"},
    {NID_sha384, "SHA2-384", "default"},
    {NID_sha512, "SHA2-512", "default"},
    {NID_sha512_224, "SHA2-512/224", "default"},
    {NID_sha512_256, "SHA2-512/256", "default"},
    {NID_sha3_224, "SHA3-224", "default"},
    {NID_sha3_256, "SHA3-256", "default"},
    {NID_sha3_384, "SHA3-384", "default"},
    {NID_sha3_512, "SHA3-512", "default"},
    {NID_md5_sha1, "MD5-SHA1", "default"},
    {NID_md4, "MD4", nullptr},
    {NID_ripemd160, "RIPEMD-160", nullptr},
}};

namespace {

// The published library, and the lock of its making. The library lives until the engine is
// unloaded or the process ends; its release comes before OpenSSL's own clean-up, because the
// holder below is made after OpenSSL's set-up (exit handlers run in reverse order).
std::atomic<const OpenSslLibrary*> published{nullptr};

struct Holder {
    std::mutex making;
    ~Holder() { delete published.exchange(nullptr); }
};

}  // namespace

const OpenSslLibrary* OpenSslLibrary::Make() noexcept {
    // OpenSSL's own set-up: its result tells whether the library can be used at all.
    if (OPENSSL_init_crypto(0, nullptr) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    // The plain operator new, which the host may replace together with operator delete.
    OpenSslLibrary* made = nullptr;
    try {
        made = new OpenSslLibrary();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    made->_Context = OSSL_LIB_CTX_new();
    made->_Default = made->_Context != nullptr ? OSSL_PROVIDER_load(made->_Context, "default") : nullptr;
    bool whole = made->_Default != nullptr;
    if (whole) {
        // The legacy provider is optional: a system without it has no MD4 or RIPEMD-160.
        made->_Legacy = OSSL_PROVIDER_load(made->_Context, "legacy");
    }
    whole = whole && made->FetchDigests() && made->FetchKeyTypes() && made->ProbePostQuantum();
    // A legacy provider that is there but gave none of its algorithms ran out of memory.
    if (whole && made->_Legacy != nullptr && made->DigestOf(NID_md4) == nullptr) {
        whole = false;
    }
    ERR_clear_error();
    if (!whole) {
        delete made;
        return nullptr;
    }
    return made;
}

bool OpenSslLibrary::FetchDigests() noexcept {
    bool whole = true;
    for (std::size_t i = 0; whole && i < Algorithms.size(); ++i) {
        const Algorithm& algorithm = Algorithms[i];
        EVP_MD* fetched = EVP_MD_fetch(_Context, algorithm.name, nullptr);
        // A fetch in want of memory can return an algorithm that does not know its own identifier:
        // such an algorithm would fail every signature check, so the whole making counts as failed.
        if (fetched != nullptr && EVP_MD_get_type(fetched) != algorithm.nid) {
            EVP_MD_free(fetched);
            fetched = nullptr;
            whole = false;
        }
        _Digests[i] = fetched;
        if (fetched == nullptr && algorithm.provider != nullptr) {
            whole = false;
        }
    }
    return whole;
}

bool OpenSslLibrary::FetchKeyTypes() noexcept {
    static constexpr const char* KeyTypes[] = {"RSA", "EC", "ED25519", "ED448"};
    static constexpr const char* Signatures[] = {"RSA", "ECDSA", "ED25519", "ED448"};
    bool whole = true;
    for (std::size_t i = 0; whole && i < _KeyTypes.size(); ++i) {
        _KeyTypes[i] = EVP_KEYMGMT_fetch(_Context, KeyTypes[i], nullptr);
        _Signatures[i] = EVP_SIGNATURE_fetch(_Context, Signatures[i], nullptr);
        whole = _KeyTypes[i] != nullptr && EVP_KEYMGMT_is_a(_KeyTypes[i], KeyTypes[i]) == 1 &&
            _Signatures[i] != nullptr && EVP_SIGNATURE_is_a(_Signatures[i], Signatures[i]) == 1;
    }
    return whole;
}

bool OpenSslLibrary::ProbePostQuantum() noexcept {
    // An algorithm that this OpenSSL lacks is no failure; one it lacks for want of memory is.
    for (std::size_t i = 0; i < PostQuantumNames.size(); ++i) {
        ERR_clear_error();
        EVP_SIGNATURE* signature = EVP_SIGNATURE_fetch(_Context, PostQuantumNames[i], nullptr);
        _PostQuantum[i] = signature != nullptr;
        EVP_SIGNATURE_free(signature);
        if (signature == nullptr && WantOfMemory()) {
            return false;
        }
    }
    return true;
}

OpenSslLibrary::~OpenSslLibrary() {
    for (EVP_MD* digest : _Digests) {
        EVP_MD_free(digest);
    }
    for (EVP_KEYMGMT* keyType : _KeyTypes) {
        EVP_KEYMGMT_free(keyType);
    }
    for (EVP_SIGNATURE* signature : _Signatures) {
        EVP_SIGNATURE_free(signature);
    }
    if (_Legacy != nullptr) {
        OSSL_PROVIDER_unload(_Legacy);
    }
    if (_Default != nullptr) {
        OSSL_PROVIDER_unload(_Default);
    }
    OSSL_LIB_CTX_free(_Context);
}

namespace {

Holder& TheHolder() {
    // After OPENSSL_init_crypto has run once, so that its exit handler is registered first.
    OPENSSL_init_crypto(0, nullptr);
    ERR_clear_error();
    static Holder holder;
    return holder;
}

}  // namespace

const OpenSslLibrary& OpenSslLibrary::Get() {
    if (const OpenSslLibrary* ready = published.load(std::memory_order_acquire)) {
        return *ready;
    }
    Holder& holder = TheHolder();
    const std::lock_guard making(holder.making);
    if (const OpenSslLibrary* ready = published.load(std::memory_order_relaxed)) {
        return *ready;
    }
    const OpenSslLibrary* made = Make();
    if (made == nullptr) {
        throw std::bad_alloc();
    }
    published.store(made, std::memory_order_release);
    return *made;
}

void OpenSslLibrary::Prepare() noexcept {
    try {
        Get();
    } catch (const std::bad_alloc&) {
        // Made again on the first check, which then reports it.
    } catch (const std::system_error&) {
    }
}

const EVP_MD* OpenSslLibrary::DigestOf(int nid) const {
    for (std::size_t i = 0; i < Algorithms.size(); ++i) {
        if (Algorithms[i].nid == nid) {
            return _Digests[i];
        }
    }
    return nullptr;
}

bool OpenSslLibrary::ErrorsObservable() noexcept {
    // The thread's error state is made on first use: an error that cannot be recorded shows that
    // it could not be made.
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, ERR_R_INTERNAL_ERROR);
    const bool recorded = ERR_peek_error() != 0;
    ERR_clear_error();
    return recorded;
}

bool OpenSslLibrary::WantOfMemory() noexcept {
    bool memory = false;
    while (const unsigned long error = ERR_get_error()) {
        if (ERR_GET_REASON(error) == ERR_R_MALLOC_FAILURE ||
            (ERR_SYSTEM_ERROR(error) && ERR_GET_REASON(error) == ENOMEM)) {
            memory = true;
        }
    }
    return memory;
}
