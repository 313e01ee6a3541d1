#pragma once
// Verifies an RPM package: parses its signature header, digests the main header and the payload
// in one pass, and returns the signature header's verdict.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rpm/RpmSignature.h"
#include "rpm/Signer.h"

class RpmSigner : public Signer {
public:
    explicit RpmSigner(unsigned int argument) : Signer(argument) {}
    ~RpmSigner() override;

    // The first flag is carried, not interpreted. With writeThrough the output file receives the
    // lead, room for a new signature header, then the main header and payload.
    ProcessingResult Process(bool first, bool writeThrough, std::string& message) override;
    [[noreturn]] void BuildContentInfo() override;
    // From now on Process also writes into record what the verification found (see
    // ClassicVerificationRecord); null (the default) records nothing. Not owned; must outlive the calls.
    void RecordInto(ClassicVerificationRecord* record) { _Record = record; }

    // Reads the signature header's index into the signer's buffer; the returned object reads the
    // store from the input file, so it must not outlive the signer.
    std::unique_ptr<RpmSignature> ParseSignature(std::uint64_t& mainHeaderOffset, bool writeThrough);
    // Stores the header SHA-1 under slot 0 and the payload SHA-1 and MD5 under slots 1 and 2.
    RpmSignature& PassDigestsToSignature(RpmSignature& signature, std::uint64_t mainHeaderOffset,
                                         bool writeThrough) const;

private:
    // Fails with what ran short unless [offset, offset + length) lies inside the input file.
    void RequireInsideFile(std::uint64_t offset, std::uint64_t length, const char* what) const;
    // The intro of the header at offset, which must lie inside the input file.
    HeaderStructureHeader ReadHeaderIntroAt(std::uint64_t offset, const char* what) const;
    // Fails unless the signature header read into _SignatureHeader opens with a sound region entry.
    void RequireRegionEntry(const HeaderStructureHeader& structure) const;

    std::unique_ptr<std::uint8_t[]> _SignatureHeader;
    std::uint32_t _IndexCount = 0;
    ClassicVerificationRecord* _Record = nullptr;
};
