/*
 * Turns a verdict that was already reached, given as a status number, into a sentence that says
 * why, and adds the key IDs of the signer and of the trusted keys. Both constructors end in
 * VerdictExplanation::Explain, which sets up one Explainer over the inspected package and key; the
 * trusted key IDs are settled there once, according to the policy. The status then picks a method
 * that looks through the signatures and digests again for a cause that fits it. Nothing here
 * changes the status, so the failure methods end in a general sentence for when no cause is found.
 */
#include "VerdictExplanation.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "Base.h"
#include "KeyInspection.h"
#include "PackageInspection.h"
#include "PgpPacket.h"
#include "RpmLayout.h"

namespace {

using KeyID = std::array<std::uint8_t, 8>;
using Policy = VerdictExplanation::Policy;

// What the legacy policy reads: hash identifiers 1 to 3 and the RSA algorithms 1 to 3.
bool LegacyHash(std::uint8_t algorithm) { return algorithm >= 1 && algorithm <= 3; }
bool LegacyKeyAlgorithm(std::uint8_t algorithm) { return algorithm >= 1 && algorithm <= 3; }
// The one hash that the legacy policy computes for every signature: SHA-1.
constexpr std::uint8_t LegacyComputedHash = 2;

std::string KeyIDText(const KeyID& id) { return "0x" + Base::DumpBufferToString(id.data(), id.size(), true); }

std::string JoinKeyIDs(const std::vector<std::string>& ids) {
    // The phrase completes the callers' sentences, as in "the trusted key file holds no usable
    // key".
    if (ids.empty()) return "no usable key";
    std::string text;
    for (const std::string& id : ids) text += (text.empty() ? "" : ", ") + id;
    return text;
}

// Tags other than SigTagPgp and SigTagGpg are named as header signatures, so callers pass
// signature tags only.
std::string SignatureName(std::uint32_t tag) {
    const bool payload = tag == SigTagPgp || tag == SigTagGpg;
    return std::string(payload ? "the header+payload signature" : "the header signature") + " (tag " +
           std::to_string(tag) + ")";
}

// The key ID that a signature names: from its issuer fingerprint when it has one, else its key ID.
std::optional<KeyID> IssuerOf(const PgpSignatureData& signature) {
    KeyID id{};
    // A 20-byte fingerprint ends in the key ID, so bytes 12 to 19 are taken. Any other length
    // falls through to the separate key ID field.
    if (signature._IssuerFingerprint.size() == 20) {
        std::copy(signature._IssuerFingerprint.end() - 8, signature._IssuerFingerprint.end(), id.begin());
        return id;
    }
    std::copy(std::begin(signature._IssuerID), std::end(signature._IssuerID), id.begin());
    // Eight zero bytes count as no issuer, so that callers don't look for such an ID among the
    // trusted ones.
    if (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    return id;
}

// Holds references to the package and the key, which must outlive it.
class Explainer {
public:
    Explainer(PackageInspection& package, const KeyInspection& key, Policy policy)
        : _Package(package), _Key(key), _Policy(policy) {
        // The legacy policy trusts one key at most, the modern one every candidate. Without a
        // legacy key ID the list stays empty and Trusts() is false for every issuer.
        if (policy == Policy::Legacy) {
            if (_Key._LegacyKeyID) _Trusted.push_back(*_Key._LegacyKeyID);
        } else {
            _Trusted = _Key.CandidateKeyIDs();
        }
    }

    std::vector<std::string> TrustedKeyIDs() const {
        std::vector<std::string> ids;
        for (const KeyID& id : _Trusted) ids.push_back(KeyIDText(id));
        return ids;
    }

    // Takes the first signature, in the package's order, that was parsed and names an issuer. An
    // empty string means that there is none.
    std::string SignerKeyID() const {
        for (const InspectedSignature& signature : _Package._Signatures) {
            if (!signature._Packet) continue;
            if (std::optional<KeyID> issuer = IssuerOf(*signature._Packet)) return KeyIDText(*issuer);
        }
        return {};
    }

    std::string Explain(int status) {
        if (!_Package._FileProblem.empty()) return "the package file is " + _Package._FileProblem;
        // Any number outside 0 to 4, negative ones included, is explained as an error.
        switch (status) {
            case 0: return Signed();
            case 1: return NotSigned();
            case 2: return InvalidSignature();
            case 3: return InvalidHash();
            case 4: return InvalidStructure();
            default: return Error();
        }
    }

private:
    bool Legacy() const { return _Policy == Policy::Legacy; }

    bool Trusts(const KeyID& id) const { return std::find(_Trusted.begin(), _Trusted.end(), id) != _Trusted.end(); }

    std::string TrustedText() const { return JoinKeyIDs(TrustedKeyIDs()); }

    // Rests on status 0 for what it claims: neither the key nor the digests are compared again
    // here.
    std::string Signed() const {
        std::string signer = SignerKeyID();
        return "signed by key ID " + (signer.empty() ? std::string("(none named)") : signer) +
               ", which the trusted key file holds; the stored digests match the package";
    }

    std::string NotSigned() const {
        // The tags that count depend on the policy: with only tag 267 present, header is true for
        // the modern policy and false for the legacy one.
        const bool header = _Package.HasEntry(SigTagRsa) || (!Legacy() && _Package.HasEntry(SigTagDsa));
        const bool payload = _Package.HasEntry(SigTagPgp) || (!Legacy() && _Package.HasEntry(SigTagGpg));
        if (!header && !payload) {
            // Tells a package signed only in tags that the legacy policy passes over from one with
            // no signature, since the remedies differ.
            if (Legacy() && (_Package.HasEntry(SigTagDsa) || _Package.HasEntry(SigTagGpg))) {
                return "the package is signed only in tags 267/1005 (EdDSA or DSA), which the legacy policy does not "
                       "read: sign with an RSA key, --rpmv3 and --define '_gpg_digest_algo sha1', or use --policy modern";
            }
            return "the package has no signature: sign it with rpmsign --addsign";
        }
        if (!header) return "no header signature (tag 268): sign with rpmsign --addsign";
        if (Legacy() && !payload) return "no header+payload signature (tag 1002): sign with --rpmv3";
        // From here on a header signature is present. It covers the payload only through a digest
        // recorded in the main header, hence the two remedies.
        if (!Legacy()) {
            return "neither a header+payload signature nor the main header's payload digest (tag 5092) covers the "
                   "payload: sign with --rpmv3, or with an rpmsign that records the payload digest";
        }
        // Reached only under the legacy policy with both of its signatures present.
        return "no signature that the legacy policy reads verifies";
    }

    // Returns the first cause found, going through the signatures in order and testing each for a
    // missing issuer, an untrusted issuer, a hash that is not computed and at last a failed
    // verification. The digests are computed before the loop asks for SignedDataDigest().
    std::string InvalidSignature() {
        _Package.ComputeDigests();
        for (std::size_t i = 0; i < _Package._Signatures.size(); ++i) {
            const InspectedSignature& signature = _Package._Signatures[i];
            if (!signature._Packet) continue;
            // A signature in a tag that the legacy policy does not read cannot be the cause of its
            // verdict.
            if (Legacy() && signature._Tag != SigTagRsa && signature._Tag != SigTagPgp) continue;
            std::optional<KeyID> issuer = IssuerOf(*signature._Packet);
            if (!issuer) return SignatureName(signature._Tag) + " names no signer key";
            if (!Trusts(*issuer)) {
                std::string reason = "signed by key ID " + KeyIDText(*issuer) + ", the trusted key file holds " + TrustedText();
                // With several keys in the file the signer's key may well be there without being
                // the one used, so the count is added to explain the mismatch.
                if (Legacy() && _Key.PrimaryKeyCount() > 1) {
                    reason += "; the key file holds " + std::to_string(_Key.PrimaryKeyCount()) +
                              " keys; the legacy policy uses only the last";
                }
                return reason;
            }
            // Must come before the verification below, which could succeed for a hash that the
            // legacy policy does not compute and so hide the cause. Identifiers 1 and 3 pass
            // LegacyHash() but still end here, because only 2 is computed.
            if (Legacy() && signature._Packet->_HashAlgorithmId != LegacyComputedHash) {
                return SignatureName(signature._Tag) + " names " + HashName(signature._Packet->_HashAlgorithmId) +
                       " as its hash; the legacy policy computes SHA-1 only, so it cannot verify";
            }
            // The index ties the digest to its signature. Without a keyring or a digest this
            // signature is left undecided and the next one is tried.
            const DigestBase* digest = _Package.SignedDataDigest(i);
            if (_Key._Keyring && digest != nullptr) {
                std::string message;
                try {
                    if (_Key._Keyring->Verify(*signature._Packet, *digest, message) != ProcessingResult::Signed) {
                        return SignatureName(signature._Tag) + " by key ID " + KeyIDText(*issuer) +
                               " does not verify: the package or the signature was changed after signing" +
                               (message.empty() ? "" : " (" + Trim(message) + ")");
                    }
                } catch (const std::exception& e) {
                    // An exception is caught here so that the reason still names the signature
                    // concerned.
                    return SignatureName(signature._Tag) + " cannot be checked: " + e.what();
                }
            }
        }
        // Reached when each signature was skipped, left undecided or found to verify.
        return "a signature does not verify with key " + TrustedText();
    }

    // Strips leading spaces only; a text made of nothing but spaces becomes empty.
    static std::string Trim(const std::string& text) {
        const std::size_t first = text.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : text.substr(first);
    }

    std::string InvalidHash() {
        _Package.ComputeDigests();
        // One stored digest to compare: its tag, its name in the message, and the part of the
        // package that a difference points to.
        struct Checked {
            std::uint32_t tag;
            const char* name;
            const char* changed;
        };
        const Checked order[] = {
            {SigTagSha1, "header SHA-1 (tag 269)", "the main header"},
            {SigTagSha256, "header SHA-256 (tag 273)", "the main header"},
            {SigTagMd5, "MD5 (tag 1004)", "the main header or the payload"},
        };
        // Every digest that differs, in the order the policy compares them.
        std::vector<std::string> differing;
        // The differences together show what changed: if only the payload did, the header digests
        // still match, and MD5 is reported, followed under the modern policy by the payload
        // digest.
        for (const Checked& checked : order) {
            if (Legacy() && checked.tag == SigTagSha256) continue;
            const InspectedDigest* digest = _Package.FindDigest(checked.tag);
            // An empty computed value means that there is nothing to compare with, so it is not
            // reported as a difference.
            if (digest != nullptr && !digest->_Computed.empty() && digest->_Computed != digest->_Stored) {
                differing.push_back(std::string(checked.name) + " differs: stored " + digest->_Stored + ", computed " +
                                    digest->_Computed + " (" + checked.changed + " changed after signing)");
            }
        }
        // Unlike above, an empty computed value does count as a difference here and is worded as
        // an unknown algorithm. An empty stored value means that there is no payload digest to
        // check.
        if (!Legacy() && !_Package._PayloadDigest.empty() && _Package._PayloadDigest != _Package._PayloadDigestComputed) {
            differing.push_back("payload digest (tag 5092) differs: stored " + _Package._PayloadDigest + ", computed " +
                                (_Package._PayloadDigestComputed.empty() ? std::string("nothing (unknown algorithm)")
                                                                         : _Package._PayloadDigestComputed) +
                                " (the payload changed after signing)");
        }
        if (differing.empty()) return "a stored digest differs from the package's content";
        std::string text;
        for (const std::string& reason : differing) text += (text.empty() ? "" : "; also ") + reason;
        return text;
    }

    // A reading problem goes first, since a digest may be absent merely because of it. After that
    // the legacy policy needs both SHA-1 and MD5, while either header digest will do for the
    // modern one: a package with SHA-256 alone lacks something only under legacy.
    std::string InvalidStructure() const {
        if (!_Package._Problem.empty()) return "the package cannot be read: " + _Package._Problem;
        if (Legacy()) {
            if (!_Package.FindDigest(SigTagSha1)) return "no header SHA-1 (tag 269): the legacy policy needs it";
            if (!_Package.FindDigest(SigTagMd5)) return "no MD5 digest (tag 1004): the legacy policy needs it";
        } else if (!_Package.FindDigest(SigTagSha1) && !_Package.FindDigest(SigTagSha256)) {
            return "no header digest (tag 269 or 273): the modern policy needs one";
        }
        return "the package's structure is not what the policy reads";
    }

    // Every reason why the policy could not use the key file or the package's signatures, since the
    // packager has to mend all of them.
    std::string Error() const {
        // A problem with the key file itself is reported alone, ahead of anything about the
        // package.
        if (!_Key._FileProblem.empty()) return "the key file is " + _Key._FileProblem;
        std::vector<std::string> reasons;
        if (!_Package._Problem.empty()) reasons.push_back("the package cannot be read: " + _Package._Problem);
        // Signatures whose hash the legacy policy refuses, named together per algorithm.
        std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>> refusedHashes;
        for (const InspectedSignature& signature : _Package._Signatures) {
            if (Legacy() && signature._Tag != SigTagRsa && signature._Tag != SigTagPgp) continue;
            if (!signature._Packet) {
                reasons.push_back(SignatureName(signature._Tag) + " cannot be read: " + signature._Problem);
                // The checks below dereference the packet, so an unparsed signature must leave the
                // loop body here.
                continue;
            }
            const PgpSignatureData& packet = *signature._Packet;
            // The tests form one chain, so a signature adds one reason at most. Under the legacy
            // policy an EdDSA signature with hash 8 is listed for its hash, not for its key
            // algorithm.
            if (Legacy() && !LegacyHash(packet._HashAlgorithmId)) {
                // Groups by hash in order of first appearance: if tags 268 and 1002 both use hash
                // 8, the result is one group holding both tags, and one sentence that says they
                // "use SHA-256".
                auto same = std::find_if(refusedHashes.begin(), refusedHashes.end(),
                                         [&](const auto& group) { return group.first == packet._HashAlgorithmId; });
                if (same == refusedHashes.end()) {
                    refusedHashes.push_back({packet._HashAlgorithmId, {signature._Tag}});
                } else {
                    same->second.push_back(signature._Tag);
                }
            } else if (Legacy() && !LegacyKeyAlgorithm(packet._PublicKeyAlgorithm)) {
                reasons.push_back(SignatureName(signature._Tag) + " is made with " +
                                  PgpPacket::PublicKeyAlgorithmName(packet._PublicKeyAlgorithm) +
                                  "; the legacy policy accepts RSA only (or use --policy modern)");
            } else if (!Legacy() && !packet._Unsupported.empty()) {
                reasons.push_back(SignatureName(signature._Tag) + ": " + packet._Unsupported);
            }
        }
        for (const auto& [algorithm, tags] : refusedHashes) {
            // A group is created with its first tag, so front() is valid.
            std::string names = SignatureName(tags.front());
            for (std::size_t i = 1; i < tags.size(); ++i) names += " and " + SignatureName(tags[i]);
            reasons.push_back(names + (tags.size() > 1 ? " use " : " uses ") + HashName(algorithm) +
                              "; the legacy policy accepts hash algorithms 1-3 only (sign with --define "
                              "'_gpg_digest_algo sha1', or --policy modern)");
        }
        const std::string keyReason = KeyFileError();
        if (!keyReason.empty()) reasons.push_back(keyReason);
        if (reasons.empty()) return "the package could not be checked with this key file";
        std::string text;
        for (const std::string& reason : reasons) text += (text.empty() ? "" : "; also ") + reason;
        return text;
    }

    // Gives one reason why the policy could not use the key file, or an empty string when it has
    // no objection.
    std::string KeyFileError() const {
        // Leaves before the modern branch dereferences the keyring. The legacy branch goes on
        // without one and tests for it itself.
        if (!_Key._Keyring && !Legacy()) return "the key file cannot be read: " + _Key._KeyringProblem;
        if (!Legacy()) {
            // One usable key is enough for the modern policy. Otherwise each entry is listed with
            // the reason it was turned down.
            if (!_Trusted.empty()) return {};
            std::string reason = "the key file holds no key that may verify signatures";
            for (const PgpKeyringEntry& entry : _Key._Keyring->Entries()) {
                reason += " (" + (entry._Key ? KeyIDText(entry._Key->_KeyID) : std::string("an unreadable key")) + ": " +
                          entry._Reason + ")";
            }
            return reason;
        }
        // The recorded legacy problem decides whether there is anything to report; the searches
        // below only look for a plainer cause, first the self-signature hashes, then the key
        // algorithms. The recorded text is the last resort.
        if (_Key._LegacyProblem.empty()) return {};
        for (std::uint8_t algorithm : _Key.SelfSignatureHashAlgorithms()) {
            if (!LegacyHash(algorithm)) {
                return "the key file's self-signature uses " + HashName(algorithm) +
                       "; the legacy policy accepts hash algorithms 1-3 only (use a key certified with SHA-1, or "
                       "--policy modern)";
            }
        }
        if (_Key._Keyring) {
            for (const PgpKeyringEntry& entry : _Key._Keyring->Entries()) {
                if (entry._Key && !LegacyKeyAlgorithm(entry._Key->_Algorithm)) {
                    return "the key file holds a " + PgpPacket::PublicKeyAlgorithmName(entry._Key->_Algorithm) +
                           " key; the legacy policy accepts RSA keys only (use an RSA key, or --policy modern)";
                }
            }
        }
        return "the legacy policy cannot read the key file: " + _Key._LegacyProblem;
    }

    // Identifiers 8 to 11 read as a bare name, such as "SHA-512" for 10. Others keep their number,
    // so 2 ends in " (2)" and an unfamiliar identifier can still be told.
    static std::string HashName(std::uint8_t algorithm) {
        switch (algorithm) {
            case 8: return "SHA-256";
            case 9: return "SHA-384";
            case 10: return "SHA-512";
            case 11: return "SHA-224";
            default: return PgpPacket::HashAlgorithmName(algorithm) + " (" + std::to_string(algorithm) + ")";
        }
    }

    // Not const, because ComputeDigests() is called on it.
    PackageInspection& _Package;
    const KeyInspection& _Key;
    Policy _Policy;
    std::vector<KeyID> _Trusted;
};

}  // namespace

// Both inspections end with this constructor, so Explain() has to finish with them before it
// returns.
VerdictExplanation::VerdictExplanation(const std::string& package, const std::string& key, int status, Policy policy) {
    PackageInspection packageInspection(package);
    const KeyInspection keyInspection(key);
    Explain(packageInspection, keyInspection, status, policy);
}

// Uses the caller's inspections; for statuses 2 and 3 the package may have its digests computed
// along the way.
VerdictExplanation::VerdictExplanation(PackageInspection& package, const KeyInspection& key, int status, Policy policy) {
    Explain(package, key, status, policy);
}

void VerdictExplanation::Explain(PackageInspection& package, const KeyInspection& key, int status, Policy policy) {
    Explainer explainer(package, key, policy);
    try {
        _Reason = explainer.Explain(status);
    } catch (const std::exception& e) {
        // The verdict stands; only its explanation could not be completed.
        _Reason = std::string("no explanation: ") + e.what();
    }
    // Outside the try block, so the key IDs are filled in even when the explanation failed.
    _SignerKeyID = explainer.SignerKeyID();
    _TrustedKeyIDs = explainer.TrustedKeyIDs();
}
