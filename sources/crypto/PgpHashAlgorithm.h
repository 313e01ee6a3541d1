#pragma once
// The hash algorithm identifiers of OpenPGP (RFC 9580 9.5), which RPM also uses for the algorithm
// of its payload digests. An octet read from a packet may hold any value: convert it with
// static_cast and compare against these names; never switch on the octet itself.

#include <cstdint>
#include <string>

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

// The names of the known hash algorithms, as explanations print them ("SHA-256"); the messages of
// the OpenPGP layer print them without the hyphen after the family's letters ("SHA256").
struct PgpHashName {
    PgpHashAlgorithm _Algorithm;
    const char* _Name;
};
inline constexpr PgpHashName PgpHashNames[] = {
    {PgpHashAlgorithm::Md5, "MD5"},           {PgpHashAlgorithm::Sha1, "SHA-1"},
    {PgpHashAlgorithm::Ripemd160, "RIPEMD-160"}, {PgpHashAlgorithm::Sha256, "SHA-256"},
    {PgpHashAlgorithm::Sha384, "SHA-384"},     {PgpHashAlgorithm::Sha512, "SHA-512"},
    {PgpHashAlgorithm::Sha224, "SHA-224"},     {PgpHashAlgorithm::Sha3_256, "SHA3-256"},
    {PgpHashAlgorithm::Sha3_512, "SHA3-512"},
};

// "SHA-256" for a known identifier, null for another.
inline const char* PgpHashAlgorithmName(std::uint8_t algorithm) {
    for (const PgpHashName& known : PgpHashNames) {
        if (static_cast<std::uint8_t>(known._Algorithm) == algorithm) return known._Name;
    }
    return nullptr;
}

// "SHA256" for a known identifier (the hyphen after letters dropped, so "SHA3-256" keeps its
// own), empty for another.
inline std::string PgpHashAlgorithmCompactName(std::uint8_t algorithm) {
    const char* name = PgpHashAlgorithmName(algorithm);
    if (name == nullptr) return {};
    std::string compact(name);
    const std::size_t hyphen = compact.find('-');
    if (hyphen != std::string::npos && hyphen > 0 && compact[hyphen - 1] >= 'A' && compact[hyphen - 1] <= 'Z') {
        compact.erase(hyphen, 1);
    }
    return compact;
}
