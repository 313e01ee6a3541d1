#pragma once
// What a package can carry to be verified, one row per tag: whether the entry is a digest or a
// signature, which bytes it covers, with which hash, and how it is stored. A package's verify set
// has one item per row whose tag it carries. A new digest or signature tag of a kind, range and
// encoding the set knows is a row here, its name in RpmLayout.h and the policy's counting of it
// (VerifyPolicy.h); what walks the rows follows it, but the inspection's tag names and the
// explanations' own mentions of tags do not ("Where a change goes" in docs/development.md).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "crypto/DigestBase.h"
#include "crypto/PgpHashAlgorithm.h"
#include "crypto/Signature.h"
#include "openpgp/PgpKeyring.h"
#include "openpgp/PgpSignatureData.h"
#include "rpm/RpmHeaderIndex.h"
#include "rpm/RpmLayout.h"

enum class VerifyKind { Digest, Signature };
// Header: the main header; HeaderAndPayload: the main header and the payload after it; Payload:
// the payload alone.
enum class VerifyRange { Header, HeaderAndPayload, Payload };
// OpenPgpPacket: a binary entry of one signature packet; OpenPgpBase64Array: a string array whose
// every element is the base64 text of one signature packet (SplitOpenPgpEntry reads it).
enum class VerifyEncoding { HexString, Binary, OpenPgpPacket, OpenPgpBase64Array };
// The signature header, or the (signed) main header.
enum class VerifyHeader { Signature, Main };

struct VerifyRow {
    std::uint32_t _Tag;
    // As the messages name the entry ("SHA1 header hash") and its value ("SHA1 header hash",
    // "MD5 hash").
    const char* _What;
    const char* _ValueName;
    VerifyKind _Kind;
    VerifyRange _Range;
    VerifyHeader _Header;
    // A digest's hash; for a signature the packet names its own, and for the payload digest the
    // main header's algorithm entry overrides it.
    std::optional<PgpHashAlgorithm> _Hash;
    VerifyEncoding _Encoding;
    // Bytes of a binary entry, hexadecimal digits of a text, bytes of a signature entry; a text of
    // _MaxSize 0 is taken as it stands.
    std::size_t _MinSize;
    std::size_t _MaxSize;
    // The main-header entry that names the digest's hash where it overrides _Hash; 0 for none.
    std::uint32_t _HashTag = 0;
};

// In the order the digests are compared, then the header signatures in the order they are
// verified, then the header+payload signatures.
inline constexpr VerifyRow VerifyRows[] = {
    {SigTagSha1, "SHA1 header hash", "SHA1 header hash", VerifyKind::Digest, VerifyRange::Header, VerifyHeader::Signature,
     PgpHashAlgorithm::Sha1, VerifyEncoding::HexString, 40, 40},
    {SigTagSha256, "SHA256 header hash", "SHA256 header hash", VerifyKind::Digest, VerifyRange::Header, VerifyHeader::Signature,
     PgpHashAlgorithm::Sha256, VerifyEncoding::HexString, 64, 64},
    {SigTagSha3_256, "SHA3-256 header hash", "SHA3-256 header hash", VerifyKind::Digest, VerifyRange::Header,
     VerifyHeader::Signature, PgpHashAlgorithm::Sha3_256, VerifyEncoding::HexString, 64, 64},
    {SigTagMd5, "MD5", "MD5 hash", VerifyKind::Digest, VerifyRange::HeaderAndPayload, VerifyHeader::Signature,
     PgpHashAlgorithm::Md5, VerifyEncoding::Binary, 16, 16},
    {MainTagPayloadDigest, "payload digest", "payload digest", VerifyKind::Digest, VerifyRange::Payload, VerifyHeader::Main,
     PgpHashAlgorithm::Sha256, VerifyEncoding::HexString, 0, 0, MainTagPayloadDigestAlgorithm},
    {MainTagPayloadSha512, "SHA512 payload digest", "SHA512 payload digest", VerifyKind::Digest, VerifyRange::Payload,
     VerifyHeader::Main, PgpHashAlgorithm::Sha512, VerifyEncoding::HexString, 128, 128},
    {MainTagPayloadSha3_256, "SHA3-256 payload digest", "SHA3-256 payload digest", VerifyKind::Digest,
     VerifyRange::Payload, VerifyHeader::Main, PgpHashAlgorithm::Sha3_256, VerifyEncoding::HexString, 64, 64},
    {SigTagRsa, "Header signature", "Header signature", VerifyKind::Signature, VerifyRange::Header, VerifyHeader::Signature, std::nullopt,
     VerifyEncoding::OpenPgpPacket, 0, RpmSignatureEntryMaxSize},
    {SigTagDsa, "Header signature", "Header signature", VerifyKind::Signature, VerifyRange::Header, VerifyHeader::Signature, std::nullopt,
     VerifyEncoding::OpenPgpPacket, 0, RpmSignatureEntryMaxSize},
    // Sizes of each element's decoded packet.
    {SigTagOpenPgp, "OpenPGP header signature", "Header signature", VerifyKind::Signature, VerifyRange::Header,
     VerifyHeader::Signature, std::nullopt, VerifyEncoding::OpenPgpBase64Array, 0, RpmSignatureEntryMaxSize},
    {SigTagPgp, "PGP signature", "PGP signature", VerifyKind::Signature, VerifyRange::HeaderAndPayload, VerifyHeader::Signature,
     std::nullopt, VerifyEncoding::OpenPgpPacket, 0, RpmSignatureEntryMaxSize},
    {SigTagGpg, "PGP signature", "PGP signature", VerifyKind::Signature, VerifyRange::HeaderAndPayload, VerifyHeader::Signature,
     std::nullopt, VerifyEncoding::OpenPgpPacket, 0, RpmSignatureEntryMaxSize},
};

