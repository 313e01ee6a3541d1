#pragma once
// A key file read as a keyring: every primary key and subkey in it, raw or ASCII-armored (one or
// several armored blocks, several keys), and which of them may verify signatures. A primary key is
// a candidate when a self-certification of one of its user IDs (or a direct-key signature)
// verifies; a subkey when a binding signature by its primary key verifies and, where the binding
// lets it sign, the back-signature it carries verifies too. A valid revocation, or key flags
// without the signing flag, rules a key out; a revocation counts wherever it stands in the file
// (after the user IDs, after a binding, in a later armored block). Signatures are then verified
// with the key their issuer names.
//
// Immutable once made: concurrent Verify calls on one keyring are safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/DigestBase.h"
#include "openpgp/PgpArmor.h"
#include "openpgp/PgpKey.h"
#include "openpgp/PgpPolicy.h"
#include "openpgp/PgpSignatureData.h"
#include "crypto/Signature.h"

struct PgpKeyringEntry {
    std::unique_ptr<PgpKey> _Key;
    // For a subkey, the index of its primary key's entry; for a primary key, its own index.
    std::size_t _PrimaryIndex = 0;
    bool _IsSubkey = false;
    // Primary keys: the user IDs in file order, and whether a self-certification of each verifies.
    std::vector<std::string> _UserIDs;
    std::vector<bool> _UserIDVerified;
    // Hash algorithms of the self-signatures or bindings that verify.
    std::vector<std::uint8_t> _BindingHashAlgorithms;
    // Key flags of the newest self-signature or binding that verifies, where it has them (for a
    // version 6 primary key, of its newest verifying direct-key signature where one verifies).
    std::optional<std::uint8_t> _KeyFlags;
    // When the key stops being valid, in seconds since the epoch: its creation time plus the key
    // expiration time of the newest verifying self-signature or binding (for a version 6 primary
    // key, of its newest verifying direct-key signature where one verifies). None: never.
    std::optional<std::uint64_t> _ExpiresAt;
    bool _Revoked = false;
    bool _IsCandidate = false;
    // Why the key is not a candidate; empty for a candidate.
    std::string _Reason;
};

// What one signature packet comes to against a keyring, for a rule that weighs several signatures
// of one package (see PgpKeyring::Check).
enum class PgpSignatureStatus {
    // A trusted key (a candidate) named as the issuer verifies the signature.
    Verified,
    // No trusted key can judge it: the issuer is not in the key file, or its key cannot verify (an
    // algorithm this build does not support, revoked, no valid self-signature, expired when the
    // signature was made).
    Ignored,
    // A trusted key is the issuer, and the signature does not verify with it (or is not of a
    // binary document, or uses a hash or algorithm that the key cannot be used with).
    Bad,
    // The packet is not one readable signature packet.
    Unreadable,
};

struct PgpSignatureCheck {
    PgpSignatureStatus _Status = PgpSignatureStatus::Unreadable;
    // Why it is not Verified, one sentence without a final full stop; empty when Verified.
    std::string _Reason;
    // The issuer as the signature names it: its fingerprint (with _IssuerFingerprintVersion) when
    // it carries one, else its key ID (8 octets); empty when it names none or is unreadable.
    std::vector<std::uint8_t> _Issuer;
    std::uint8_t _IssuerFingerprintVersion = 0;
    // The keyring entry that verified it, or that the issuer names (the first one); null when the
    // issuer is not in the file.
    const PgpKeyringEntry* _Entry = nullptr;
    // The signature as read (null when unreadable), for an inspection or a log line.
    std::shared_ptr<const PgpSignatureData> _Signature;
    // Bad because the rules refuse what a trusted issuer's signature uses (a cut-off), rather than
    // because it does not verify.
    bool _RefusedByRules = false;
};

