#pragma once
// A version 4 or version 6 OpenPGP public key or public subkey packet in the modern reading: RSA,
// ECDSA on the NIST curves, EdDSA on Ed25519 (legacy, version 4 only), Ed25519 and Ed448, and
// (version 6 only, where OpenSSL has them) ML-DSA+EdDSA and SLH-DSA, with its fingerprint and key
// ID, and the provider that verifies signatures made with it. A key of another version or
// algorithm is kept with the reason it cannot verify, so that it can still be shown.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crypto/Csp.h"

class ByteReader;
class DigestBase;
class PgpSignatureData;
struct PgpPostQuantumAlgorithm;

class PgpKey {
public:
    // Parses a key packet body (tag 6 or 14, header taken off). Malformed data of a version 4 or 6
    // key raises DataFormatException.
    explicit PgpKey(std::span<const std::uint8_t> body);
    PgpKey(const PgpKey&) = delete;
    PgpKey& operator=(const PgpKey&) = delete;

    std::uint8_t _Version = 0;
    std::uint8_t _Algorithm = 0;
    std::uint32_t _CreationTime = 0;
    // Size of the RSA modulus or of the curve, in bits; 0 when unknown.
    std::uint32_t _Bits = 0;
    // Version 4: SHA-1 of the framed key body (20 octets), the key ID its last 8 octets. Version 6:
    // SHA-256 of the framed key body (32 octets), the key ID its first 8. A key of another version
    // has 20 zero octets and a zero key ID.
    std::vector<std::uint8_t> _Fingerprint = std::vector<std::uint8_t>(20);
    std::array<std::uint8_t, 8> _KeyID = {};
    // Why the key cannot verify signatures; empty when it can.
    std::string _Unsupported;

    bool CanVerify() const { return _Csp != nullptr; }

    // Feeds the key as certifications and bindings hash it: version 4, 0x99 and the two-octet body
    // length; version 6, 0x9B and the four-octet body length; then the body.
    void FeedAsHashed(DigestBase& digest) const;

    // Whether the signature verifies with this key over the data whose unfinished digest (of the
    // signature's hash algorithm, started by PgpSignatureData::StartDigest) is given. The digest
    // is finished here with the signature's hashed material. False for a signature of another
    // algorithm or version than this key's (a version 6 key makes version 6 signatures, a version
    // 4 key versions 3 and 4), or that the modern policy cannot evaluate; a hash prefix that does
    // not match is false without any public-key operation.
    bool Verifies(const PgpSignatureData& signature, DigestBase& signedData) const;

    // Whether the signature names this key as its issuer: by the issuer fingerprint when it
    // carries one, else by the issuer key ID.
    bool IsIssuerOf(const PgpSignatureData& signature) const;

private:
    void ReadKeyMaterial(ByteReader& material);
    void ReadRsa(ByteReader& material);
    void ReadEcdsa(ByteReader& material);
    void ReadEdDsaLegacy(ByteReader& material);
    void ReadNativeEdDsa(ByteReader& material);
    void ReadPostQuantum(ByteReader& material, const PgpPostQuantumAlgorithm& algorithm);
    // The signature value in the form the provider takes, or empty when the signature has none
    // that fits this key.
    std::vector<std::uint8_t> SignatureValueFor(const PgpSignatureData& signature) const;

    std::vector<std::uint8_t> _Body;
    std::unique_ptr<Csp> _Csp;
    // ECDSA and legacy EdDSA: the octets of r and of s in the value the provider takes.
    std::size_t _ScalarLength = 0;
};
