#pragma once
// Tags of the RPM header entries that the tests build, tamper with or look for. Kept apart from
// the engine's own constants, so a wrong number there cannot hide in a test.

#include <cstdint>

namespace rpmtag {

// Signature header.
inline constexpr std::uint32_t HeaderSignatures = 62;
inline constexpr std::uint32_t Size = 1000;
inline constexpr std::uint32_t Dsa = 267;
inline constexpr std::uint32_t Rsa = 268;
inline constexpr std::uint32_t Sha1 = 269;
inline constexpr std::uint32_t LongSize = 270;
inline constexpr std::uint32_t Sha256 = 273;
inline constexpr std::uint32_t Pgp = 1002;
inline constexpr std::uint32_t Md5 = 1004;
inline constexpr std::uint32_t Gpg = 1005;
inline constexpr std::uint32_t PayloadSize = 1007;
inline constexpr std::uint32_t ReservedSpace = 1008;

// Main header.
inline constexpr std::uint32_t HeaderImmutable = 63;
inline constexpr std::uint32_t PayloadDigest = 5092;
inline constexpr std::uint32_t PayloadDigestAlgorithm = 5093;

}  // namespace rpmtag