class PgpKeyring {
public:
    // Reads the key file's bytes. Data that is neither OpenPGP packets nor armored key blocks, a
    // damaged armor, or a packet that runs past its data raises DataFormatException. A file that
    // holds no candidate is not refused here (it can still be inspected); Verify refuses it.
    explicit PgpKeyring(std::span<const std::uint8_t> keyFile);
    PgpKeyring(const PgpKeyring&) = delete;
    PgpKeyring& operator=(const PgpKeyring&) = delete;

    // Every key found, candidates or not, primary keys before their subkeys, in file order.
    const std::vector<PgpKeyringEntry>& Entries() const { return _Entries; }
    bool HasCandidates() const;

    // Verifies the signature over the signed data whose unfinished digest is given; it must be of
    // the signature's hash algorithm, started by the signature's StartDigest, and is left as it
    // was. Signed, or InvalidSignature with a reason appended to message: the signature is not of
    // a binary document, no candidate matches the issuer, the candidate had expired when the
    // signature was made, or the hash prefix or the signature does not verify. An algorithm or
    // hash the modern policy does not support, or a keyring without any candidate, raises
    // DataFormatException.
    ProcessingResult Verify(const PgpSignatureData& signature, const DigestBase& signedDataDigest,
                            std::string& message) const;
    // The reason appended (as PgpSignature::AppendReason does) when the issuer's key is there but
    // the signature does not verify with it; a signature by another key gets the store's own words
    // (PgpSignature::DifferentKeyReason).
    static constexpr std::string_view NotVerifiedReason = "The signature does not verify with the PGP certificate";
    // The reason when the only candidates the issuer names had expired when the signature was made.
    static constexpr std::string_view ExpiredKeyReason = "The signature was made after its PGP key had expired";

    // One signature of a rule that weighs several: what it comes to against this keyring (see
    // PgpSignatureStatus). signedDataDigest is the unfinished digest of the signed data, started by
    // the signature's own StartDigest (so a version 6 salt comes first), and is left as it was.
    // Expiry is judged at the signature's creation time. Raises nothing for the signature's
    // content; a digest of another hash algorithm raises ArgumentException, as in Verify.
    //
    // rules add what a package signature must be beyond verifying: alive at the rules' clock
    // (else Ignored, with the reason), of a key not under the cut-off size (else Ignored), and not
    // of a hash past its cut-off (else Bad, _RefusedByRules). A signature whose key ID names a
    // trusted key while its issuer fingerprint names another is Unreadable.
    PgpSignatureCheck Check(std::shared_ptr<const PgpSignatureData> signature, const DigestBase& signedDataDigest,
                            const PgpSignatureRules& rules = {}) const;
    // The same for the bytes of one signature packet (either header format) over signedData, the
    // signed bytes themselves. A packet that ReadModern refuses is Unreadable, with its reason.
    PgpSignatureCheck Check(std::span<const std::uint8_t> packet, std::span<const std::uint8_t> signedData) const;

private:
    void ReadPackets(std::span<const std::uint8_t> packets);
    void Evaluate();

    struct PendingSignature {
        std::unique_ptr<PgpSignatureData> _Signature;
        // The user ID it certifies (index into the primary's user IDs), if any.
        std::optional<std::size_t> _UserID;
    };
    // Key (0x20) and subkey (0x28) revocations, wherever they stand in the file, with the primary
    // key whose packets they follow, if any.
    struct PendingRevocation {
        std::unique_ptr<PgpSignatureData> _Signature;
        std::optional<std::size_t> _Primary;
    };
    // Whether a revocation by its primary key verifies over the entry's key.
    bool IsRevoked(std::size_t index) const;
    // Whether the key of the entry, or its primary key, had expired when the signature was made.
    bool HadExpired(const PgpKeyringEntry& entry, const PgpSignatureData& signature) const;

    std::vector<PgpKeyringEntry> _Entries;
    std::vector<std::vector<PendingSignature>> _Signatures;  // per entry
    std::vector<PendingRevocation> _Revocations;
};