// The row of a tag of the given header, or null.
inline const VerifyRow* FindVerifyRow(std::uint32_t tag, VerifyHeader header = VerifyHeader::Signature) {
    for (const VerifyRow& row : VerifyRows) {
        if (row._Tag == tag && row._Header == header) return &row;
    }
    return nullptr;
}

inline bool CoversHeader(VerifyRange range) { return range != VerifyRange::Payload; }
inline bool CoversPayload(VerifyRange range) { return range != VerifyRange::Header; }

class RpmPackage;

// One digest per range, hash and salt: every item over the same bytes with the same hash shares it,
// and the file is read once for all of them. A version 6 signature hashes its salt before the
// signed bytes, so each salted signature has a digest of its own.
class RangeDigests {
public:
    // The digest of range in hash, after salt; null for a hash of which no digest can be made.
    DigestBase* Of(VerifyRange range, std::uint8_t hash, std::span<const std::uint8_t> salt = {});
    // Feeds the main header to the digests over it, then reads the payload once for those that run
    // on over it. Answers the payload's length.
    std::uint64_t Feed(const RpmPackage& package);
    // How many digests there are, each one pass over its range.
    std::size_t Count() const { return _Digests.size(); }

private:
    using Key = std::tuple<VerifyRange, std::uint8_t, std::vector<std::uint8_t>>;
    std::map<Key, std::unique_ptr<DigestBase>> _Digests;
};

struct VerifyPolicy;

// Unchecked: not reached (the verdict came first). Good: the digest matches, or the signature
// verifies. Bad: the digest differs, or the signature does not verify. Failed: the entry or its
// packet cannot be read, or the policy refuses it (_Reason says why). Ignored: a signature that no
// trusted key can judge, where the policy weighs several signatures.
enum class ItemStatus { Unchecked, Good, Bad, Failed, Ignored };

