#pragma once
// The hash algorithm identifiers of OpenPGP (RFC 9580 9.5), which RPM also uses for the algorithm
// of its payload digests. An octet read from a packet may hold any value: convert it with
// static_cast and compare against these names; never switch on the octet itself.

#include <cstdint>

enum class PgpHashAlgorithm : std::uint8_t {
    Md5 = 1,
    Sha1 = 2,
    Ripemd160 = 3,
    Sha256 = 8,
    Sha384 = 9,
    Sha512 = 10,
    Sha224 = 11,
    Sha3_256 = 12,
    Sha3_512 = 14,
};
