#pragma once
// The OpenPGP half of a verification policy, as data: which hash and public-key algorithms a
// package signature may use, and how a key file is read. The packet readers record what a packet
// holds; whether that is accepted is asked here.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "crypto/PgpHashAlgorithm.h"
#include "openpgp/KeyFileReading.h"
#include "openpgp/PgpPublicKeyAlgorithm.h"

class PgpSignatureData;

struct PgpPolicy {
    std::span<const PgpHashAlgorithm> _SignatureHashes;
    std::span<const PgpPublicKeyAlgorithm> _SignatureKeyAlgorithms;
    // Refused in a package signature whatever the key file holds.
    std::span<const PgpPublicKeyAlgorithm> _RefusedPackageKeyAlgorithms;
    KeyFileReading _KeyFileReading;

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
