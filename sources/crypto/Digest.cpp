/*
 * Computes message digests by taking an OpenSSL context through initialisation, updates and
 * finalisation. Creation by engine type or by OpenPGP identifier ends in the same private
 * constructor, which leaves the context ready for Update. GetValue() finishes the context once and
 * keeps the bytes, so Reinitialize has to come before the data of another message. A context call
 * that fails is raised as DigestException.
 */
#include "crypto/Digest.h"

#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <string>

#include "crypto/OpenSslLibrary.h"
#include "crypto/PgpHashAlgorithm.h"
#include "support/Exceptions.h"

namespace {

// The engine's algorithms, fetched once for the process (see OpenSslLibrary): without them, every
// context initialisation would look the algorithm up in the provider store again.
const EVP_MD* FetchAlgorithm(soapWrap::HashAlgorithm type) {
    switch (type) {
    case soapWrap::Sha1:
        return OpenSslLibrary::Get().DigestOf(NID_sha1);
    case soapWrap::Md5:
        return OpenSslLibrary::Get().DigestOf(NID_md5);
    default:
        throw DigestException("Undefined type of digest");
    }
}

// The SHA-2 and SHA-3 families by OpenPGP identifier.
const EVP_MD* FetchFamilyMember(PgpHashAlgorithm algorithm) {
    switch (algorithm) {
    case PgpHashAlgorithm::Sha256:
        return OpenSslLibrary::Get().DigestOf(NID_sha256);
    case PgpHashAlgorithm::Sha384:
        return OpenSslLibrary::Get().DigestOf(NID_sha384);
    case PgpHashAlgorithm::Sha512:
        return OpenSslLibrary::Get().DigestOf(NID_sha512);
    case PgpHashAlgorithm::Sha224:
        return OpenSslLibrary::Get().DigestOf(NID_sha224);
    case PgpHashAlgorithm::Sha3_256:
        return OpenSslLibrary::Get().DigestOf(NID_sha3_256);
    case PgpHashAlgorithm::Sha3_512:
        return OpenSslLibrary::Get().DigestOf(NID_sha3_512);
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
        // A listed identifier whose algorithm could not be obtained raises, whereas an identifier
        // that is not listed returns null below.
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

// The algorithm is looked up before anything is constructed, so an unsupported type throws before
// a context exists. Sha2 is refused here because the type alone does not tell which family member
// to run.
Digest::Digest(soapWrap::HashAlgorithm type) : Digest(type, FetchAlgorithm(type)) {}

Digest::Digest(soapWrap::HashAlgorithm type, const EVP_MD* algorithm) : DigestBase(type), _Algorithm(algorithm) {
    if (_Algorithm == nullptr) {
        RaiseWithTypeName("Cannot create ", " digest type");
    }
    // The member owns the context from here on, so it is freed even when the initialisation below
    // throws out of the constructor.
    _Context.reset(EVP_MD_CTX_new());
    if (!_Context) {
        RaiseWithTypeName("Cannot create ", " digest context");
    }
    if (EVP_DigestInit_ex(_Context.get(), _Algorithm, nullptr) != 1) {
        RaiseWithTypeName("Cannot initialize ", " digest context");
    }
}

std::unique_ptr<DigestBase> Digest::Copy() const {
    // The constructor is private, so make_unique could not call it. It initialises a fresh
    // context, whose state the copy below replaces; after that the two digests advance
    // independently, for example over one shared prefix and two different endings.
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
    // Sha2 also stands for the SHA-3 members, so only the algorithm knows the length: 28 for
    // SHA-224, 64 for SHA3-512.
    case soapWrap::Sha2:
        return static_cast<std::uint32_t>(EVP_MD_get_size(_Algorithm));
    default:
        throw DigestException("Undefined type of digest");
    }
}

// Finishes the context straight into the caller's buffer and leaves the cached value and its flag
// alone.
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
    // A finished context must not be finalised again, so repeated calls are answered from the
    // array.
    if (_HasValue) {
        return _Value.get();
    }
    if (!_Value) {
        _Value = std::make_unique<std::uint8_t[]>(GetLength());
    }
    GetValue(_Value.get());
    // Set only after the call above returned, so that a throw never marks a partly written array
    // as the value.
    _HasValue = true;
    return _Value.get();
}

void Digest::Reinitialize() {
    if (EVP_DigestInit_ex(_Context.get(), _Algorithm, nullptr) != 1) {
        RaiseWithTypeName("Cannot initialize ", " digest context");
    }
    // Cleared only once the context has restarted; if that fails, a value finished earlier is
    // still returned.
    _HasValue = false;
}
