#pragma once
// On-disk layout of an RPM package as the signer reads it: lead, header structure headers,
// index entries and the signature-header tags that carry digests and signatures.

#include <cstddef>
#include <cstdint>

#include "support/ByteReader.h"

// Lead and section offsets.
inline constexpr std::uint64_t RpmLeadSize = 96;
inline constexpr std::uint64_t RpmSignatureTypeOffset = 78;
inline constexpr std::uint64_t RpmSignatureHeaderOffset = 96;
inline constexpr std::uint64_t RpmFirstIndexEntryOffset = 112;
inline constexpr std::uint64_t RpmIndexEntrySize = 16;
// The region trailer that the first entry (tag 62) of a header points at: one index entry's bytes.
inline constexpr std::uint32_t RpmRegionTrailerSize = 16;

// The most that a header may hold, as rpm itself bounds it: no tool writes a larger one, and past
// them a package could make the check read, hold or verify without end.
inline constexpr std::uint32_t RpmHeaderMaxIndexCount = 0xFFFF;
inline constexpr std::uint32_t RpmHeaderMaxDataSize = 0x0FFFFFFF;
// The signature header is signed by nothing, so rpm bounds it much tighter: every package that
// tools write has fewer than 16 entries, and every entry can cost a signature check.
inline constexpr std::uint32_t RpmSignatureHeaderMaxIndexCount = 32;
inline constexpr std::uint32_t RpmSignatureHeaderMaxDataSize = 64 * 1024 * 1024;
// More than any one signature packet can take: both subpacket areas are bounded by 16-bit lengths
// and each integer by a 16-bit bit count. A larger signature entry is refused before it is read.
inline constexpr std::uint32_t RpmSignatureEntryMaxSize = 256 * 1024;
// The signatures that one signature array (278) may hold: each costs a check, and rpm 6 writes one
// or two.
inline constexpr std::uint32_t RpmOpenPgpMaxSignatures = RpmSignatureHeaderMaxIndexCount;

// Lead fields, as the big-endian values that the reader returns.
inline constexpr std::uint32_t RpmLeadMagic = 0xEDABEEDB;
inline constexpr std::uint8_t RpmLeadMajorVersion = 3;
inline constexpr std::uint8_t RpmLeadMinorVersion = 0;
inline constexpr std::uint16_t RpmHeaderSignatureType = 5;

// What the engine uses of the lead: its identification and the kind of signature that follows.
struct RpmLead {
    std::uint32_t _Magic;
    std::uint8_t _MajorVersion;
    std::uint8_t _MinorVersion;
    std::uint16_t _SignatureType;
};

// Reads the lead's fields from its RpmLeadSize bytes.
inline RpmLead ReadRpmLead(ByteReader& lead) {
    RpmLead fields{};
    fields._Magic = lead.U32("RPM lead magic");
    fields._MajorVersion = lead.U8("RPM lead version");
    fields._MinorVersion = lead.U8("RPM lead version");
    lead.Skip(RpmSignatureTypeOffset - 6, "RPM lead");
    fields._SignatureType = lead.U16("RPM lead signature type");
    // The reserved bytes after the signature type carry nothing.
    return fields;
}

// Opens the signature header and the main header: magic and version, reserved word, index
// count and data size, each read big-endian.
struct HeaderStructureHeader {
    std::uint32_t _MagicAndVersion;
    std::uint32_t _Reserved;
    std::uint32_t _IndexCount;
    std::uint32_t _DataSize;
};
static_assert(sizeof(HeaderStructureHeader) == 16);

// The bytes of a header as its intro claims them: intro, index and data store. 64-bit: a header
// may claim more than 4 GiB, which a 32-bit size_t cannot hold.
inline std::uint64_t ClaimedHeaderLength(const HeaderStructureHeader& intro) {
    return sizeof(HeaderStructureHeader) + RpmIndexEntrySize * std::uint64_t{intro._IndexCount} + intro._DataSize;
}

// Whether a header stays within rpm's bounds for any header; past them it is refused before any
// of it is read, held or digested ("... is too large").
inline bool IsWithinHeaderBounds(const HeaderStructureHeader& intro) {
    return intro._IndexCount <= RpmHeaderMaxIndexCount && intro._DataSize <= RpmHeaderMaxDataSize;
}

// Every header intro is read here, so both headers are read alike.
inline HeaderStructureHeader ReadHeaderIntro(ByteReader& reader, const char* what) {
    HeaderStructureHeader intro{};
    intro._MagicAndVersion = reader.U32(what);
    intro._Reserved = reader.U32(what);
    intro._IndexCount = reader.U32(what);
    intro._DataSize = reader.U32(what);
    return intro;
}

// One index entry, all four fields big-endian in the file.
struct SignatureEntry {
    std::uint32_t _Tag;
    std::uint32_t _Type;
    std::uint32_t _Offset;
    std::uint32_t _Count;
};
static_assert(sizeof(SignatureEntry) == 16);

enum HshDataType : std::uint32_t {
    HshInt16 = 3,
    HshInt32 = 4,
    HshInt64 = 5,
    HshString = 6,
    HshBin = 7,
};

enum RpmSignatureTag : std::uint32_t {
    SigTagHeaderSignatures = 62,
    SigTagDsa = 267,  // where rpmsign stores EdDSA and DSA header signatures
    SigTagRsa = 268,
    SigTagSha1 = 269,
    SigTagSha256 = 273,
    SigTagOpenPgp = 278,  // any number of signatures over the main header, each a base64 text
    SigTagSha3_256 = 279,
    SigTagReserved = 999,
    SigTagPgp = 1002,
    SigTagMd5 = 1004,
    SigTagGpg = 1005,  // EdDSA and DSA header+payload signatures
};

// Whether the first index entry of a signature header, its 16 bytes in entry, is the region entry
// without which rpm reads no package: tag 62, pointing at the region trailer, 16 bytes of binary
// data inside the data store of dataSize bytes.
inline bool IsSignatureRegionEntry(ByteReader entry, std::uint32_t dataSize) {
    const std::uint32_t tag = entry.U32("RPM signature header region entry");
    const std::uint32_t type = entry.U32("RPM signature header region entry");
    const std::uint32_t offset = entry.U32("RPM signature header region entry");
    const std::uint32_t count = entry.U32("RPM signature header region entry");
    return tag == SigTagHeaderSignatures && type == HshBin && count == RpmRegionTrailerSize &&
           std::uint64_t{offset} + RpmRegionTrailerSize <= dataSize;
}

// Magic and version that open every header structure header: 8E AD E8 01.
inline constexpr std::uint32_t RpmHeaderMagicAndVersion = 0x8EADE801;

// Main-header tags that the modern verification and the inspection read.
enum RpmMainHeaderTag : std::uint32_t {
    MainTagHeaderImmutable = 63,
    MainTagName = 1000,
    MainTagVersion = 1001,
    MainTagRelease = 1002,
    MainTagPayloadDigest = 5092,
    MainTagPayloadDigestAlgorithm = 5093,
    MainTagPayloadDigestAlt = 5097,
    MainTagRpmFormat = 5114,
    MainTagPayloadSha512 = 5121,
    MainTagPayloadSha512Alt = 5122,
    MainTagPayloadSha3_256 = 5123,
    MainTagPayloadSha3_256Alt = 5124,
};

// The value of MainTagRpmFormat in a package of the v6 format.
inline constexpr std::uint32_t RpmFormatV6 = 6;

