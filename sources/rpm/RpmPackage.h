#pragma once
// An RPM package, read once: the lead, the signature header and the main header, which is
// digested and signed as it stands. Knows where each part lies: the signature header, the main
// header after it on an 8-byte boundary, the payload after that. Two readings: a verification
// reads as rpm does (header magic, size limits, rpm's index rules; both headers' stores stay in
// the file: the signature header's is read an entry at a time, of the main header's only the
// entries the check uses are held, and the digests read it once more as they are fed); an
// inspection reads as far as it can, holds both headers whole and records what it could not take
// instead of refusing it. Either reading refuses a header past rpm's bounds ("... is too large").
// Malformed data raises DataFormatException, through the bounded reader; what was read before
// stays.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rpm/RpmHeaderIndex.h"
#include "rpm/RpmLayout.h"

class DigestBase;
class FileHelper;

class RpmPackage {
public:
    enum class Reading { Verification, Inspection };

    // The file stays the caller's and must outlive the package. Nothing is read before Read.
    RpmPackage(FileHelper& file, Reading reading);
    ~RpmPackage();
    RpmPackage(const RpmPackage&) = delete;
    RpmPackage& operator=(const RpmPackage&) = delete;

    // Reads the lead, the signature header and the main header, in this order.
    void Read();

    FileHelper& File() const { return _File; }
    bool HasLead() const { return _HasLead; }
    const RpmLead& Lead() const { return _Lead; }
    std::span<const std::uint8_t> LeadBytes() const { return _LeadBytes; }

    bool HasSignatureHeader() const { return _HasSignatureHeader; }
    const HeaderStructureHeader& SignatureIntro() const { return _SignatureIntro; }
    // Null when an inspection could not index the header; SignatureProblem then says why.
    const RpmHeaderIndex* SignatureIndex() const { return _SignatureIndex.get(); }
    const RpmHeaderIndex& SignatureHeader() const { return *_SignatureIndex; }
    // Inspection: the signature header's index and store as read, and the last problem met in it.
    std::span<const std::uint8_t> SignatureHeaderBytes() const { return _SignatureBytes; }
    const std::string& SignatureProblem() const { return _SignatureProblem; }
    // The file offsets [begin, end) of a signature-header entry's data.
    std::pair<std::uint64_t, std::uint64_t> SignatureEntryRange(const RpmHeaderEntry& entry) const;

    bool HasMainHeader() const { return _HasMainHeader; }
    const HeaderStructureHeader& MainIntro() const { return _MainIntro; }
    const RpmHeaderIndex& MainHeader() const { return *_MainIndex; }
    // Null when the main header was read but could not be indexed.
    const RpmHeaderIndex* MainIndex() const { return _MainIndex.get(); }
    std::uint64_t MainHeaderOffset() const { return _MainHeaderOffset; }
    // Intro, index and store of the main header.
    std::uint64_t MainHeaderLength() const { return _MainHeaderLength; }
    std::uint64_t PayloadOffset() const { return _MainHeaderOffset + _MainHeaderLength; }
    // Feeds the whole main header to every digest. Where only part of it is held, it is read from
    // the file once more, a block at a time, and must still hold the bytes the check took from it
    // (intro, index, the entries held); otherwise DataFormatException.
    void FeedMainHeader(std::span<DigestBase* const> digests) const;
    // Whether the main header says the package is of the v6 format (RPMFORMAT 6).
    bool IsFormat6() const;

    // Whether the file starts with a lead that the policy reads: the lead magic and a version that
    // the policy names. A folder is no package; a file shorter than a lead reads as if zero bytes
    // followed it, and so is not one either.
    static bool IsPackageFor(FileHelper& file, const struct VerifyPolicy& policy);
    // length bytes at offset, after checking that they are inside the file (and, on a 32-bit
    // build, that they fit its address space).
    static std::vector<std::uint8_t> ReadRange(FileHelper& file, std::uint64_t offset, std::uint64_t length,
                                               const char* what);
    // Where the main header starts after a signature header of signatureHeaderLength bytes (intro,
    // index and store): on the next 8-byte boundary.
    static std::uint64_t MainHeaderOffsetAfter(std::uint64_t signatureHeaderLength);

private:
    void ReadLead();
    void ReadSignatureHeader();
    void VerifySignatureHeader();
    void InspectSignatureHeader();
    HeaderStructureHeader ReadIntro(std::uint64_t offset, const char* what) const;
    void ReadMainHeader();

    FileHelper& _File;
    const Reading _Reading;
    bool _HasLead = false;
    std::vector<std::uint8_t> _LeadBytes;
    RpmLead _Lead{};
    bool _HasSignatureHeader = false;
    HeaderStructureHeader _SignatureIntro{};
    std::uint64_t _SignatureHeaderLength = 0;
    std::vector<std::uint8_t> _SignatureBytes;
    std::string _SignatureProblem;
    // Verification: the first duplicate of a verify-set row's tag in the signature header.
    std::string _DuplicateRowEntry;
    std::unique_ptr<RpmHeaderIndex> _SignatureIndex;
    bool _HasMainHeader = false;
    HeaderStructureHeader _MainIntro{};
    std::uint64_t _MainHeaderOffset = 0;
    std::uint64_t _MainHeaderLength = 0;
    // Verification: the intro and the index; inspection: the whole header.
    std::vector<std::uint8_t> _MainBytes;
    std::unique_ptr<RpmHeaderIndex> _MainIndex;
};
