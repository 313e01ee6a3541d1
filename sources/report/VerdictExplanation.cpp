#include "report/VerdictExplanation.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "support/Base.h"
#include "report/ExplainedVerification.h"
#include "report/KeyFileMends.h"
#include "report/KeyInspection.h"
#include "report/Mend.h"
#include "report/PackageInspection.h"
#include "openpgp/PgpPacket.h"
#include "rpm/RpmLayout.h"
#include "rpm/VerifyPolicy.h"
#include "rpm/VerificationRecord.h"
#include "rpm/VerifySet.h"

namespace {

// Why a signature by a trusted issuer is bad, in words: a value that fails to verify tells of
// bytes changed after signing; a rule of the key (a DSA hash shorter than q) is its own reason.
std::string DoesNotVerify(const std::string& name, const std::string& reason) {
    const bool changed = reason == PgpKeyring::NotVerifiedReason ||
                         reason == std::string_view(PgpSignatureData::NotBinaryDocumentReason).substr(1);
    return changed ? name + " does not verify: the package or the signature was changed after signing (" + reason + ")"
                   : name + " does not verify: " + reason;
}

using KeyID = std::array<std::uint8_t, 8>;
using Setting = VerdictExplanation::Setting;

std::string JoinKeyIDs(const std::vector<std::string>& ids) {
    if (ids.empty()) return "no usable key";
    std::string text;
    for (const std::string& id : ids) text += (text.empty() ? "" : ", ") + id;
    return text;
}

std::string SignatureName(std::uint32_t tag) {
    const VerifyRow* row = FindVerifyRow(tag);
    const bool payload = row != nullptr && row->_Range == VerifyRange::HeaderAndPayload;
    return std::string(payload ? "the header+payload signature" : "the header signature") + " (tag " +
           std::to_string(tag) + ")";
}

// An item's signature: "the header signature (tag 278, element 1)" for an element of an entry of
// several signatures (counted from 0, as header dumps list them).
std::string SignatureName(const VerifyItem& item) {
    std::string name = SignatureName(item._Row->_Tag);
    if (item._Row->_Tag == SigTagOpenPgp) name.insert(name.size() - 1, ", element " + std::to_string(item._Element));
    return name;
}

// The key ID that a signature names: from its issuer fingerprint when it has one, else its key ID.
std::optional<KeyID> IssuerOf(const PgpSignatureData& signature) {
    if (const std::optional<KeyID> id = PgpSignatureData::KeyIDOf(signature._IssuerFingerprint)) return id;
    KeyID id{};
    std::copy(std::begin(signature._IssuerID), std::end(signature._IssuerID), id.begin());
    if (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    return id;
}

// The key ID that a signature item's issuer names: a version 6 fingerprint's first 8 octets, a
// version 4 fingerprint's last 8, or the key ID itself.
std::optional<KeyID> IssuerKeyID(const VerifyItem& item) {
    const std::vector<std::uint8_t>& issuer = item._Issuer;
    KeyID id{};
    if (issuer.size() < id.size()) return std::nullopt;
    const bool leading = item._IssuerFingerprintVersion == 6 || issuer.size() == 32;
    std::copy_n(leading ? issuer.begin() : issuer.end() - id.size(), id.size(), id.begin());
    if (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    return id;
}

// A digest row as the explanations name it: "header SHA-1 (tag 269)", "MD5 (tag 1004)", "payload
// digest (tag 5092)".
std::string DigestName(const VerifyRow& row) {
    const std::string hash = row._Hash ? HashName(static_cast<std::uint8_t>(*row._Hash)) : std::string("digest");
    const std::string name = row._Range == VerifyRange::Header    ? "header " + hash
                             : row._Range == VerifyRange::Payload ? std::string("payload digest")
                                                                  : hash;
    return name + " (tag " + std::to_string(row._Tag) + ")";
}

// What was changed after signing when a digest over range differs.
std::string ChangedPart(VerifyRange range) {
    switch (range) {
        case VerifyRange::Header: return "the main header";
        case VerifyRange::Payload: return "the payload";
        default: return "the main header or the payload";
    }
}

std::string Hex(const std::vector<std::uint8_t>& bytes) { return Base::DumpBufferToString(bytes.data(), bytes.size(), false); }

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// A digest item's stored and computed values, in lower-case hex; computed is empty before the
// digests were fed.
std::pair<std::string, std::string> DigestValues(const VerifyItem& item) {
    std::string stored = item._Row->_Encoding == VerifyEncoding::Binary ? Hex(item._StoredBytes) : LowerCase(item._StoredText);
    std::string computed;
    if (item._Digest != nullptr) {
        const std::unique_ptr<DigestBase> copy = item._Digest->Copy();
        computed = Base::DumpBufferToString(copy->GetValue(), copy->GetLength(), false);
    }
    return {std::move(stored), std::move(computed)};
}

class Explainer {
public:
    Explainer(PackageInspection& package, const KeyInspection& key, std::string keyPath, const VerifyPolicy& policy,
              Setting setting)
        : _Package(package), _Key(key), _KeyPath(std::move(keyPath)), _Policy(policy), _Setting(setting),
          _KeyMends(key, policy, [this] { return SignerForCommand(); }), _Trusted(_KeyMends.Trusted()),
          _Verification(package._Path, _KeyPath, policy, key) {}

    std::vector<std::string> TrustedKeyIDs() const {
        std::vector<std::string> ids;
        for (const KeyID& id : _Trusted) ids.push_back(KeyIDText(id));
        return ids;
    }

    // The signer that the package's signatures name. Where they name several (the signatures of
    // 278 beside each other or beside 268/267), the one whose signature verified, as the items
    // say; else the one that the first readable signature names.
    std::string SignerKeyID() const {
        std::vector<KeyID> named;
        for (const InspectedSignature& signature : _Package._Signatures) {
            const std::optional<KeyID> issuer = signature._Packet ? IssuerOf(*signature._Packet) : std::nullopt;
            if (issuer && std::find(named.begin(), named.end(), *issuer) == named.end()) named.push_back(*issuer);
        }
        if (named.size() == 1) return KeyIDText(named.front());
        std::optional<KeyID> signer;
        if (OnClassicRoad()) {
            signer = ClassicSigner();
        } else if (_Package._FileProblem.empty() && Carries(VerifyRange::Header)) {
            signer = ItemSigner();
        }
        if (!signer && !named.empty()) signer = named.front();
        return signer ? KeyIDText(*signer) : std::string();
    }

    // The issuer of the first signature item that verified, else of the first that names one.
    std::optional<KeyID> ItemSigner() const {
        Set().Run();
        std::optional<KeyID> named;
        for (const VerifyItem& item : Items()) {
            if (item._Row->_Kind != VerifyKind::Signature) continue;
            const std::optional<KeyID> issuer = IssuerKeyID(item);
            if (issuer && item._Status == ItemStatus::Good) return issuer;
            if (!named) named = issuer;
        }
        return named;
    }

    // The key ID of the first signature that the classic road verified, else of the first it checked.
    std::optional<KeyID> ClassicSigner() const {
        std::optional<KeyID> checked;
        for (const ClassicSignatureEntry& entry : Classic()._Signatures) {
            if (!entry._Check._Checked) continue;
            if (entry._Result == ProcessingResult::Signed) return entry._Check._Issuer;
            if (!checked) checked = entry._Check._Issuer;
        }
        return checked;
    }

    // What the key-file mends find, on their own; empty when the key file serves the policy.
    std::string KeyProblem() const {
        Mend mend(_Policy);
        _KeyMends.AddTo(mend);
        return mend.Empty() ? std::string() : Finish(mend);
    }

    std::string Explain(int status) {
        if (!_Package._FileProblem.empty()) return FileProblemClause("the package file", _Package._FileProblem);
        switch (ResultOfAnswerStatus(status)) {
            case ProcessingResult::Signed: return Signed();
            case ProcessingResult::NotSigned: return NotSigned();
            case ProcessingResult::InvalidSignature: return InvalidSignature();
            case ProcessingResult::InvalidHash: return InvalidHash();
            case ProcessingResult::InvalidStructure: return InvalidStructure();
            case ProcessingResult::InternalError: break;
        }
        return Error();
    }

private:
    // Whether the policy has a more permissive alternative to point to.
    bool HasAlternative() const { return _Policy._Alternative != nullptr; }
    // The classic road weighs hashes, key algorithms and leads the verify set does not: its
    // refusals are explained as mends.
    bool OnClassicRoad() const { return _Policy._Road == VerifyRoad::ClassicSigner; }

    std::string AlternativeAdvice() const {
        if (!HasAlternative()) return {};
        const std::string name(_Policy._Alternative->_Name);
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

    // The verification on the policy's road, whose record the reasons word.
    ExplainedVerification& Set() const { return _Verification; }
    const ClassicVerificationRecord& Classic() const { return _Verification.Classic(); }

    // The items of the verification's record; none when a verification cannot read the package.
    std::span<const VerifyItem> Items() const { return Set().Record().Items(); }

    // Whether the package carries a signature over range that the policy reads: the set has an
    // item only for the rows that the policy counts.
    bool Carries(VerifyRange range) const {
        const std::span<const VerifyItem> items = Items();
        return std::any_of(items.begin(), items.end(), [range](const VerifyItem& item) {
            return item._Row->_Kind == VerifyKind::Signature && item._Row->_Range == range;
        });
    }

    // Whether the package has a signature entry of tag, as the classic road read it: it reads the
    // header+payload signatures only once the header signature verified, and the inspection says
    // whether the package has them before that.
    bool ClassicReached(std::uint32_t tag) const {
        using Step = ClassicVerificationRecord::Step;
        const ClassicVerificationRecord& record = Classic();
        const bool read = tag == SigTagRsa ? record._Stopped >= Step::HeaderSignature
                                            : record._Stopped >= Step::PayloadSignatures;
        if (!read) return _Package.HasEntry(tag);
        return std::any_of(record._Signatures.begin(), record._Signatures.end(),
                           [tag](const ClassicSignatureEntry& entry) { return entry._Tag == tag; });
    }

    bool Trusts(const KeyID& id) const { return std::find(_Trusted.begin(), _Trusted.end(), id) != _Trusted.end(); }

    std::string TrustedText() const { return JoinKeyIDs(TrustedKeyIDs()); }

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
            if (row._Kind == VerifyKind::Digest && row._Range == VerifyRange::Payload && _Policy.Counts(row._Tag)) {
                tags.push_back(std::to_string(row._Tag));
            }
        }
        return Join(tags, " or ");
    }

    std::string NotSigned() const {
        const bool header = OnClassicRoad() ? ClassicReached(SigTagRsa) : Carries(VerifyRange::Header);
        const bool payload = OnClassicRoad() ? ClassicReached(SigTagPgp) : Carries(VerifyRange::HeaderAndPayload);
        if (!OnClassicRoad()) {
            const std::string command = _Policy._SignCommand;
            if (!header && !payload) return "the package has no signature: sign it with " + command;
            if (!header) return "no header signature (tag 268): sign with " + command;
            return "neither a header+payload signature nor the main header's payload digest (tag " + PayloadDigestTags() +
                   ") covers the payload: sign with --rpmv3, or with an rpmsign that records the payload digest";
        }
        Mend mend(_Policy);
        if (!header && !payload && (_Package.HasEntry(SigTagDsa) || _Package.HasEntry(SigTagGpg))) {
            mend.Add("the package is signed only in tags 267/1005 (EdDSA or DSA), which " + PolicyText(_Policy) +
                         " does not read",
                     true);
            mend.NeedsRsaKey();
        } else if (!header && !payload) {
            mend.Add("the package has no signature", false);
        } else if (!header) {
            mend.Add("the package has no header signature (tag 268)", false);
        } else if (!payload) {
            mend.Add("the package has no header+payload signature (tag 1002)", !_Package._PayloadDigest.empty());
        } else {
            return "no signature that " + PolicyText(_Policy) + " reads verifies";
        }
        mend.Sign();
        _KeyMends.AddTo(mend);
        return Finish(mend);
    }

    std::string InvalidSignature() const {
        return OnClassicRoad() ? ClassicSignatureProblem() : ItemSignatureProblem();
    }

    // The first signature entry that the classic road refused, by the rule that refused it. A
    // signer the key file does not hold is named first, whatever rule came before; the legacy
    // policy trusts the key that the key file's last signature packet names.
    std::string ClassicSignatureProblem() const {
        using Rule = PgpClassicCheck::Rule;
        for (const ClassicSignatureEntry& entry : Classic()._Signatures) {
            const PgpClassicCheck& check = entry._Check;
            if (!check._Checked || check._Refused == Rule::None) continue;
            const std::string name = SignatureName(entry._Tag);
            const KeyID& issuer = check._Issuer;
            if (std::all_of(issuer.begin(), issuer.end(), [](std::uint8_t b) { return b == 0; })) {
                return name + " names no signer key";
            }
            if (!Trusts(issuer)) return UntrustedSigner(issuer) + KeysBesideTheLast();
            switch (check._Refused) {
                case Rule::HashAlgorithm:
                    return name + " names " + HashName(check._HashAlgorithmId) + " as its hash; " + PolicyText(_Policy) +
                           " computes " + ComputedHashText(_Policy) + " only, so it cannot verify";
                case Rule::SignatureType:
                    return DoesNotVerify(name + " by key ID " + KeyIDText(issuer),
                                         std::string(std::string_view(PgpSignatureData::NotBinaryDocumentReason).substr(1)));
                default: return DoesNotVerify(name + " by key ID " + KeyIDText(issuer), std::string(PgpKeyring::NotVerifiedReason));
            }
        }
        return "a signature does not verify with key " + TrustedText();
    }

    // The legacy reading uses the last key of the file: said when the file holds others.
    std::string KeysBesideTheLast() const {
        if (_Key.PrimaryKeyCount() < 2) return {};
        return "; the key file holds " + std::to_string(_Key.PrimaryKeyCount()) + " keys; " + PolicyText(_Policy) +
               " uses only the last";
    }

    std::string UntrustedSigner(const KeyID& issuer) const {
        return "signed by key ID " + KeyIDText(issuer) + ", the trusted key file holds " + TrustedText();
    }

    // The signature item that reached the verdict, else the first one that did not verify; null
    // when only ignored signatures reached it.
    const VerifyItem* FailedSignature() const {
        Set().Run();
        const std::optional<Verdict>& verdict = Set().Record().Outcome();
        if (verdict && verdict->_Item != nullptr && verdict->_Item->_Row->_Kind == VerifyKind::Signature &&
            verdict->_Item->_Status != ItemStatus::Ignored) {
            return verdict->_Item;
        }
        for (const VerifyItem& item : Items()) {
            if (item._Row->_Kind == VerifyKind::Signature && item._Status == ItemStatus::Bad) return &item;
        }
        return nullptr;
    }

    bool InKeyFile(const KeyID& id) const {
        if (!_Key._Keyring) return false;
        const std::vector<PgpKeyringEntry>& entries = _Key._Keyring->Entries();
        return std::any_of(entries.begin(), entries.end(), [&](const PgpKeyringEntry& entry) {
            return entry._Key && std::equal(id.begin(), id.end(), std::begin(entry._Key->_KeyID));
        });
    }

    // Where the policy weighs several signatures and none by a trusted key verifies or fails: the
    // signers that the key file does not hold, then the signatures of keys it holds that cannot
    // verify (an algorithm this build does not support, revoked, expired when signing), each with
    // the keyring's reason.
    std::string IgnoredSignatures() const {
        std::vector<std::string> strangers;
        std::vector<std::string> unusable;
        for (const VerifyItem& item : Items()) {
            if (item._Row->_Kind != VerifyKind::Signature || item._Status != ItemStatus::Ignored) continue;
            const std::optional<KeyID> issuer = IssuerKeyID(item);
            if (issuer && !InKeyFile(*issuer)) {
                // A signer may sign in several entries (a version 4 copy in 267 or 268).
                if (std::find(strangers.begin(), strangers.end(), KeyIDText(*issuer)) == strangers.end()) {
                    strangers.push_back(KeyIDText(*issuer));
                }
            } else {
                unusable.push_back(SignatureName(item) + (issuer ? " by key ID " + KeyIDText(*issuer) : std::string()) +
                                   " is ignored (" + item._Reason + ")");
            }
        }
        if (!strangers.empty()) {
            unusable.insert(unusable.begin(), "signed by key ID" + std::string(strangers.size() > 1 ? "s " : " ") +
                                                  Join(strangers, ", ") + ", the trusted key file holds " + TrustedText());
        }
        return Join(unusable, "; ");
    }

    std::string ItemSignatureProblem() const {
        const VerifyItem* item = FailedSignature();
        if (item == nullptr) {
            const std::string ignored = IgnoredSignatures();
            return ignored.empty() ? "a signature does not verify with key " + TrustedText() : ignored;
        }
        const std::string name = SignatureName(*item);
        const std::optional<KeyID> issuer = IssuerKeyID(*item);
        if (!issuer) return name + " names no signer key";
        if (!Trusts(*issuer)) return UntrustedSigner(*issuer);
        if (item->_Check == PgpSignatureStatus::Ignored) {
            return name + " by key ID " + KeyIDText(*issuer) + " is ignored (" + item->_Reason + ")";
        }
        if (item->_Check) return DoesNotVerify(name + " by key ID " + KeyIDText(*issuer), item->_Reason);
        return "a signature does not verify with key " + TrustedText();
    }

    // Every digest that differs, in the order the road compares them: the one that reached the
    // verdict, and those after it, whose values the one read of the package computed as well.
    std::string InvalidHash() const {
        std::vector<std::string> differing;
        const auto differs = [&differing](const VerifyRow& row, const std::string& stored, const std::string& computed) {
            differing.push_back(DigestName(row) + " differs: stored " + stored + ", computed " + computed + " (" +
                                ChangedPart(row._Range) + " changed after signing)");
        };
        if (OnClassicRoad()) {
            const ClassicVerificationRecord& record = Classic();
            if (record._StoredSha1 && record._ComputedSha1 && *record._StoredSha1 != *record._ComputedSha1) {
                differs(*FindVerifyRow(SigTagSha1), *record._StoredSha1, *record._ComputedSha1);
            }
            if (record._StoredMd5 && record._ComputedMd5 && *record._StoredMd5 != *record._ComputedMd5) {
                differs(*FindVerifyRow(SigTagMd5), Hex(*record._StoredMd5), Hex(*record._ComputedMd5));
            }
        } else {
            Set().Run();
            for (const VerifyItem& item : Items()) {
                if (item._Row->_Kind != VerifyKind::Digest || item._Status == ItemStatus::Good) continue;
                const auto [stored, computed] = DigestValues(item);
                if (!computed.empty() && computed != stored) differs(*item._Row, stored, computed);
            }
        }
        if (differing.empty()) return "a stored digest differs from the package's content";
        return Join(differing, "; also ");
    }

    std::string InvalidStructure() const {
        if (!_Package._Problem.empty()) return "the package cannot be read: " + _Package._Problem;
        if (OnClassicRoad()) return ClassicStructureProblem();
        const std::string format6 = Format6Problem();
        if (!format6.empty()) return format6;
        const std::string missing = MissingHeaderDigest();
        if (!missing.empty()) return missing;
        if (_Package._HasMainHeader && _Package._FileSize == _Package._PayloadOffset) {
            return "the package ends with its main header: it has no payload";
        }
        if (Set().Record().LacksFormat6PayloadDigest()) {
            return "the v6 package's signed main header holds no payload digest (tag " +
                   std::to_string(MainTagPayloadDigest) + " or " + std::to_string(MainTagPayloadSha512) + " or " +
                   std::to_string(MainTagPayloadSha3_256) + "), which the v6 format requires";
        }
        return "the package's structure is not what the policy reads";
    }

    // Every reason why the policy could not use the key file or the package's signatures, since the
    // packager has to mend all of them.
    std::string Error() const {
        if (!_Key._FileProblem.empty()) return FileProblemClause("the key file", _Key._FileProblem);
        Mend mend(_Policy);
        if (!_Package._Problem.empty()) {
            mend.Add("the package cannot be read: " + _Package._Problem, false);
        } else if (!OnClassicRoad() && !Set().Refusal().empty()) {
            mend.Add("the package cannot be read: " + Set().Refusal(), false);
        }
        if (OnClassicRoad() && _Package._HasLead && _Package._LeadMagic == RpmLeadMagic &&
            !_Policy.ReadsLead(_Package._LeadMajor, _Package._LeadMinor)) {
            mend.Add("the package's lead says version " + std::to_string(_Package._LeadMajor) + "." +
                         std::to_string(_Package._LeadMinor) + ", and " + PolicyText(_Policy) +
                         " reads only packages whose lead is version " + std::to_string(_Policy._LeadMajorMin) + "." +
                         std::to_string(RpmLeadMinorVersion) + ", as rpmbuild writes it",
                     true);
        }
        if (OnClassicRoad()) {
            AddRefusedSignatures(mend);
        } else {
            AddFailedItems(mend);
        }
        // What the next run would refuse once the signatures above are mended.
        if (!_Package._Signatures.empty()) AddMissingSignatures(mend);
        _KeyMends.AddTo(mend);
        if (mend.Empty()) return "the package could not be checked with this key file";
        return Finish(mend);
    }

    // Signatures that the policy's readers refused, from the items: one that cannot be read, or
    // whose algorithm the policy or this build does not take.
    void AddFailedItems(Mend& mend) const {
        Set().Run();
        for (const VerifyItem& item : Items()) {
            if (item._Row->_Kind != VerifyKind::Signature) continue;
            if (item._Status == ItemStatus::Failed) {
                mend.Add(SignatureName(item) + ": " + item._Reason, false);
            } else if (item._Packet && !item._Packet->_Unsupported.empty()) {
                mend.Add(SignatureName(item) + ": " + item._Packet->_Unsupported, false);
            }
        }
    }

    // Signatures that a policy with a more permissive alternative refuses, each with its mend: a
    // packet that cannot be read, a hash or a key algorithm that the policy's data does not take.
    // The verify set does not weigh algorithms for such a policy (its classic road does), so they
    // come from the inspected packets and the policy data.
    void AddRefusedSignatures(Mend& mend) const {
        // Signatures whose hash the policy refuses, named together per algorithm.
        std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>> refusedHashes;
        for (const InspectedSignature& signature : _Package._Signatures) {
            if (!_Policy.Counts(signature._Tag)) continue;
            if (!signature._Packet) {
                mend.Add(SignatureName(signature._Tag) + " cannot be read: " + signature._Problem, false);
                continue;
            }
            const PgpSignatureData& packet = *signature._Packet;
            if (!_Policy._Pgp.AcceptsHash(packet._HashAlgorithmId)) {
                auto same = std::find_if(refusedHashes.begin(), refusedHashes.end(),
                                         [&](const auto& group) { return group.first == packet._HashAlgorithmId; });
                if (same == refusedHashes.end()) {
                    refusedHashes.push_back({packet._HashAlgorithmId, {signature._Tag}});
                } else {
                    same->second.push_back(signature._Tag);
                }
            } else if (!_Policy._Pgp.AcceptsKeyAlgorithm(packet._PublicKeyAlgorithm)) {
                mend.Add(SignatureName(signature._Tag) + " is made with " +
                             PgpPacket::PublicKeyAlgorithmName(packet._PublicKeyAlgorithm) + ", and " +
                             PolicyText(_Policy) + " takes RSA only",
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

    // Where the classic road found the structure wanting: a digest entry that is not there, or
    // nothing after the main header.
    std::string ClassicStructureProblem() const {
        using Step = ClassicVerificationRecord::Step;
        switch (Classic()._Stopped) {
            case Step::DigestEntryMissing: {
                const std::span<const std::uint32_t> tags = _Policy._HeaderDigestTags;
                const auto missing = std::find_if(tags.begin(), tags.end(), [this](std::uint32_t tag) { return !_Package.HasEntry(tag); });
                return MissingHeaderDigestText(missing != tags.end() ? *missing : tags.front());
            }
            case Step::EmptyPayload: return "the package ends with its main header: it has no payload";
            default: break;
        }
        return "the package's structure is not what the policy reads";
    }

    // The break of the v6 format's signature-header rule that the verification found.
    std::string Format6Problem() const {
        const std::optional<Format6Break> broken = Set().Record().FindFormat6Break();
        if (!broken) return {};
        const std::string subject = "the v6 package's signature header ";
        const std::string tag = std::to_string(broken->_Tag);
        const std::string other = std::to_string(broken->_Other);
        switch (broken->_Kind) {
            case Format6Break::Kind::PastLastTag:
                return subject + "holds tag " + tag + ", above " + other + ", which the v6 format does not allow";
            case Format6Break::Kind::Repeated: return subject + "holds tag " + tag + " more than once";
            case Format6Break::Kind::Unsorted: break;
        }
        return subject + "lists tag " + tag + " after tag " + other + ": the v6 format sorts its tags";
    }

    // The header digest that the policy needs and the package lacks, as the verification found it
    // (without items, none is there); empty when none is missing.
    std::string MissingHeaderDigest() const {
        const std::span<const std::uint32_t> tags = _Policy._HeaderDigestTags;
        std::optional<std::uint32_t> missing;
        if (Set().Record().Package() != nullptr) {
            missing = Set().Record().MissingHeaderDigest();
        } else if (!tags.empty() || !_Policy._NeedsEveryHeaderDigest) {
            missing = tags.empty() ? 0 : tags.front();
        }
        return missing ? MissingHeaderDigestText(*missing) : std::string();
    }

    std::string MissingHeaderDigestText(std::uint32_t missing) const {
        const std::span<const std::uint32_t> tags = _Policy._HeaderDigestTags;
        if (_Policy._NeedsEveryHeaderDigest) {
            return "no " + std::string(missing == SigTagMd5 ? "MD5 digest" : "header SHA-1") + " (tag " +
                   std::to_string(missing) + "): " + PolicyText(_Policy) + " needs it";
        }
        std::vector<std::string> numbers;
        for (const std::uint32_t tag : tags) numbers.push_back(std::to_string(tag));
        return "no header digest (tag " + Join(numbers, " or ") + "): " + PolicyText(_Policy) + " needs one";
    }

    // The signatures that the policy requires and the package lacks: what the next run would
    // refuse once the signatures already named are mended.
    void AddMissingSignatures(Mend& mend) const {
        for (const std::uint32_t tag : _Policy._RequiredSignatureTags) {
            if (_Package.HasEntry(tag)) continue;
            if (tag == SigTagRsa) {
                mend.Add("the package has no header signature (tag 268)", false);
            } else {
                mend.Add("the package has no header+payload signature (tag " + std::to_string(tag) + ")",
                         !_Package._PayloadDigest.empty());
            }
            mend.Sign();
        }
    }

    PackageInspection& _Package;
    const KeyInspection& _Key;
    const std::string _KeyPath;
    const VerifyPolicy& _Policy;
    Setting _Setting;
    const KeyFileMends _KeyMends;
    const std::vector<KeyID>& _Trusted;
    mutable ExplainedVerification _Verification;

public:
    // Set when the reason was built from a Mend.
    mutable std::optional<VerdictExplanation::Parts> _Parts;
};

}  // namespace

VerdictExplanation::VerdictExplanation(const std::string& package, const std::string& key, int status, const VerifyPolicy& policy,
                                       Setting setting) {
    PackageInspection packageInspection(package);
    const KeyInspection keyInspection(key);
    Explainer explainer(packageInspection, keyInspection, key, policy, setting);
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
    const Explainer explainer(noPackage, key, std::string(), policy, setting);
    trustedKeyIDs = explainer.TrustedKeyIDs();
    return explainer.KeyProblem();
}
