#include "report/VerdictExplanation.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "report/ExplainedVerification.h"
#include "report/KeyFileMends.h"
#include "report/KeyInspection.h"
#include "report/Mend.h"
#include "report/PackageInspection.h"
#include "report/RoadReasons.h"
#include "openpgp/PgpSignatureData.h"
#include "rpm/RpmLayout.h"
#include "rpm/RpmPackage.h"
#include "rpm/VerifyPolicy.h"
#include "rpm/VerifySet.h"

namespace {

using Setting = VerdictExplanation::Setting;

// The key ID that a signature names: from its issuer fingerprint when it has one, else its key ID.
std::optional<KeyID> IssuerOf(const PgpSignatureData& signature) {
    std::uint8_t fingerprintVersion = 0;
    return PgpSignatureData::KeyIDOfIssuer(signature.NamedIssuer(fingerprintVersion), fingerprintVersion);
}

// The reason for a status, from the reasons of the policy's road (RoadReasons) and the mends that
// both roads share: a signature the policy requires and the package lacks, the key file's own.
class Explainer {
public:
    Explainer(const PackageInspection& package, const KeyInspection& key, ExplainedVerification& verification,
              const VerifyPolicy& policy, Setting setting)
        : _Setting(setting), _KeyMends(key, policy, [this] { return SignerForCommand(); }),
          _Facts{package, key, policy, _KeyMends.Trusted(), verification}, _Road(RoadReasons::For(_Facts)) {}

    std::vector<std::string> TrustedKeyIDs() const {
        std::vector<std::string> ids;
        for (const KeyID& id : _Facts._Trusted) ids.push_back(KeyIDText(id));
        return ids;
    }

    // The signer that the package's signatures name. Where they name several (the signatures of
    // 278 beside each other or beside 268/267), the one that the verification found verified, else
    // the one that the first readable signature names.
    std::string SignerKeyID() const {
        std::vector<KeyID> named;
        for (const InspectedSignature& signature : _Facts._Package._Signatures) {
            const std::optional<KeyID> issuer = signature._Packet ? IssuerOf(*signature._Packet) : std::nullopt;
            if (issuer && std::find(named.begin(), named.end(), *issuer) == named.end()) named.push_back(*issuer);
        }
        if (named.size() == 1) return KeyIDText(named.front());
        std::optional<KeyID> signer = _Road->Signer();
        if (!signer && !named.empty()) signer = named.front();
        return signer ? KeyIDText(*signer) : std::string();
    }

    // What the key-file mends find, on their own; empty when the key file serves the policy.
    std::string KeyProblem() const {
        Mend mend(_Facts._Policy);
        _KeyMends.AddTo(mend);
        return mend.Empty() ? std::string() : Finish(mend);
    }

    std::string Explain(int status) const {
        if (!_Facts._Package._FileProblem.empty()) return FileProblemClause("the package file", _Facts._Package._FileProblem);
        switch (ResultOfAnswerStatus(status)) {
            case ProcessingResult::Signed: return Signed();
            case ProcessingResult::NotSigned: return NotSigned();
            case ProcessingResult::InvalidSignature: return _Road->InvalidSignature();
            case ProcessingResult::InvalidHash: return InvalidHash();
            case ProcessingResult::InvalidStructure: return InvalidStructure();
            case ProcessingResult::InternalError: break;
        }
        return Error();
    }

    // Set when the reason was built from a Mend.
    mutable std::optional<VerdictExplanation::Parts> _Parts;

private:
    // Where the policy has a more permissive alternative, the way to choose it.
    std::string AlternativeAdvice() const {
        if (_Facts._Policy._Alternative == nullptr) return {};
        const std::string name(_Facts._Policy._Alternative->_Name);
        switch (_Setting) {
            case Setting::Session: return "set SIGNING_POLICY to " + name + " in the session";
            case Setting::Library: return "verify under the " + name + " policy";
            case Setting::CommandLine: break;
        }
        return "use --policy " + name;
    }

    // Keeps the parts of the reason for the caller that words them apart (VerdictExplanation::_Parts).
    std::string Finish(const Mend& mend) const {
        _Parts = {mend.ProblemsText(), mend.FixesText(), mend.AlternativeAccepts()};
        return mend.Text(AlternativeAdvice());
    }

    // The key to export in a command: the signer that the package names, when it names one.
    std::string SignerForCommand() const {
        const std::string signer = SignerKeyID();
        return signer.empty() ? std::string("SIGNER") : signer;
    }

    std::string Signed() const {
        const std::string signer = SignerKeyID();
        return "signed by key ID " + (signer.empty() ? std::string("(none named)") : signer) +
               ", which the trusted key file holds; the stored digests match the package";
    }

    // The payload digests that the policy compares: "5092", "5092 or 5121".
    std::string PayloadDigestTags() const {
        std::vector<std::string> tags;
        for (const VerifyRow& row : VerifyRows) {
            if (row._Kind == VerifyKind::Digest && row._Range == VerifyRange::Payload && _Facts._Policy.Counts(row._Tag)) {
                tags.push_back(std::to_string(row._Tag));
            }
        }
        return Join(tags, " or ");
    }

