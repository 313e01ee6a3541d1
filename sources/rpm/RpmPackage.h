#pragma once
// An RPM package as a verification reads it, read once: the lead, the signature header's index
// (its data store stays in the file, read an entry at a time) and the whole main header, which is
// digested and signed as it stands. Knows where each part lies: the signature header, the main
// header after it on an 8-byte boundary, the payload after that. Malformed data raises
// DataFormatException, through the bounded reader.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rpm/RpmHeaderIndex.h"
#include "rpm/RpmLayout.h"

class FileHelper;

class RpmPackage {
public:
    // The file stays the caller's and must outlive the package.
    explicit RpmPackage(FileHelper& file);
    ~RpmPackage();
    RpmPackage(const RpmPackage&) = delete;
    RpmPackage& operator=(const RpmPackage&) = delete;

    FileHelper& File() const { return _File; }
    const RpmLead& Lead() const { return _Lead; }
    const RpmHeaderIndex& SignatureHeader() const { return *_SignatureIndex; }
    const RpmHeaderIndex& MainHeader() const { return *_MainIndex; }
    // Intro, index and store of the main header.
    std::span<const std::uint8_t> MainHeaderBytes() const { return _MainBytes; }
    std::uint64_t MainHeaderOffset() const { return _MainHeaderOffset; }
    std::uint64_t PayloadOffset() const { return _MainHeaderOffset + _MainBytes.size(); }

    // The lead of a file at least RpmLeadSize long.
    static RpmLead ReadLead(FileHelper& file);
    // The lead of any file: one shorter than a lead reads as if zero bytes followed it.
    static RpmLead PeekLead(FileHelper& file);
    // length bytes at offset, after checking that they are inside the file.
    static std::vector<std::uint8_t> ReadRange(FileHelper& file, std::uint64_t offset, std::uint64_t length,
                                               const char* what);
    // Where the main header starts after a signature header of signatureHeaderLength bytes (intro,
    // index and store): on the next 8-byte boundary.
    static std::uint64_t MainHeaderOffsetAfter(std::uint64_t signatureHeaderLength);

private:
    void ReadSignatureHeader();
    void ReadMainHeader();

    FileHelper& _File;
    RpmLead _Lead{};
    std::uint64_t _SignatureHeaderLength = 0;
    std::unique_ptr<RpmHeaderIndex> _SignatureIndex;
    std::uint64_t _MainHeaderOffset = 0;
    std::vector<std::uint8_t> _MainBytes;
    std::unique_ptr<RpmHeaderIndex> _MainIndex;
};
