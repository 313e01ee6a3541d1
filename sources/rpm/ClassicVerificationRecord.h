#pragma once
// What the classic road's verification found, for a caller that asks for it (an explanation): the
// step where it stopped, the stored and computed digests it compared, and each signature entry it
// read with its check (PgpClassicCheck) or the text that refused its reading. RpmSigner and
// RpmSignature fill it as they decide; a verification that nobody records for fills nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/Signature.h"
#include "openpgp/PgpClassicCheck.h"

struct ClassicSignatureEntry {
    std::uint32_t _Tag = 0;  // SigTagRsa (the header signature) or SigTagPgp (header+payload)
    std::uint32_t _Offset = 0;
    std::uint32_t _Length = 0;
    // False when the entry's packets held no signature (the entry then counts as not signed).
    bool _HoldsSignature = false;
    PgpClassicCheck _Check;
    ProcessingResult _Result = NotSigned;
    // The text of what refused the entry's reading (the verification then ends with it).
    std::optional<std::string> _Refusal;
};

struct ClassicVerificationRecord {
    // The steps in the order RpmSignature::Verify takes them; the verdict comes from the last one
    // reached.
    enum class Step : std::uint8_t {
        NotReached,          // the structure was refused first (see _Raised), or nothing ran
        DigestEntryMissing,  // no header SHA-1 or no MD5 entry
        HeaderSha1,          // the stored header SHA-1 differs from the computed one
        PayloadMd5,          // the stored MD5 differs from the computed one
        EmptyPayload,        // nothing follows the main header
        NoHeaderSignature,   // no header signature entry
        HeaderSignature,     // the header signature did not verify
        PayloadSignatures,   // no header+payload signature verified
        Verified,
    };
    Step _Stopped = Step::NotReached;
    // Set once the digest entries were found (past DigestEntryMissing), both pairs: the header
    // SHA-1 as stored (a text) and as computed; the MD5 entry's first 16 bytes and the computed MD5.
    std::optional<std::string> _StoredSha1;
    std::optional<std::string> _ComputedSha1;
    std::optional<std::vector<std::uint8_t>> _StoredMd5;
    std::optional<std::vector<std::uint8_t>> _ComputedMd5;
    std::uint64_t _PayloadLength = 0;
    // The header signature first, then the header+payload signatures in the header's order, as far
    // as the verification read them.
    std::vector<ClassicSignatureEntry> _Signatures;
    // The verdict, when one was reached.
    std::optional<ProcessingResult> _Verdict;
    // The text of the exception that ended the verification without a verdict.
    std::optional<std::string> _Raised;
};
