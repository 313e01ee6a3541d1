#pragma once
// Enumerations and the byte-buffer type shared across the engine.

#include <cstdint>
#include <vector>

namespace soapWrap {

enum HashAlgorithm : std::int32_t {
    Sha1 = 0,
    Sha2 = 1,
    Md5 = 2,
    PeHeaderHash = 3,
};

enum CertificateFileFormat : std::int32_t {
    PgpPublicKeyFile = 2,
};

// Raw bytes handed around only by pointer; nothing in the engine reads or builds one.
struct Binary {
    std::vector<std::uint8_t> _Bytes;
};

}  // namespace soapWrap
