/*
 * Builds the phrases that explain a verdict and picks the object that words the reasons for the
 * policy's road. The text comes from the facts handed in, the policy and the rows of the verify
 * set; no signature or digest is checked here. The members of ExplanationFacts word what concerns
 * trusted keys and header digests, while the free functions name signatures and digests.
 */
#include "report/RoadReasons.h"

#include <algorithm>

#include "report/ClassicRoadReasons.h"
#include "report/Mend.h"
#include "report/VerifySetReasons.h"
#include "openpgp/PgpKeyring.h"
#include "rpm/RpmLayout.h"
#include "rpm/VerifyPolicy.h"
#include "rpm/VerifySet.h"

namespace {

// A digest row as the explanations name it: "header SHA-1 (tag 269)", "MD5 (tag 1004)", "payload
// digest (tag 5092)".
std::string DigestName(const VerifyRow& row) {
    const std::string hash = row._Hash ? HashName(static_cast<std::uint8_t>(*row._Hash)) : std::string("digest");
    // A payload row is named without its hash, so two such rows are told apart by their tags
    // alone. A row over header and payload goes by its hash only.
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
        // One digest over both parts cannot tell which of them changed.
        default: return "the main header or the payload";
    }
}

}  // namespace

std::unique_ptr<RoadReasons> RoadReasons::For(const ExplanationFacts& facts) {
    switch (facts._Policy._Road) {
        case VerifyRoad::ClassicSigner: return std::make_unique<ClassicRoadReasons>(facts);
        // Leaves the switch for the return below, which also serves as the fallback for a value
        // without a case.
        case VerifyRoad::VerifySet: break;
    }
    return std::make_unique<VerifySetReasons>(facts);
}

bool ExplanationFacts::Trusts(const KeyID& id) const {
    return std::find(_Trusted.begin(), _Trusted.end(), id) != _Trusted.end();
}

std::string ExplanationFacts::TrustedText() const {
    // Worded to complete UntrustedSigner's sentence: "the trusted key file holds no usable key".
    if (_Trusted.empty()) return "no usable key";
    std::vector<std::string> ids;
    for (const KeyID& id : _Trusted) ids.push_back(KeyIDText(id));
    return Join(ids, ", ");
}

std::string ExplanationFacts::UntrustedSigner(const KeyID& issuer) const {
    return "signed by key ID " + KeyIDText(issuer) + ", the trusted key file holds " + TrustedText();
}

std::string ExplanationFacts::MissingHeaderDigest(std::uint32_t missing) const {
    // When the policy needs each digest, the one that is absent is named; otherwise any one would
    // do, so the whole list is given and the argument is not used. Tags 269 and 273 would read
    // "tag 269 or 273".
    if (_Policy._NeedsEveryHeaderDigest) {
        return "no " + std::string(missing == SigTagMd5 ? "MD5 digest" : "header SHA-1") + " (tag " +
               std::to_string(missing) + "): " + PolicyText(_Policy) + " needs it";
    }
    std::vector<std::string> numbers;
    for (const std::uint32_t tag : _Policy._HeaderDigestTags) numbers.push_back(std::to_string(tag));
    return "no header digest (tag " + Join(numbers, " or ") + "): " + PolicyText(_Policy) + " needs one";
}

std::string SignatureName(std::uint32_t tag) {
    const VerifyRow* row = FindVerifyRow(tag);
    // A tag without a row is worded as a header signature.
    const bool payload = row != nullptr && row->_Range == VerifyRange::HeaderAndPayload;
    return std::string(payload ? "the header+payload signature" : "the header signature") + " (tag " +
           std::to_string(tag) + ")";
}

std::string DoesNotVerify(const std::string& name, const std::string& reason) {
    // The reason is compared as text with the keyring's own constants, so one worded differently
    // is passed on without the claim that something was changed.
    const bool changed = reason == PgpKeyring::NotVerifiedReason ||
                         reason == PgpKeyring::NotBinaryDocumentReason;
    return changed ? name + " does not verify: the package or the signature was changed after signing (" + reason + ")"
                   : name + " does not verify: " + reason;
}

// Does not compare the two values; the caller must already have found them different.
std::string DigestDiffers(const VerifyRow& row, const std::string& stored, const std::string& computed) {
    return DigestName(row) + " differs: stored " + stored + ", computed " + computed + " (" + ChangedPart(row._Range) +
           " changed after signing)";
}
