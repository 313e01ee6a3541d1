#pragma once
// On-disk layout of an RPM package as the signer reads it: lead, header structure headers,
// index entries and the signature-header tags that carry digests and signatures.

#include <cstddef>
#include <cstdint>

// Lead and section offsets.
inline constexpr std::uint64_t RpmLeadSize = 96;
inline constexpr std::uint64_t RpmSignatureTypeOffset = 78;
inline constexpr std::uint64_t RpmSignatureHeaderOffset = 96;
inline constexpr std::uint64_t RpmFirstIndexEntryOffset = 112;
inline constexpr std::uint64_t RpmIndexEntrySize = 16;

// The integer reads of FileHelper return the file's bytes in host (little-endian) order, so the
// constants compared with them are written in that order.
inline constexpr std::uint32_t RpmLeadMagicHostOrder = 0xDBEEABED;     // ED AB EE DB
inline constexpr std::uint16_t RpmLeadVersionHostOrder = 0x0003;       // 03 00
inline constexpr std::uint16_t RpmHeaderSignatureTypeHostOrder = 0x0500;  // 00 05
inline constexpr std::uint32_t RpmFirstTagHostOrder = 0x3E000000;     // 00 00 00 3E

// Opens the signature header and the main header. Index count and data size are converted to
// host order after reading; the first two words stay as read.
struct HeaderStructureHeader {
    std::uint32_t _MagicAndVersion;
    std::uint32_t _Reserved;
    std::uint32_t _IndexCount;
    std::uint32_t _DataSize;
};
static_assert(sizeof(HeaderStructureHeader) == 16);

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
    SigTagRsa = 268,
    SigTagSha1 = 269,
    SigTagPgp = 1002,
    SigTagMd5 = 1004,
};

// One payload signature entry's data inside the signature-header buffer; owns nothing.
struct CharBuffer {
    std::size_t _Length;
    const std::uint8_t* _Data;
};
