#pragma once
// What the check of one classic-road signature compared and which rule refused it, for a caller
// that asks (an explanation): the check fills it where it decides, so nobody re-applies its rules.

#include <array>
#include <cstdint>

struct PgpClassicCheck {
    // The rules in the order the check applies them; None once the signature verified.
    enum class Rule : std::uint8_t {
        None,
        SignatureType,   // not a signature of a binary document
        HashAlgorithm,   // the packet names a hash other than SHA-1
        DigestPrefix,    // its left 16 bits differ from the computed digest's
        IssuerKey,       // it names another key than the trusted one
        SignatureValue,  // the trusted key does not verify it
    };
    // Not reached: the packet held no signature, or its reading refused it first.
    bool _Checked = false;
    Rule _Refused = Rule::None;
    std::uint8_t _SignatureType = 0;
    std::uint8_t _HashAlgorithmId = 0;
    std::array<std::uint8_t, 2> _StoredPrefix{};
    std::array<std::uint8_t, 2> _ComputedPrefix{};
    std::array<std::uint8_t, 8> _Issuer{};
    // Read only when the issuer is compared; zero before.
    std::array<std::uint8_t, 8> _TrustedKey{};
};
