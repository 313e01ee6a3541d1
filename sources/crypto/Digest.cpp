#include "crypto/Digest.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <atomic>
#include <string>

#include "crypto/PgpHashAlgorithm.h"
#include "support/Exceptions.h"

namespace {

// One algorithm of OpenSSL's default library context, fetched on first use and then kept for the
// life of the library: without an explicit fetch, every context initialisation (each digest and
// each copy) would look the algorithm up in the provider store again. A fetch that failed (no
// memory, say) is not kept, so the next digest tries again. Threads that fetch at the same time
// keep the first algorithm and release the others.
class CachedAlgorithm {
public:
    explicit CachedAlgorithm(const char* name) : _Name(name) {}
    ~CachedAlgorithm() { EVP_MD_free(_Algorithm.load()); }
    CachedAlgorithm(const CachedAlgorithm&) = delete;
    CachedAlgorithm& operator=(const CachedAlgorithm&) = delete;

    // Null when the algorithm cannot be had now.
    const EVP_MD* Get() {
        EVP_MD* kept = _Algorithm.load(std::memory_order_acquire);
        if (kept != nullptr) {
            return kept;
        }
        EVP_MD* fetched = EVP_MD_fetch(nullptr, _Name, nullptr);
        if (fetched == nullptr) {
            ERR_clear_error();
            return nullptr;
        }
        if (_Algorithm.compare_exchange_strong(kept, fetched, std::memory_order_acq_rel)) {
            return fetched;
        }
        EVP_MD_free(fetched);
        return kept;
    }

private:
    const char* const _Name;
    std::atomic<EVP_MD*> _Algorithm{nullptr};
};

// Made on first use, after OpenSSL's own set-up, so that they are released before OpenSSL's
// clean-up at exit (exit handlers run in reverse order of registration), or when the library is
// unloaded.
struct CachedAlgorithms {
    CachedAlgorithms() { OPENSSL_init_crypto(0, nullptr); }
    CachedAlgorithm sha1{"SHA1"};
    CachedAlgorithm md5{"MD5"};
    CachedAlgorithm sha256{"SHA2-256"};
    CachedAlgorithm sha384{"SHA2-384"};
    CachedAlgorithm sha512{"SHA2-512"};
    CachedAlgorithm sha224{"SHA2-224"};
    CachedAlgorithm sha3_256{"SHA3-256"};
    CachedAlgorithm sha3_512{"SHA3-512"};
};

CachedAlgorithms& Cached() {
    static CachedAlgorithms algorithms;
    return algorithms;
}

const EVP_MD* FetchAlgorithm(soapWrap::HashAlgorithm type) {
    switch (type) {
    case soapWrap::Sha1:
        return Cached().sha1.Get();
    case soapWrap::Md5:
        return Cached().md5.Get();
    default:
        throw DigestException("Undefined type of digest");
    }
}

// The SHA-2 and SHA-3 families by OpenPGP identifier.
const EVP_MD* FetchFamilyMember(PgpHashAlgorithm algorithm) {
    switch (algorithm) {
    case PgpHashAlgorithm::Sha256:
        return Cached().sha256.Get();
    case PgpHashAlgorithm::Sha384:
        return Cached().sha384.Get();
    case PgpHashAlgorithm::Sha512:
        return Cached().sha512.Get();
    case PgpHashAlgorithm::Sha224:
        return Cached().sha224.Get();
    case PgpHashAlgorithm::Sha3_256:
        return Cached().sha3_256.Get();
    case PgpHashAlgorithm::Sha3_512:
        return Cached().sha3_512.Get();
    default:
        return nullptr;
    }
}

}  // namespace