// One row that the package carries (for a row of several signatures, one element of it), with its
// own result.
struct VerifyItem {
    const VerifyRow* _Row = nullptr;
    const RpmHeaderEntry* _Entry = nullptr;
    // Which element of the entry, for a row of several signatures; 0 otherwise.
    std::size_t _Element = 0;
    ItemStatus _Status = ItemStatus::Unchecked;
    ProcessingResult _Result = Signed;
    // Why the item failed (Failed) or was ignored (Ignored), and what the keyring said of a
    // signature (Bad).
    std::string _Reason;
    std::string _Detail;
    // Digests: the stored value; signatures: the packet's hash, once read.
    std::string _StoredText;
    std::vector<std::uint8_t> _StoredBytes;
    std::optional<std::uint8_t> _Hash;
    // A version 6 signature's salt, hashed before the signed bytes.
    std::vector<std::uint8_t> _Salt;
    // A signature's issuer as it names it: its fingerprint (of _IssuerFingerprintVersion) or its
    // key ID; empty when it names none or could not be read.
    std::vector<std::uint8_t> _Issuer;
    std::uint8_t _IssuerFingerprintVersion = 0;
    // What the keyring answered for a signature, once checked (its words are in _Reason).
    std::optional<PgpSignatureStatus> _Check;
    // An element of a signature array: its decoded packet.
    std::vector<std::uint8_t> _ElementPacket;
    // Header signatures keep their packet; those over the payload are read again when verified,
    // so that a package of many keeps one at a time.
    std::shared_ptr<const PgpSignatureData> _Packet;
    DigestBase* _Digest = nullptr;
};

// How a version 6 package's signature header breaks the format's rule: a tag past the policy's
// last one (_Other), a tag repeated, or a tag listed after a higher one (_Other, the tag before).
struct Format6Break {
    enum class Kind { PastLastTag, Repeated, Unsorted };
    Kind _Kind;
    std::uint32_t _Tag;
    std::uint32_t _Other;
};

// The verdict and the item that reached it, worded by Word.
struct Verdict {
    ProcessingResult _Result;
    const VerifyItem* _Item = nullptr;
};

// The items of one package under one policy, and the one loop that reaches its verdict. The
// package, the policy and the keyring function must outlive the set.
class VerifySet {
public:
    // now is the clock of the check, in seconds since the epoch: a signature's own expiration and
    // a creation in the future are judged against it.
    VerifySet(const RpmPackage& package, const VerifyPolicy& policy, const std::function<const PgpKeyring&()>& keyring,
              std::uint64_t now);

    Verdict Run();
    // The items, in the order of VerifyRows (header+payload signatures as the header lists them),
    // each with its result once Run has reached it.
    const std::vector<VerifyItem>& Items() const { return _Items; }
    // The verdict's message; the verify set's one place of wording.
    static std::string Word(const Verdict& verdict);
    // The structure that Run refuses before reading any digest: the first break of the version 6
    // format's rule, and the header digest that the policy needs and the package lacks (under a
    // policy that needs every one, the first missing; else, when none is there, the first it names).
    std::optional<Format6Break> FindFormat6Break() const;
    std::optional<std::uint32_t> MissingHeaderDigest() const;
    // Whether the policy needs the payload digest of a version 6 package that carries none (refused
    // once the digests match).
    bool LacksFormat6PayloadDigest() const;
    // How many digests Run made (for tests: a signature that no trusted key can judge costs none).
    std::size_t DigestsMade() const { return _Digests.Count(); }

private:
    void MakeItems();
    void AddElements(const VerifyRow& row, const RpmHeaderEntry& entry);
    void CheckBinaryShapes() const;
    void ReadStoredDigests();
    void ReadStoredText(VerifyItem& item) const;
    void ReadMainHeaderText(VerifyItem& item) const;
    void ReadPayloadDigestAlgorithm(VerifyItem& item) const;
    void ReadSignature(VerifyItem& item) const;
    const PgpKeyring* KeyringThatCanJudge();
    const PgpKeyring& WeighingKeyring() const;
    std::uint64_t FeedDigests();
    std::optional<Verdict> CompareDigests();
    std::optional<Verdict> VerifySignatures(VerifyRange range);
    std::optional<Verdict> WeighHeaderSignatures();
    void CheckSignature(VerifyItem& item, std::shared_ptr<const PgpSignatureData> packet);
    void VerifySignature(VerifyItem& item);
    bool HasPayloadDigest() const;
    bool PayloadDigestCovers() const;

    const RpmPackage& _Package;
    const VerifyPolicy& _Policy;
    const std::function<const PgpKeyring&()>& _Keyring;
    std::vector<VerifyItem> _Items;
    RangeDigests _Digests;
    // The keyring that chose which header signatures are digested, or what reading it raised: the
    // weighing uses the same.
    const PgpKeyring* _WeighingKeyring = nullptr;
    std::exception_ptr _KeyringFailure;
    PgpSignatureRules _Rules;
};
