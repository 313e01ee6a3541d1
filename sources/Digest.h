#pragma once
// SHA-1 and MD5 digests over the OpenSSL message-digest interface.

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "DigestBase.h"
#include "SoapWrap.h"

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
    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const noexcept;
    };

    [[noreturn]] void RaiseWithTypeName(const char* lead, const char* trail) const;

    const EVP_MD* _Algorithm = nullptr;  // process-wide, not owned
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> _Context;
    // Whether _Value holds the finished value; the array can exist without one after a failure.
    bool _HasValue = false;
};
