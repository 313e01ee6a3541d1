#include "report/VerifySetReasons.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "support/Base.h"
#include "report/ExplainedVerification.h"
#include "report/KeyInspection.h"
#include "report/Mend.h"
#include "report/PackageInspection.h"
#include "openpgp/PgpKeyring.h"
#include "rpm/RpmLayout.h"
#include "rpm/VerifyPolicy.h"
#include "rpm/VerifySet.h"

namespace {

// An item's signature: "the header signature (tag 278, element 1)" for an element of an entry of
// several signatures (counted from 0, as header dumps list them).
std::string SignatureName(const VerifyItem& item) {
    std::string name = ::SignatureName(item._Row->_Tag);
    if (item._Row->_Tag == SigTagOpenPgp) name.insert(name.size() - 1, ", element " + std::to_string(item._Element));
    return name;
}

std::optional<KeyID> IssuerKeyID(const VerifyItem& item) {
    return PgpSignatureData::KeyIDOfIssuer(item._Issuer, item._IssuerFingerprintVersion);
}

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// A digest item's stored and computed values, in lower-case hex; computed is empty before the
// digests were fed.
std::pair<std::string, std::string> DigestValues(const VerifyItem& item) {
    std::string stored = item._Row->_Encoding == VerifyEncoding::Binary
                             ? Base::DumpBufferToString(item._StoredBytes.data(), item._StoredBytes.size(), false)
                             : LowerCase(item._StoredText);
    std::string computed;
    if (item._Digest != nullptr) {
        const std::unique_ptr<DigestBase> copy = item._Digest->Copy();
        computed = Base::DumpBufferToString(copy->GetValue(), copy->GetLength(), false);
    }
    return {std::move(stored), std::move(computed)};
}

}  // namespace

const std::vector<VerifyItem>& VerifySetReasons::Items(bool ran) const {
    return ran ? _Facts._Verification.Run().Items() : _Facts._Verification.Record().Items();
}

// Where the package carries no header signature (or could not be read), the inspection names the
// signer; else the issuer of the first signature item that verified, else of the first that names one.
std::optional<KeyID> VerifySetReasons::Signer() const {
    if (!_Facts._Package._FileProblem.empty() || !Carries(VerifyRange::Header)) return std::nullopt;
    std::optional<KeyID> named;
    for (const VerifyItem& item : Items(true)) {
        if (item._Row->_Kind != VerifyKind::Signature) continue;
        const std::optional<KeyID> issuer = IssuerKeyID(item);
        if (issuer && item._Status == ItemStatus::Good) return issuer;
        if (!named) named = issuer;
    }
    return named;
}

// The set has an item only for the rows that the policy counts.
bool VerifySetReasons::Carries(VerifyRange range) const {
    const std::vector<VerifyItem>& items = Items(false);
    return std::any_of(items.begin(), items.end(), [range](const VerifyItem& item) {
        return item._Row->_Kind == VerifyKind::Signature && item._Row->_Range == range;
    });
}

std::string VerifySetReasons::InvalidSignature() const {
    const VerifyItem* item = FailedSignature();
    if (item == nullptr) {
        const std::string ignored = IgnoredSignatures();
        return ignored.empty() ? "a signature does not verify with key " + _Facts.TrustedText() : ignored;
    }
    const std::string name = SignatureName(*item);
    const std::optional<KeyID> issuer = IssuerKeyID(*item);
    if (!issuer) return name + " names no signer key";
    if (!_Facts.Trusts(*issuer)) return _Facts.UntrustedSigner(*issuer);
    if (item->_Check == PgpSignatureStatus::Ignored) {
        return name + " by key ID " + KeyIDText(*issuer) + " is ignored (" + item->_Reason + ")";
    }
    if (item->_Check) return DoesNotVerify(name + " by key ID " + KeyIDText(*issuer), item->_Reason);
    return "a signature does not verify with key " + _Facts.TrustedText();
}

// The signature item that reached the verdict, else the first one that did not verify; null when
// only ignored signatures reached it.
const VerifyItem* VerifySetReasons::FailedSignature() const {
    const std::vector<VerifyItem>& items = Items(true);
    const std::optional<Verdict>& verdict = _Facts._Verification.Record().Outcome();
    if (verdict && verdict->_Item != nullptr && verdict->_Item->_Row->_Kind == VerifyKind::Signature &&
        verdict->_Item->_Status != ItemStatus::Ignored) {
        return verdict->_Item;
    }
    for (const VerifyItem& item : items) {
        if (item._Row->_Kind == VerifyKind::Signature && item._Status == ItemStatus::Bad) return &item;
    }
    return nullptr;
}

