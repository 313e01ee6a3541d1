#pragma once
// An incremental message digest.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/SoapWrap.h"

class DigestBase {
public:
    explicit DigestBase(soapWrap::HashAlgorithm type) : _Type(type) {}
    virtual ~DigestBase() = default;
    DigestBase(const DigestBase&) = delete;
    DigestBase& operator=(const DigestBase&) = delete;

    // A new digest of the same type in the same intermediate state; the caller owns it.
    virtual std::unique_ptr<DigestBase> Copy() const = 0;
    virtual void Update(const void* data, std::size_t length) = 0;
    virtual std::uint32_t GetLength() const = 0;
    // Finishes the computation into out, which holds at least GetLength() bytes.
    virtual void GetValue(std::uint8_t* out) = 0;
    // Finishes the computation on the first call; later calls return the same bytes.
    virtual const std::uint8_t* GetValue() = 0;

    soapWrap::HashAlgorithm GetType() const { return _Type; }
    std::string GetTypeName() const;

protected:
    soapWrap::HashAlgorithm _Type;
    std::unique_ptr<std::uint8_t[]> _Value;
};
