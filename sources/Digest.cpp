/*
 * Computes MD5, SHA-1 and SHA-2 digests through OpenSSL's EVP interface. A Digest borrows an
 * algorithm object kept in a function-local static and owns its EVP context. Data goes in through
 * Update, and GetValue finishes the context; from then on Reinitialize has to come before more
 * data. Copy forks a computation that is still running, so a common prefix is hashed once. OpenSSL
 * failures surface as DigestException.
 */
#include "Digest.h"

#include <openssl/evp.h>

#include <string>

#include "Exceptions.h"

namespace {

// EVP_MD_fetch hands over a reference that must be given back with EVP_MD_free. The holders are
// statics, so this runs at process exit.
struct AlgorithmDeleter {
    void operator()(EVP_MD* algorithm) const noexcept { EVP_MD_free(algorithm); }
};
using AlgorithmHolder = std::unique_ptr<EVP_MD, AlgorithmDeleter>;

// Fetched once per process: without an explicit fetch, every context initialisation (each digest
// and each copy) would look the algorithm up in the provider store again.
const EVP_MD* FetchAlgorithm(soapWrap::HashAlgorithm type) {
    switch (type) {
    case soapWrap::Sha1: {
        static const AlgorithmHolder sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
        return sha1.get();
    }
    case soapWrap::Md5: {
        static const AlgorithmHolder md5(EVP_MD_fetch(nullptr, "MD5", nullptr));
        return md5.get();
    }
    default:
        throw DigestException("Undefined type of digest");
    }
}

// The SHA-2 family by OpenPGP identifier, each fetched once, on first use; function-local statics
// are initialised once even when several threads ask at the same time.
const EVP_MD* FetchSha2(std::uint8_t pgpHashAlgorithm) {
    switch (pgpHashAlgorithm) {
    case 8: {
        static const AlgorithmHolder sha256(EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
        return sha256.get();
    }
    case 9: {
        static const AlgorithmHolder sha384(EVP_MD_fetch(nullptr, "SHA2-384", nullptr));
        return sha384.get();
    }
    case 10: {
        static const AlgorithmHolder sha512(EVP_MD_fetch(nullptr, "SHA2-512", nullptr));
        return sha512.get();
    }
    case 11: {
        static const AlgorithmHolder sha224(EVP_MD_fetch(nullptr, "SHA2-224", nullptr));
        return sha224.get();
    }
    default:
        return nullptr;
    }
}

}  // namespace

// Maps an OpenPGP hash identifier to a fresh digest. An unlisted identifier gives null, not an
// exception, so callers must test the result; a listed algorithm that OpenSSL cannot provide
// throws.
std::unique_ptr<DigestBase> CreatePgpHashDigest(std::uint8_t pgpHashAlgorithm) {
    switch (pgpHashAlgorithm) {
    case 1:
        return std::make_unique<Digest>(soapWrap::Md5);
    case 2:
        return std::make_unique<Digest>(soapWrap::Sha1);
    case 8:
    case 9:
    case 10:
    case 11: {
        const EVP_MD* algorithm = FetchSha2(pgpHashAlgorithm);
        if (algorithm == nullptr) {
            throw DigestException("Cannot create SHA2 digest type");
        }
        // Sha2 stands for four digest sizes, so the algorithm object has to travel with the type;
        // GetLength() reads the size from it.
        return std::unique_ptr<DigestBase>(new Digest(soapWrap::Sha2, algorithm));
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

// The new object starts with its own initialised context, which the running state then overwrites,
// so both can continue independently. The cached value is not carried over: copy before GetValue()
// finishes the context.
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
        // Identifier 9, for example, was fetched as SHA2-384 and gives 48 bytes here.
        return static_cast<std::uint32_t>(EVP_MD_get_size(_Algorithm));
    default:
        throw DigestException("Undefined type of digest");
    }
}

// Needs room for GetLength() bytes at out. It finishes the context without setting _HasValue, so
// the cached overload does not know about a value fetched this way.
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

// The context can be finished only once, so repeated calls return the stored array. The digest
// owns that array; the pointer dies with it.
const std::uint8_t* Digest::GetValue() {
    if (_HasValue) {
        return _Value.get();
    }
    if (!_Value) {
        _Value = std::make_unique<std::uint8_t[]>(GetLength());
    }
    GetValue(_Value.get());
    // Set only after success: if finishing throws, the array exists but is not taken for a result.
    _HasValue = true;
    return _Value.get();
}

void Digest::Reinitialize() {
    if (EVP_DigestInit_ex(_Context.get(), _Algorithm, nullptr) != 1) {
        RaiseWithTypeName("Cannot initialize ", " digest context");
    }
    // Without this, GetValue() would go on returning the value from before the restart.
    _HasValue = false;
}
