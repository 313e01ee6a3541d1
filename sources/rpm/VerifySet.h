#pragma once
// What a package can carry to be verified, one row per tag: whether the entry is a digest or a
// signature, which bytes it covers, with which hash, and how it is stored. A package's verify set
// has one item per row whose tag it carries; a new digest or signature tag is a new row here, and
// a policy says whether it counts (VerifyPolicy).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "crypto/DigestBase.h"
#include "crypto/PgpHashAlgorithm.h"
#include "rpm/RpmLayout.h"

enum class VerifyKind { Digest, Signature };
// Header: the main header; HeaderAndPayload: the main header and the payload after it; Payload:
// the payload alone.
enum class VerifyRange { Header, HeaderAndPayload, Payload };
enum class VerifyEncoding { HexString, Binary, OpenPgpPacket };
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
};

// In the order the digests are compared, then the header signatures in the order they are
// verified, then the header+payload signatures.
inline constexpr VerifyRow VerifyRows[] = {
    {SigTagSha1, "SHA1 header hash", "SHA1 header hash", VerifyKind::Digest, VerifyRange::Header, VerifyHeader::Signature,
     PgpHashAlgorithm::Sha1, VerifyEncoding::HexString, 40, 40},
    {SigTagSha256, "SHA256 header hash", "SHA256 header hash", VerifyKind::Digest, VerifyRange::Header, VerifyHeader::Signature,
     PgpHashAlgorithm::Sha256, VerifyEncoding::HexString, 64, 64},
    {SigTagMd5, "MD5", "MD5 hash", VerifyKind::Digest, VerifyRange::HeaderAndPayload, VerifyHeader::Signature,
     PgpHashAlgorithm::Md5, VerifyEncoding::Binary, 16, 16},
    {MainTagPayloadDigest, "payload digest", "payload digest", VerifyKind::Digest, VerifyRange::Payload, VerifyHeader::Main,
     PgpHashAlgorithm::Sha256, VerifyEncoding::HexString, 0, 0},
    {SigTagRsa, "Header signature", "Header signature", VerifyKind::Signature, VerifyRange::Header, VerifyHeader::Signature, std::nullopt,
     VerifyEncoding::OpenPgpPacket, 0, RpmSignatureEntryMaxSize},
    {SigTagDsa, "Header signature", "Header signature", VerifyKind::Signature, VerifyRange::Header, VerifyHeader::Signature, std::nullopt,
     VerifyEncoding::OpenPgpPacket, 0, RpmSignatureEntryMaxSize},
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

private:
    using Key = std::tuple<VerifyRange, std::uint8_t, std::vector<std::uint8_t>>;
    std::map<Key, std::unique_ptr<DigestBase>> _Digests;
};
