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
    // Key flags of the newest self-signature or binding that verifies, where it has them.
    std::optional<std::uint8_t> _KeyFlags;
    bool _Revoked = false;
    bool _IsCandidate = false;
    // Why the key is not a candidate; empty for a candidate.
    std::string _Reason;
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
    // the signature's hash algorithm (CreatePgpHashDigest), and is left as it was. Signed, or
    // InvalidSignature with a reason appended to message: the signature is not of a binary
    // document, no candidate matches the issuer, or the hash prefix or the signature does not
    // verify. An algorithm or hash the modern policy does not support, or a keyring without any
    // candidate, raises DataFormatException.
    ProcessingResult Verify(const PgpSignatureData& signature, const DigestBase& signedDataDigest,
                            std::string& message) const;
    // The reason appended (as PgpSignature::AppendReason does) when the issuer's key is there but
    // the signature does not verify with it; a signature by another key gets the store's own words
    // (PgpSignature::DifferentKeyReason).
    static constexpr std::string_view NotVerifiedReason = "The signature does not verify with the PGP certificate";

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

    std::vector<PgpKeyringEntry> _Entries;
    std::vector<std::vector<PendingSignature>> _Signatures;  // per entry
    std::vector<PendingRevocation> _Revocations;
};