bool VerifySetReasons::InKeyFile(const KeyID& id) const {
    if (!_Facts._Key._Keyring) return false;
    const std::vector<PgpKeyringEntry>& entries = _Facts._Key._Keyring->Entries();
    return std::any_of(entries.begin(), entries.end(), [&](const PgpKeyringEntry& entry) {
        return entry._Key && std::equal(id.begin(), id.end(), std::begin(entry._Key->_KeyID));
    });
}

// Where the policy weighs several signatures and none by a trusted key verifies or fails: the
// signers that the key file does not hold, then the signatures of keys it holds that cannot verify
// (an algorithm this build does not support, revoked, expired when signing), each with the
// keyring's reason.
std::string VerifySetReasons::IgnoredSignatures() const {
    std::vector<std::string> strangers;
    std::vector<std::string> unusable;
    for (const VerifyItem& item : Items(true)) {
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
                                              Join(strangers, ", ") + ", the trusted key file holds " + _Facts.TrustedText());
    }
    return Join(unusable, "; ");
}

// Every digest that differs, in the order the set compares them: the one that reached the verdict,
// and those after it, whose values the one read of the package computed as well.
std::vector<std::string> VerifySetReasons::DifferingDigests() const {
    std::vector<std::string> differing;
    for (const VerifyItem& item : Items(true)) {
        if (item._Row->_Kind != VerifyKind::Digest || item._Status == ItemStatus::Good) continue;
        const auto [stored, computed] = DigestValues(item);
        if (!computed.empty() && computed != stored) differing.push_back(DigestDiffers(*item._Row, stored, computed));
    }
    return differing;
}

std::string VerifySetReasons::InvalidStructure() const {
    const std::string format6 = Format6Problem();
    if (!format6.empty()) return format6;
    const std::string missing = MissingHeaderDigest();
    if (!missing.empty()) return missing;
    const PackageInspection& package = _Facts._Package;
    if (package._HasMainHeader && package._FileSize == package._PayloadOffset) {
        return "the package ends with its main header: it has no payload";
    }
    if (_Facts._Verification.Record().LacksFormat6PayloadDigest()) {
        return "the v6 package's signed main header holds no payload digest (tag " + std::to_string(MainTagPayloadDigest) +
               " or " + std::to_string(MainTagPayloadSha512) + " or " + std::to_string(MainTagPayloadSha3_256) +
               "), which the v6 format requires";
    }
    return "the package's structure is not what the policy reads";
}

// The break of the v6 format's signature-header rule that the verification found.
std::string VerifySetReasons::Format6Problem() const {
    const std::optional<Format6Break> broken = _Facts._Verification.Record().FindFormat6Break();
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
std::string VerifySetReasons::MissingHeaderDigest() const {
    const VerifyPolicy& policy = _Facts._Policy;
    const std::span<const std::uint32_t> tags = policy._HeaderDigestTags;
    std::optional<std::uint32_t> missing;
    if (_Facts._Verification.Record().Package() != nullptr) {
        missing = _Facts._Verification.Record().MissingHeaderDigest();
    } else if (!tags.empty() || !policy._NeedsEveryHeaderDigest) {
        missing = tags.empty() ? 0 : tags.front();
    }
    return missing ? _Facts.MissingHeaderDigest(*missing) : std::string();
}

// The refusal of the verification's reading, when the inspection could read the package; then
// each signature that the policy's readers refused: one that cannot be read, or whose algorithm
// the policy or this build does not take.
void VerifySetReasons::AddRefusals(Mend& mend) const {
    const std::string& refusal = _Facts._Verification.Refusal();
    if (_Facts._Package._Problem.empty() && !refusal.empty()) mend.Add("the package cannot be read: " + refusal, false);
    for (const VerifyItem& item : Items(true)) {
        if (item._Row->_Kind != VerifyKind::Signature) continue;
        if (item._Status == ItemStatus::Failed) {
            mend.Add(SignatureName(item) + ": " + item._Reason, false);
        } else if (item._Packet && !item._Packet->_Unsupported.empty()) {
            mend.Add(SignatureName(item) + ": " + item._Packet->_Unsupported, false);
        }
    }
}
