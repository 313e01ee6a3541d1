#pragma once
// A digest computed by OpenSSL directly, apart from the engine's digests, as lower-case hex: what a
// package's digest entries must hold.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/Base.h"

inline std::string HexDigest(const EVP_MD* md, const std::uint8_t* data, std::size_t size) {
    std::uint8_t value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, value, &length, md, nullptr);
    return Base::DumpBufferToString(value, length, false);
}
