#pragma once
// A version 4 OpenPGP public key or public subkey packet in the modern reading: RSA or Ed25519
// (legacy EdDSA, algorithm 22), with its fingerprint and key ID, and the provider that verifies
// signatures made with it. A key of another version or algorithm is kept with the reason it
// cannot verify, so that it can still be shown.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crypto/Csp.h"

class DigestBase;
class PgpSignatureData;

class PgpKey {
public:
    // Parses a key packet body (tag 6 or 14, header taken off). Malformed data of a version 4 key
    // raises DataFormatException.
    explicit PgpKey(std::span<const std::uint8_t> body);
    PgpKey(const PgpKey&) = delete;
    PgpKey& operator=(const PgpKey&) = delete;

    std::uint8_t _Version = 0;
    std::uint8_t _Algorithm = 0;
    std::uint32_t _CreationTime = 0;
    // Size of the RSA modulus or of the curve, in bits; 0 when unknown.
    std::uint32_t _Bits = 0;
    // Version 4 fingerprint (SHA-1 of the framed key body) and the key ID, its last 8 octets; all
    // zero for a key of another version.
    std::array<std::uint8_t, 20> _Fingerprint = {};
    std::array<std::uint8_t, 8> _KeyID = {};
    // Why the key cannot verify signatures; empty when it can.
    std::string _Unsupported;

    bool CanVerify() const { return _Csp != nullptr; }

    // Feeds the key as certifications and bindings hash it: 0x99, the two-octet body length, the body.
    void FeedAsHashed(DigestBase& digest) const;

    // Whether the signature verifies with this key over the data whose unfinished digest (of the
    // signature's hash algorithm) is given. The digest is finished here with the signature's hashed
    // material. False for a signature of an algorithm this key does not have, or that the modern
    // policy cannot evaluate; a hash prefix that does not match is false without any public-key
    // operation.
    bool Verifies(const PgpSignatureData& signature, DigestBase& signedData) const;

    // Whether the signature names this key as its issuer: by the issuer fingerprint when it
    // carries one, else by the issuer key ID.
    bool IsIssuerOf(const PgpSignatureData& signature) const;

private:
    std::vector<std::uint8_t> _Body;
    std::unique_ptr<Csp> _Csp;
};
