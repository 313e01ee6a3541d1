#include "report/ClassicRoadReasons.h"

#include <algorithm>
#include <utility>

#include "support/Base.h"
#include "report/ExplainedVerification.h"
#include "report/KeyInspection.h"
#include "report/Mend.h"
#include "report/PackageInspection.h"
#include "openpgp/PgpKeyring.h"
#include "openpgp/PgpPacket.h"
#include "rpm/RpmLayout.h"
#include "rpm/VerifyPolicy.h"
#include "rpm/VerifySet.h"

namespace {

using Step = ClassicVerificationRecord::Step;

std::string Hex(const std::vector<std::uint8_t>& bytes) { return Base::DumpBufferToString(bytes.data(), bytes.size(), false); }

bool Unnamed(const KeyID& id) {
    return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

const ClassicVerificationRecord& ClassicRoadReasons::Record() const { return _Facts._Verification.Classic(); }

std::optional<KeyID> ClassicRoadReasons::Signer() const {
    std::optional<KeyID> checked;
    for (const ClassicSignatureEntry& entry : Record()._Signatures) {
        if (!entry._Check._Checked) continue;
        if (entry._Result == ProcessingResult::Signed) return entry._Check._Issuer;
        if (!checked) checked = entry._Check._Issuer;
    }
    return checked;
}

// The road reads the header+payload signatures only once the header signature verified; before
// that the inspection says whether the package has them.
bool ClassicRoadReasons::Carries(VerifyRange range) const {
    const std::uint32_t tag = range == VerifyRange::Header ? SigTagRsa : SigTagPgp;
    const ClassicVerificationRecord& record = Record();
    const bool read = record._Stopped >= (tag == SigTagRsa ? Step::HeaderSignature : Step::PayloadSignatures);
    if (!read) return _Facts._Package.HasEntry(tag);
    return std::any_of(record._Signatures.begin(), record._Signatures.end(),
                       [tag](const ClassicSignatureEntry& entry) { return entry._Tag == tag; });
}

// The first signature entry that the road refused, by the rule that refused it. A signer the key
// file does not hold is named first, whatever rule came before; the legacy policy trusts the key
// that the key file's last signature packet names.
std::string ClassicRoadReasons::InvalidSignature() const {
    using Rule = PgpClassicCheck::Rule;
    for (const ClassicSignatureEntry& entry : Record()._Signatures) {
        const PgpClassicCheck& check = entry._Check;
        if (!check._Checked || check._Refused == Rule::None) continue;
        const std::string name = SignatureName(entry._Tag);
        const KeyID& issuer = check._Issuer;
        if (Unnamed(issuer)) return name + " names no signer key";
        if (!_Facts.Trusts(issuer)) return _Facts.UntrustedSigner(issuer) + KeysBesideTheLast();
        const std::string signer = name + " by key ID " + KeyIDText(issuer);
        switch (check._Refused) {
            case Rule::HashAlgorithm:
                return name + " names " + HashName(check._HashAlgorithmId) + " as its hash; " + PolicyText(_Facts._Policy) +
                       " computes " + ComputedHashText(_Facts._Policy) + " only, so it cannot verify";
            case Rule::SignatureType:
                return DoesNotVerify(signer, std::string(PgpKeyring::NotBinaryDocumentReason));
            default: return DoesNotVerify(signer, std::string(PgpKeyring::NotVerifiedReason));
        }
    }
    return "a signature does not verify with key " + _Facts.TrustedText();
}

std::string ClassicRoadReasons::KeysBesideTheLast() const {
    const std::size_t keys = _Facts._Key.PrimaryKeyCount();
    if (keys < 2) return {};
    return "; the key file holds " + std::to_string(keys) + " keys; " + PolicyText(_Facts._Policy) + " uses only the last";
}

// Both pairs were computed in the one read, so the MD5 is named also when the header SHA-1
// already differs.
std::vector<std::string> ClassicRoadReasons::DifferingDigests() const {
    const ClassicVerificationRecord& record = Record();
    std::vector<std::string> differing;
    if (record._StoredSha1 && record._ComputedSha1 && *record._StoredSha1 != *record._ComputedSha1) {
        differing.push_back(DigestDiffers(*FindVerifyRow(SigTagSha1), *record._StoredSha1, *record._ComputedSha1));
    }
    if (record._StoredMd5 && record._ComputedMd5 && *record._StoredMd5 != *record._ComputedMd5) {
        differing.push_back(DigestDiffers(*FindVerifyRow(SigTagMd5), Hex(*record._StoredMd5), Hex(*record._ComputedMd5)));
    }
    return differing;
}

// A digest entry that is not there (the inspection names which), or nothing after the main header.
std::string ClassicRoadReasons::InvalidStructure() const {
    switch (Record()._Stopped) {
        case Step::DigestEntryMissing: {
            const std::span<const std::uint32_t> tags = _Facts._Policy._HeaderDigestTags;
            const auto missing =
                std::find_if(tags.begin(), tags.end(), [this](std::uint32_t tag) { return !_Facts._Package.HasEntry(tag); });
            return _Facts.MissingHeaderDigest(missing != tags.end() ? *missing : tags.front());
        }
        case Step::EmptyPayload: return "the package ends with its main header: it has no payload";
        default: break;
    }
    return "the package's structure is not what the policy reads";
}

void ClassicRoadReasons::AddRefusals(Mend& mend) const {
    AddRefusedLead(mend);
    AddRefusedSignatures(mend);
}

void ClassicRoadReasons::AddRefusedLead(Mend& mend) const {
    const PackageInspection& package = _Facts._Package;
    const VerifyPolicy& policy = _Facts._Policy;
    if (!package._HasLead || package._LeadMagic != RpmLeadMagic || policy.ReadsLead(package._LeadMajor, package._LeadMinor)) {
        return;
    }
    mend.Add("the package's lead says version " + std::to_string(package._LeadMajor) + "." +
                 std::to_string(package._LeadMinor) + ", and " + PolicyText(policy) +
                 " reads only packages whose lead is version " + std::to_string(policy._LeadMajorMin) + "." +
                 std::to_string(RpmLeadMinorVersion) + ", as rpmbuild writes it",
             true);
}

// Every signature that the policy refuses, each with its mend: a packet that cannot be read, a
// hash or a key algorithm that the policy's data does not take. The road stops at the first, and
// the packager has to mend all of them, so they come from the inspected packets.
void ClassicRoadReasons::AddRefusedSignatures(Mend& mend) const {
    const VerifyPolicy& policy = _Facts._Policy;
    // Signatures whose hash the policy refuses, named together per algorithm.
    std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>> refusedHashes;
    for (const InspectedSignature& signature : _Facts._Package._Signatures) {
        if (!policy.Counts(signature._Tag)) continue;
        if (!signature._Packet) {
            mend.Add(SignatureName(signature._Tag) + " cannot be read: " + signature._Problem, false);
            continue;
        }
        const PgpSignatureData& packet = *signature._Packet;
        if (!policy._Pgp.AcceptsHash(packet._HashAlgorithmId)) {
            auto same = std::find_if(refusedHashes.begin(), refusedHashes.end(),
                                     [&](const auto& group) { return group.first == packet._HashAlgorithmId; });
            if (same == refusedHashes.end()) {
                refusedHashes.push_back({packet._HashAlgorithmId, {signature._Tag}});
            } else {
                same->second.push_back(signature._Tag);
            }
        } else if (!policy._Pgp.AcceptsKeyAlgorithm(packet._PublicKeyAlgorithm)) {
            mend.Add(SignatureName(signature._Tag) + " is made with " +
                         PgpPacket::PublicKeyAlgorithmName(packet._PublicKeyAlgorithm) + ", and " + PolicyText(policy) +
                         " takes RSA only",
                     true);
            mend.Sign();
            mend.NeedsRsaKey();
        }
    }
    for (const auto& [algorithm, tags] : refusedHashes) {
        std::string names = SignatureName(tags.front());
        for (std::size_t i = 1; i < tags.size(); ++i) names += " and " + SignatureName(tags[i]);
        mend.Add(names + (tags.size() > 1 ? " use " : " uses ") + HashName(algorithm) + mend.HashNote(), true);
        mend.Sign();
    }
}