    std::string NotSigned() const {
        const bool header = _Road->Carries(VerifyRange::Header);
        const bool payload = _Road->Carries(VerifyRange::HeaderAndPayload);
        // The classic road's policy names what it does not read and points to its alternative.
        if (_Facts._Policy._Road != VerifyRoad::ClassicSigner) {
            const std::string command = _Facts._Policy._SignCommand;
            if (!header && !payload) return "the package has no signature: sign it with " + command;
            if (!header) return "no header signature (tag 268): sign with " + command;
            return "neither a header+payload signature nor the main header's payload digest (tag " + PayloadDigestTags() +
                   ") covers the payload: sign with --rpmv3, or with an rpmsign that records the payload digest";
        }
        Mend mend(_Facts._Policy);
        if (!header && !payload && (_Facts._Package.HasEntry(SigTagDsa) || _Facts._Package.HasEntry(SigTagGpg))) {
            mend.Add("the package is signed only in tags 267/1005 (EdDSA or DSA), which " + PolicyText(_Facts._Policy) +
                         " does not read",
                     true);
            mend.NeedsRsaKey();
        } else if (!header && !payload) {
            mend.Add("the package has no signature", false);
        } else if (!header) {
            mend.Add("the package has no header signature (tag 268)", false);
        } else if (!payload) {
            mend.Add("the package has no header+payload signature (tag 1002)", !_Facts._Package._PayloadDigest.empty());
        } else {
            return "no signature that " + PolicyText(_Facts._Policy) + " reads verifies";
        }
        mend.Sign();
        _KeyMends.AddTo(mend);
        return Finish(mend);
    }

    std::string InvalidHash() const {
        const std::vector<std::string> differing = _Road->DifferingDigests();
        if (differing.empty()) return "a stored digest differs from the package's content";
        return Join(differing, "; also ");
    }

    std::string InvalidStructure() const {
        if (!_Facts._Package._Problem.empty()) return "the package cannot be read: " + _Facts._Package._Problem;
        return _Road->InvalidStructure();
    }

    // Every reason why the policy could not use the key file or the package's signatures, since the
    // packager has to mend all of them.
    std::string Error() const {
        if (!_Facts._Key._FileProblem.empty()) return FileProblemClause("the key file", _Facts._Key._FileProblem);
        Mend mend(_Facts._Policy);
        if (!_Facts._Package._Problem.empty()) mend.Add("the package cannot be read: " + _Facts._Package._Problem, false);
        _Road->AddRefusals(mend);
        // What the next run would refuse once the signatures above are mended.
        if (!_Facts._Package._Signatures.empty()) AddMissingSignatures(mend);
        _KeyMends.AddTo(mend);
        if (mend.Empty()) return "the package could not be checked with this key file";
        return Finish(mend);
    }

    // The signatures that the policy requires and the package lacks: what the next run would
    // refuse once the signatures already named are mended.
    void AddMissingSignatures(Mend& mend) const {
        for (const std::uint32_t tag : _Facts._Policy._RequiredSignatureTags) {
            if (_Facts._Package.HasEntry(tag)) continue;
            if (tag == SigTagRsa) {
                mend.Add("the package has no header signature (tag 268)", false);
            } else {
                mend.Add("the package has no header+payload signature (tag " + std::to_string(tag) + ")",
                         !_Facts._Package._PayloadDigest.empty());
            }
            mend.Sign();
        }
    }

    Setting _Setting;
    const KeyFileMends _KeyMends;
    const ExplanationFacts _Facts;
    const std::unique_ptr<RoadReasons> _Road;
};

}  // namespace

VerdictExplanation::VerdictExplanation(const std::string& package, const std::string& key, int status, const VerifyPolicy& policy,
                                       Setting setting)
    : VerdictExplanation(package, key, status, policy, setting, static_cast<RecordedVerification*>(nullptr)) {}

VerdictExplanation::VerdictExplanation(const std::string& package, const std::string& key, int status, const VerifyPolicy& policy,
                                       Setting setting, RecordedVerification&& recorded)
    : VerdictExplanation(package, key, status, policy, setting, &recorded) {}

VerdictExplanation::VerdictExplanation(const std::string& package, const std::string& key, int status, const VerifyPolicy& policy,
                                       Setting setting, RecordedVerification* recorded) {
    const KeyInspection keyInspection(key);
    ExplainedVerification verification(package, key, policy, keyInspection);
    if (recorded != nullptr) verification.Adopt(std::move(*recorded));
    // On the verify set's road the inspection shows what the verification read, and the package is
    // read once; the classic road's classes keep only what its verdict needs, so there the
    // inspection reads the package itself, as it does where the verification refused it.
    std::optional<PackageInspection> packageInspection;
    try {
        const RpmPackage* read = policy._Road == VerifyRoad::VerifySet ? verification.Record().Package() : nullptr;
        if (read != nullptr) packageInspection.emplace(package, *read);
    } catch (const std::exception&) {
    }
    if (!packageInspection) packageInspection.emplace(package);
    Explainer explainer(*packageInspection, keyInspection, verification, policy, setting);
    try {
        _Reason = explainer.Explain(status);
        _Parts = explainer._Parts ? *explainer._Parts : Parts{_Reason, {}, false};
    } catch (const std::exception& e) {
        // The verdict stands; only its explanation could not be completed.
        _Reason = std::string("no explanation: ") + e.what();
        _Parts = {_Reason, {}, false};
    }
    _SignerKeyID = explainer.SignerKeyID();
    _TrustedKeyIDs = explainer.TrustedKeyIDs();
}

std::string VerdictExplanation::KeyFileProblem(const KeyInspection& key, const VerifyPolicy& policy,
                                               std::vector<std::string>& trustedKeyIDs, Setting setting) {
    // No package: the fixes name the signer as SIGNER.
    PackageInspection noPackage{std::string()};
    ExplainedVerification noVerification(std::string(), std::string(), policy, key);
    const Explainer explainer(noPackage, key, noVerification, policy, setting);
    trustedKeyIDs = explainer.TrustedKeyIDs();
    return explainer.KeyProblem();
}
