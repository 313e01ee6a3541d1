#include "report/Mend.h"

#include <algorithm>

#include "support/Base.h"
#include "crypto/PgpHashAlgorithm.h"
#include "openpgp/PgpPacket.h"
#include "rpm/VerifyPolicy.h"

std::string PolicyText(const VerifyPolicy& policy) { return "the " + std::string(policy._Name) + " policy"; }

std::string HashName(std::uint8_t algorithm) {
    if (const char* name = PgpHashAlgorithmName(algorithm)) return name;
    return PgpPacket::HashAlgorithmName(algorithm) + " (" + std::to_string(algorithm) + ")";
}

std::string ComputedHashText(const VerifyPolicy& policy) {
    return policy._VerifiedHashes.empty() ? std::string() : HashName(static_cast<std::uint8_t>(policy._VerifiedHashes.front()));
}

std::string KeyIDText(const std::array<std::uint8_t, 8>& id) {
    return "0x" + Base::DumpBufferToString(id.data(), id.size(), true);
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

void Mend::KeyFix(const std::string& fix) {
    if (std::find(_KeyFixes.begin(), _KeyFixes.end(), fix) == _KeyFixes.end()) _KeyFixes.push_back(fix);
}

std::string Mend::HashNote() {
    if (_HashNoted) return {};
    _HashNoted = true;
    return ", and " + PolicyText(_Policy) + " needs " + ComputedHashText(_Policy);
}

bool Mend::AlternativeAccepts() const {
    return _Policy._Alternative != nullptr &&
           std::all_of(_Problems.begin(), _Problems.end(), [](const Problem& problem) { return problem._LegacyOnly; });
}

std::string Mend::ProblemsText() const {
    std::vector<std::string> texts;
    for (const Problem& problem : _Problems) texts.push_back(problem._Text);
    return Join(texts, "; ");
}

std::string Mend::FixesText() const {
    std::string fixes = Join(_KeyFixes, ", and ");
    if (_Sign) {
        fixes += (fixes.empty() ? "" : ", then ") + std::string("sign the package with ") +
                 (_RsaKey ? "an RSA key and " : "") + _Policy._SignCommand;
    }
    return fixes;
}

std::string Mend::Text(const std::string& alternativeAdvice) const {
    const std::string fixes = FixesText();
    std::string text = ProblemsText();
    if (!fixes.empty()) text += ": " + fixes;
    if (AlternativeAccepts()) text += (fixes.empty() ? ": " : "; or ") + alternativeAdvice;
    return text;
}
