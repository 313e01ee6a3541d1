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
// A key file is the installer's, but it can be large: a key is judged (its self-signatures
// verified) only when a signature names it or when every entry is asked for, and a key repeated
// packet for packet is read once.
//
// Immutable once made but for that judging, which happens once per key: concurrent calls on one
// keyring are safe.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/DigestBase.h"
#include "openpgp/PgpArmor.h"
#include "openpgp/PgpKey.h"
#include "openpgp/PgpPacketReader.h"
#include "openpgp/PgpPolicy.h"
#include "openpgp/PgpSignatureData.h"
#include "crypto/Signature.h"

// Why a key of the file is not a candidate (see PgpKeyringEntry::_Reason for the words).
enum class PgpKeyReason : std::uint8_t {
    None,
    // The key packet cannot be read (the words are the reading's own).
    Unreadable,
    PrimaryUnreadable,
    // The primary key uses what this build cannot verify (for a subkey: cannot verify its binding).
    PrimaryUnsupported,
    // The key itself uses what this build cannot verify.
    Unsupported,
    Revoked,
    PrimaryRevoked,
    NoSelfSignature,
    NotForSigning,
    NoBackSignature,
    BackSignatureDoesNotVerify,
};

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
    // Why the key is not a candidate, and its words; None and empty for a candidate.
    PgpKeyReason _Why = PgpKeyReason::None;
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

// Why one signature is not Verified (see PgpSignatureCheck::_Reason for the words).
enum class PgpSignatureReason : std::uint8_t {
    None,
    // The packet cannot be read (the words are the reading's own).
    Unreadable,
    // The key ID names a trusted key while the issuer fingerprint names another.
    TwoIssuers,
    // Bad: what the trusted issuer's signature uses is not supported (the words are the reading's).
    Unsupported,
    // Bad: a hash past the rules' cut-off.
    HashCutOff,
    NotBinaryDocument,
    // Bad: the trusted key cannot be used with the signature's hash or algorithm (the key's words).
    KeyRefusal,
    NotVerified,
    // Ignored: not alive at the rules' clock.
    MadeBeforeIssuer,
    MadeInFuture,
    SignatureExpired,
    // Ignored: no trusted key can judge it.
    IssuerUndersized,
    IssuerExpired,
    IssuerCannotVerify,
    NoIssuer,
    IssuerNotInFile,
};

struct PgpSignatureCheck {
    PgpSignatureStatus _Status = PgpSignatureStatus::Unreadable;
    // Why it is not Verified, and its words: one sentence without a final full stop; None and
    // empty when Verified.
    PgpSignatureReason _Why = PgpSignatureReason::Unreadable;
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
    // Collapsed: a primary key whose packets, up to the next primary key, repeat those of an
    // earlier one byte for byte is left out, as it can answer nothing the first did not (what a
    // verification reads). Kept: every key is an entry (what an inspection shows).
    enum class Repeats { Collapsed, Kept };

    // Reads the key file's bytes. Data that is neither OpenPGP packets nor armored key blocks, a
    // damaged armor, or a packet that runs past its data raises DataFormatException. A file that
    // holds no candidate is not refused here (it can still be inspected); Verify refuses it.
    explicit PgpKeyring(std::span<const std::uint8_t> keyFile, Repeats repeats = Repeats::Collapsed);
    // The same from bytes that the keyring may take over: armor is decoded over them.
    explicit PgpKeyring(std::vector<std::uint8_t>&& keyFile, Repeats repeats = Repeats::Collapsed);
    PgpKeyring(const PgpKeyring&) = delete;
    PgpKeyring& operator=(const PgpKeyring&) = delete;

    // Every key found, candidates or not, primary keys before their subkeys, in file order; each
    // judged.
    const std::vector<PgpKeyringEntry>& Entries() const;
    bool HasCandidates() const;
    // Whether Check, under the rules, meets a trusted issuer of the signature (a candidate, not
    // expired, alive and of the size the rules take): only then does the digest of the signed
    // data matter to it.
    bool MayJudge(const std::shared_ptr<const PgpSignatureData>& signature, const PgpSignatureRules& rules = {}) const;
    // How many keys have been judged so far (for tests: the judging is lazy).
    std::size_t JudgedKeys() const { return _JudgedKeys.load(); }

