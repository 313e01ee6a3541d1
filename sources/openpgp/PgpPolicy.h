#pragma once
// The OpenPGP half of a verification policy, as data: which hash and public-key algorithms a
// package signature may use, and how a key file is read. The packet readers record what a packet
// holds; whether that is accepted is asked here.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "crypto/PgpHashAlgorithm.h"
#include "openpgp/KeyFileReading.h"
#include "openpgp/PgpPublicKeyAlgorithm.h"

class PgpSignatureData;

// Cut-offs of algorithms that were once sound: a SHA-1 signature over data made on or after a
// date (its collisions can be made since), and RSA keys under a size. Zero for none.
struct PgpCutoffs {
    // Seconds since the epoch; a SHA-1 data signature created at or after it is refused.
    std::uint32_t _Sha1DataSignaturesFrom = 0;
    std::uint32_t _MinimumRsaDsaBits = 0;

    // The stricter of both, cut-off by cut-off.
    constexpr PgpCutoffs With(const PgpCutoffs& other) const {
        const auto earlier = [](std::uint32_t a, std::uint32_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); };
        return {earlier(_Sha1DataSignaturesFrom, other._Sha1DataSignaturesFrom),
                std::max(_MinimumRsaDsaBits, other._MinimumRsaDsaBits)};
    }
};

// What a package signature must be beyond its algorithms, and the clock it is judged by.
struct PgpSignatureRules {
    // Alive at the clock of the check: not past its own expiration time, not created before its
    // key (nor at time 0), not created later than _FutureSkewSeconds after the clock.
    bool _RequiresLive = false;
    std::uint32_t _FutureSkewSeconds = 0;
    PgpCutoffs _Cutoffs;
    // Seconds since the epoch.
    std::uint64_t _Now = 0;
};

struct PgpPolicy {
    std::span<const PgpHashAlgorithm> _SignatureHashes;
    std::span<const PgpPublicKeyAlgorithm> _SignatureKeyAlgorithms;
    // Refused in a package signature whatever the key file holds.
    std::span<const PgpPublicKeyAlgorithm> _RefusedPackageKeyAlgorithms;
    KeyFileReading _KeyFileReading;
    // A package signature must be well formed to the letter of RFC 9580: a creation time in its
    // hashed area, every known subpacket of its own length in either area, every integer with the
    // bit count of its value.
    bool _RequiresWellFormedSignatures = false;
    // A package signature must be alive (see PgpSignatureRules), within this skew into the future.
    bool _RequiresLiveSignatures = false;
    std::uint32_t _FutureSkewSeconds = 0;
    PgpCutoffs _Cutoffs;

    bool AcceptsHash(std::uint8_t algorithm) const {
        return std::find(_SignatureHashes.begin(), _SignatureHashes.end(), static_cast<PgpHashAlgorithm>(algorithm)) !=
               _SignatureHashes.end();
    }
    // The post-quantum ones among them only where the running OpenSSL verifies them.
    bool AcceptsKeyAlgorithm(std::uint8_t algorithm) const;
    bool ListsKeyAlgorithm(std::uint8_t algorithm) const {
        return std::find(_SignatureKeyAlgorithms.begin(), _SignatureKeyAlgorithms.end(),
                         static_cast<PgpPublicKeyAlgorithm>(algorithm)) != _SignatureKeyAlgorithms.end();
    }
    // Why a signature read in the modern reading cannot be evaluated under this policy (an
    // unknown critical subpacket, a public-key or hash algorithm not taken); empty when it can.
    std::string SignatureRefusal(const PgpSignatureData& signature) const;
    // Why a package signature is malformed under this policy; empty when it is not (or when the
    // policy takes it as it is).
    std::string MalformedSignature(const PgpSignatureData& signature) const;

    // The algorithms of the modern reading of signatures, in keys and packages alike.
    static const PgpPolicy& ModernReading();

    bool RefusesInPackage(std::uint8_t algorithm) const {
        return std::find(_RefusedPackageKeyAlgorithms.begin(), _RefusedPackageKeyAlgorithms.end(),
                         static_cast<PgpPublicKeyAlgorithm>(algorithm)) != _RefusedPackageKeyAlgorithms.end();
    }
};

// The algorithms of the modern reading, which the modern verification policy takes as they are.
namespace pgp_policy_data {
inline constexpr PgpHashAlgorithm ModernHashes[] = {PgpHashAlgorithm::Sha1, PgpHashAlgorithm::Sha256,
                                                    PgpHashAlgorithm::Sha384, PgpHashAlgorithm::Sha512,
                                                    PgpHashAlgorithm::Sha224, PgpHashAlgorithm::Sha3_256,
                                                    PgpHashAlgorithm::Sha3_512};
inline constexpr PgpPublicKeyAlgorithm ModernKeyAlgorithms[] = {
    PgpPublicKeyAlgorithm::Rsa,     PgpPublicKeyAlgorithm::RsaSignOnly, PgpPublicKeyAlgorithm::Ecdsa,
    PgpPublicKeyAlgorithm::EdDsaLegacy, PgpPublicKeyAlgorithm::Ed25519, PgpPublicKeyAlgorithm::Ed448,
    // Where the running OpenSSL verifies them (PgpPostQuantumAlgorithm): refused by name otherwise.
    PgpPublicKeyAlgorithm::MlDsa65Ed25519, PgpPublicKeyAlgorithm::MlDsa87Ed448, PgpPublicKeyAlgorithm::SlhDsaShake128s,
    PgpPublicKeyAlgorithm::SlhDsaShake128f, PgpPublicKeyAlgorithm::SlhDsaShake256s};
}  // namespace pgp_policy_data