std::unique_ptr<DigestBase> CreatePgpHashDigest(std::uint8_t pgpHashAlgorithm) {
    const auto algorithm = static_cast<PgpHashAlgorithm>(pgpHashAlgorithm);
    switch (algorithm) {
    case PgpHashAlgorithm::Md5:
        return std::make_unique<Digest>(soapWrap::Md5);
    case PgpHashAlgorithm::Sha1:
        return std::make_unique<Digest>(soapWrap::Sha1);
    case PgpHashAlgorithm::Sha256:
    case PgpHashAlgorithm::Sha384:
    case PgpHashAlgorithm::Sha512:
    case PgpHashAlgorithm::Sha224:
    case PgpHashAlgorithm::Sha3_256:
    case PgpHashAlgorithm::Sha3_512: {
        const EVP_MD* member = FetchFamilyMember(algorithm);
        if (member == nullptr) {
            const bool sha3 = algorithm == PgpHashAlgorithm::Sha3_256 || algorithm == PgpHashAlgorithm::Sha3_512;
            throw DigestException(sha3 ? "Cannot create SHA3 digest type" : "Cannot create SHA2 digest type");
        }
        // The engine type only names a digest in messages; the length comes from the algorithm.
        return std::unique_ptr<DigestBase>(new Digest(soapWrap::Sha2, member));
    }
    default:
        return nullptr;
    }
}

void Digest::ContextDeleter::operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }

void Digest::RaiseWithTypeName(const char* lead, const char* trail) const {
    throw DigestException(lead + GetTypeName() + trail);
}

Digest::Digest(soapWrap::HashAlgorithm type) : Digest(type, FetchAlgorithm(type)) {}

Digest::Digest(soapWrap::HashAlgorithm type, const EVP_MD* algorithm) : DigestBase(type), _Algorithm(algorithm) {
    if (_Algorithm == nullptr) {
        RaiseWithTypeName("Cannot create ", " digest type");
    }
    _Context.reset(EVP_MD_CTX_new());
    if (!_Context) {
        RaiseWithTypeName("Cannot create ", " digest context");
    }
    if (EVP_DigestInit_ex(_Context.get(), _Algorithm, nullptr) != 1) {
        RaiseWithTypeName("Cannot initialize ", " digest context");
    }
}

std::unique_ptr<DigestBase> Digest::Copy() const {
    std::unique_ptr<Digest> copy(new Digest(_Type, _Algorithm));
    if (EVP_MD_CTX_copy_ex(copy->_Context.get(), _Context.get()) != 1) {
        RaiseWithTypeName("Cannot copy ", " digest state");
    }
    return copy;
}

void Digest::Update(const void* data, std::size_t length) {
    if (!_Context) {
        throw DigestException("Wrong digest context");
    }
    if (EVP_DigestUpdate(_Context.get(), data, length) != 1) {
        RaiseWithTypeName("Error during ", " digest update");
    }
}

std::uint32_t Digest::GetLength() const {
    switch (_Type) {
    case soapWrap::Sha1:
        return 20;
    case soapWrap::Md5:
        return 16;
    case soapWrap::Sha2:
        return static_cast<std::uint32_t>(EVP_MD_get_size(_Algorithm));
    default:
        throw DigestException("Undefined type of digest");
    }
}

void Digest::GetValue(std::uint8_t* out) {
    if (!_Context) {
        throw DigestException("Using digest with not initialized context");
    }
    const std::uint32_t expected = GetLength();
    unsigned int produced = 0;
    if (EVP_DigestFinal_ex(_Context.get(), out, &produced) != 1) {
        RaiseWithTypeName("Cannot get value of ", " digest");
    }
    if (produced != expected) {
        throw DigestException("Wrong length of the digest value. Anticipated: " + std::to_string(expected) +
                              ", resulted: " + std::to_string(produced));
    }
}

const std::uint8_t* Digest::GetValue() {
    if (_HasValue) {
        return _Value.get();
    }
    if (!_Value) {
        _Value = std::make_unique<std::uint8_t[]>(GetLength());
    }
    GetValue(_Value.get());
    _HasValue = true;
    return _Value.get();
}

void Digest::Reinitialize() {
    if (EVP_DigestInit_ex(_Context.get(), _Algorithm, nullptr) != 1) {
        RaiseWithTypeName("Cannot initialize ", " digest context");
    }
    _HasValue = false;
}