    // Verifies the signature over the signed data whose unfinished digest is given; it must be of
    // the signature's hash algorithm, started by the signature's StartDigest, and is left as it
    // was. Signed, or InvalidSignature with a reason appended to message: the signature is not of
    // a binary document, no candidate matches the issuer, the candidate had expired when the
    // signature was made, or the hash prefix or the signature does not verify. An algorithm or
    // hash the modern policy does not support, or a keyring without any candidate, raises
    // DataFormatException.
    // weighed, when given, gets the check that the answer maps, with the keyring's own reason (a
    // signature that is not of a binary document is Bad with NotBinaryDocument).
    ProcessingResult Verify(const PgpSignatureData& signature, const DigestBase& signedDataDigest,
                            std::string& message, PgpSignatureCheck* weighed = nullptr) const;
    // The reason appended when the issuer's key is there but the signature does not verify with it
    // (also Check's words for it).
    static constexpr std::string_view NotVerifiedReason = "The signature does not verify with the PGP certificate";
    // Check's words for a signature that is not of a binary document (Verify appends the same).
    static constexpr std::string_view NotBinaryDocumentReason =
        std::string_view(PgpSignatureData::NotBinaryDocumentReason).substr(1);
    // The reason when the only candidates the issuer names had expired when the signature was made.
    static constexpr std::string_view ExpiredKeyReason = "The signature was made after its PGP key had expired";
    // The reason when no candidate is the issuer, in the words the certificate store uses too.
    static constexpr std::string_view DifferentKeyReason = "The file is signed with a different PGP certificate";
    // Appends a reason after one space, so that it reads on from what the message already held.
    static void AppendReason(std::string& message, std::string_view reason);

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
    void ReadPackets(std::span<const std::uint8_t> packets, Repeats repeats);
    // Judges the entry (and first its primary key) once; later calls wait for it and return.
    void Judge(std::size_t index) const;
    void Evaluate(std::size_t index) const;
    // The newest self-signature (or binding) of the entry that verifies, and the newest direct-key
    // one, recording the user IDs certified and the hashes of those that verify.
    struct NewestSignatures {
        const PgpSignatureData* _Any = nullptr;
        const PgpSignatureData* _DirectKey = nullptr;
    };
    NewestSignatures VerifySelfSignatures(std::size_t index) const;
    // Why the entry, its self-signatures verified, is not a candidate; None when it is.
    PgpKeyReason Refusal(const PgpKeyringEntry& entry, const PgpSignatureData* newest) const;
    // Where the packet being read belongs.
    struct ReadingPlace {
        std::optional<std::size_t> _Entry;
        std::optional<std::size_t> _UserID;
        bool _AfterUserAttribute = false;
        std::optional<std::size_t> _Primary;
    };
    void AddKey(const PgpRawPacket& packet, ReadingPlace& place);
    void AddSignature(const PgpRawPacket& packet, const ReadingPlace& place);
    // Whether a signature whose key ID names a trusted key and whose fingerprint another is
    // Unreadable (Check), or is judged by its fingerprint alone (Verify).
    enum class TwoIssuers { Refused, ByFingerprint };
    // The one judging behind Check, Verify and MayJudge (MayJudge without a digest: trustedIssuer
    // is set, and the answer cut short, where the signature meets a trusted issuer and its digest
    // would be needed).
    PgpSignatureCheck Weigh(const std::shared_ptr<const PgpSignatureData>& signature, const DigestBase* signedDataDigest,
                            const PgpSignatureRules& rules, bool* trustedIssuer, TwoIssuers twoIssuers) const;
    // Whether the trusted key ID of a signature is shared by a candidate its fingerprint does not name.
    bool NamesTwoIssuers(const PgpSignatureData& signature) const;
    // Whether the key of entry verifies the signature (check Verified), else check Bad with why.
    static bool VerifyWith(const PgpKeyringEntry& entry, const PgpSignatureData& signature, const DigestBase& digest,
                           const PgpSignatureRules& rules, PgpSignatureCheck& check);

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

    // Filled in as each entry is judged (under its once flag).
    mutable std::vector<PgpKeyringEntry> _Entries;
    std::unique_ptr<std::once_flag[]> _Judged;
    mutable std::once_flag _CandidatesFound;
    mutable bool _HasCandidates = false;
    mutable std::atomic<std::size_t> _JudgedKeys = 0;
    std::vector<std::vector<PendingSignature>> _Signatures;  // per entry
    std::vector<PendingRevocation> _Revocations;
};
