#pragma once
// Message digests over the OpenSSL message-digest interface: SHA-1 and MD5 by engine type, and the
// hash algorithms that OpenPGP signatures and RPM payload digests name.

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/DigestBase.h"
#include "support/SoapWrap.h"

class Digest : public DigestBase {
public:
    // Only Sha1 and Md5 have an engine; other types raise DigestException.
    explicit Digest(soapWrap::HashAlgorithm type);
    ~Digest() override = default;

    std::unique_ptr<DigestBase> Copy() const override;
    void Update(const void* data, std::size_t length) override;
    std::uint32_t GetLength() const override;
    void GetValue(std::uint8_t* out) override;
    const std::uint8_t* GetValue() override;

    // Restarts the computation. A value array handed out earlier stays valid; the next GetValue()
    // finishes the restarted computation into it.
    void Reinitialize();

private:
    friend std::unique_ptr<DigestBase> CreatePgpHashDigest(std::uint8_t pgpHashAlgorithm);
    // A digest of the given engine type computed with algorithm, which lives for the process.
    Digest(soapWrap::HashAlgorithm type, const EVP_MD* algorithm);

    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const noexcept;
    };

    [[noreturn]] void RaiseWithTypeName(const char* lead, const char* trail) const;

    const EVP_MD* _Algorithm = nullptr;  // process-wide, not owned
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> _Context;
    // Whether _Value holds the finished value; the array can exist without one after a failure.
    bool _HasValue = false;
};

// A new digest for an OpenPGP hash algorithm identifier (RFC 9580 9.5), also used by RPM for its
// payload digest: 1 MD5, 2 SHA-1, 8 SHA-256, 9 SHA-384, 10 SHA-512, 11 SHA-224, 12 SHA3-256,
// 14 SHA3-512. Null for any other identifier, so the caller can name the algorithm it refuses. MD5
// and SHA-1 are the same digests as Digest(Md5) and Digest(Sha1); the SHA-2 and SHA-3 families
// report the engine type Sha2.
std::unique_ptr<DigestBase> CreatePgpHashDigest(std::uint8_t pgpHashAlgorithm);
