#pragma once
// Everything that stops a package from passing, and what mends each, gathered so that one reason
// gives every fix at once: a packager who mends only the first problem named would meet the next
// one on the next run. With the few words that the explanations and the key-file mends share.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct VerifyPolicy;

// "the legacy policy"
std::string PolicyText(const VerifyPolicy& policy);
// "SHA-256"; an algorithm without a usual name as the packet layer names it, with its number.
std::string HashName(std::uint8_t algorithm);
// The hash that the policy computes to verify signatures, where it names one: "SHA-1".
std::string ComputedHashText(const VerifyPolicy& policy);
// "0x" and 16 hexadecimal digits.
std::string KeyIDText(const std::array<std::uint8_t, 8>& id);
std::string Join(const std::vector<std::string>& parts, const std::string& separator);

class Mend {
public:
    explicit Mend(const VerifyPolicy& policy) : _Policy(policy) {}

    // legacyOnly: whether only a policy with an alternative minds it, so that the alternative is
    // a way out.
    void Add(std::string text, bool legacyOnly) { _Problems.push_back({std::move(text), legacyOnly}); }
    // A fix of the key file, done before the package is signed again; each one once, in order.
    void KeyFix(const std::string& fix);
    // The package must be signed again (with an RSA key, where rsaKey).
    void Sign(bool rsaKey = false) {
        _Sign = true;
        _RsaKey = _RsaKey || rsaKey;
    }
    void NeedsRsaKey() { _RsaKey = true; }
    // ", and the legacy policy needs SHA-1" the first time only.
    std::string HashNote();

    std::size_t ProblemCount() const { return _Problems.size(); }
    bool Empty() const { return _Problems.empty(); }
    // Whether the alternative policy is a way out: every problem is one that it does not mind.
    bool AlternativeAccepts() const;
    std::string ProblemsText() const;
    std::string FixesText() const;
    // The problems, their fixes and, where the alternative accepts the package, its advice.
    std::string Text(const std::string& alternativeAdvice) const;

private:
    struct Problem {
        std::string _Text;
        bool _LegacyOnly;
    };
    const VerifyPolicy& _Policy;
    std::vector<Problem> _Problems;
    std::vector<std::string> _KeyFixes;
    bool _Sign = false;
    bool _RsaKey = false;
    bool _HashNoted = false;
};
