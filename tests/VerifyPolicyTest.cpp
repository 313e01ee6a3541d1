// The policies as data: how a caller's name or code selects one, which lead versions each reads,
// and how each words a signature's algorithms that it does not take.

#include "rpm/VerifyPolicy.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(VerifyPolicy, NameAndCodeSelectTheSamePolicy) {
    const struct {
        const char* name;
        std::int32_t code;
        const VerifyPolicy* policy;
    } cases[] = {
        {"legacy", 0, &VerifyPolicy::Legacy()},
        {"modern", 1, &VerifyPolicy::Modern()},
        {"strict", 2, &VerifyPolicy::Strict()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VerifyPolicy::Named(c.name), c.policy) << c.name;
        EXPECT_EQ(VerifyPolicy::WithCode(c.code), c.policy) << c.name;
        EXPECT_EQ(c.policy->_IsDefault, c.policy == &VerifyPolicy::Legacy()) << c.name;
    }
    // Names are read exactly as written: no case folding, no trimming.
    for (const char* other : {"", "Modern", "legacy ", "modern-next", "default"}) {
        EXPECT_EQ(VerifyPolicy::Named(other), nullptr) << '"' << other << '"';
    }
    for (const std::int32_t other : {-1, 3, 1000}) EXPECT_EQ(VerifyPolicy::WithCode(other), nullptr) << other;
}

TEST(VerifyPolicy, LeadVersionsRead) {
    const struct {
        std::uint8_t major, minor;
        bool legacy, modern;
    } cases[] = {
        {3, 0, true, true},
        {3, 1, false, true},
        {4, 0, false, true},
        {2, 0, false, false},
        {5, 0, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VerifyPolicy::Legacy().ReadsLead(c.major, c.minor), c.legacy) << int(c.major) << '.' << int(c.minor);
        EXPECT_EQ(VerifyPolicy::Modern().ReadsLead(c.major, c.minor), c.modern) << int(c.major) << '.' << int(c.minor);
        EXPECT_EQ(VerifyPolicy::Strict().ReadsLead(c.major, c.minor), c.modern) << int(c.major) << '.' << int(c.minor);
    }
}

TEST(VerifyPolicy, AlgorithmRefusalNamesWhatThePolicyTakes) {
    constexpr std::uint8_t Rsa = 1, RsaSignOnly = 3, EdDsaLegacy = 22, Ed25519 = 27;
    constexpr std::uint8_t Sha1 = 2, Sha256 = 8;
    // The post-quantum algorithms follow in the list where this OpenSSL verifies them.
    const std::string modernKeys = "RSA, DSA, ECDSA, EdDSA, Ed25519, Ed448";
    const struct {
        const VerifyPolicy& policy;
        std::uint8_t key, hash, version;
        std::string refusal;
    } cases[] = {
        {VerifyPolicy::Legacy(), Rsa, Sha1, 3, ""},
        {VerifyPolicy::Legacy(), Rsa, Sha256, 4,
         "Signature hash algorithm SHA256 is not taken by the legacy policy, which takes MD5, SHA1, RIPEMD160"},
        {VerifyPolicy::Legacy(), EdDsaLegacy, Sha256, 4,
         "Signature public key algorithm EdDSA is not taken by the legacy policy, which takes RSA, RSA encrypt-only, RSA sign-only"},
        {VerifyPolicy::Modern(), Rsa, Sha256, 4, ""},
        {VerifyPolicy::Modern(), Rsa, Sha1, 4, ""},
        {VerifyPolicy::Modern(), EdDsaLegacy, Sha256, 4, ""},
        // rpm refuses the deprecated sign-only identifier in a package.
        {VerifyPolicy::Modern(), RsaSignOnly, Sha256, 4,
         "Signature public key algorithm RSA sign-only is not taken by the modern policy, which takes " + modernKeys},
        // A version 6 signature may use neither legacy EdDSA nor SHA-1, and the lists say so.
        {VerifyPolicy::Modern(), EdDsaLegacy, Sha256, 6,
         "Signature public key algorithm EdDSA is not taken by the modern policy, which takes RSA, DSA, ECDSA, Ed25519, Ed448"},
        {VerifyPolicy::Strict(), Ed25519, Sha1, 6,
         "Signature hash algorithm SHA1 is not taken by the strict policy in a version 6 signature, which takes SHA256, "
         "SHA384, SHA512, SHA224, SHA3-256, SHA3-512"},
        {VerifyPolicy::Strict(), Ed25519, Sha256, 6, ""},
    };
    for (const auto& c : cases) {
        const std::string refusal = c.policy.AlgorithmRefusal(c.key, c.hash, c.version);
        const std::string after = refusal.substr(std::min(refusal.size(), c.refusal.size()));
        EXPECT_TRUE(refusal.starts_with(c.refusal) && (c.refusal.empty() ? refusal.empty() : after.empty() || after.starts_with(", ")))
            << c.policy._Name << " key " << int(c.key) << " hash " << int(c.hash) << " v" << int(c.version) << ": " << refusal;
    }
}

}  // namespace
