#pragma once
// The signature object of an RPM package, built from its signature header: compares the stored
// header SHA-1 and MD5 with the computed digests, then verifies the header signature and every
// payload signature against the trusted key.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/ByteReader.h"
#include "rpm/ClassicVerificationRecord.h"
#include "rpm/RpmHeaderIndex.h"
#include "rpm/RpmLayout.h"
#include "crypto/Signature.h"

class RpmSignature : public Signature {
public:
    // The buffer holds the index entries followed by the data store; it stays the signer's and
    // must outlive this object. Entry data outside the store is refused here.
    RpmSignature(const void* signatureHeader, const HeaderStructureHeader& structure);
    // The index entries in memory, the store where it lies (in the package file, which must
    // outlive this object); only the entries used are read from it.
    RpmSignature(const void* index, const RpmHeaderStore& store, const HeaderStructureHeader& structure);
    ~RpmSignature() override;

    ProcessingResult Verify(std::string& message) const override;
    // entry, when given, gets what the check of the packets' signature found.
    void VerifyPgpSignature(std::span<const std::uint8_t> packets, DigestBase* digest, ProcessingResult& result,
                            std::string& message, ClassicSignatureEntry* entry = nullptr) const;
    // From now on Verify also writes into record where it stopped, what it compared and what each
    // signature entry came to; null (the default) records nothing. Not owned; must outlive the calls.
    void RecordInto(ClassicVerificationRecord* record) { _Record = record; }
    int Sign(soapWrap::Binary* target, const soapWrap::Binary* source, std::string& message) override;
    [[noreturn]] soapWrap::HashAlgorithm GetHashAlgorithm() override;
    // Feeds the trailer of a version 3 signature of type 0 made now to digests 0 and 1.
    void UpdateDigests() override;
    // Size of a new signature header that keeps every entry but the payload signatures, adds one
    // payload signature and, when missing, a header signature.
    std::size_t GetSignedSize() override;

    static void BoundaryAlign(HshDataType type, std::uint32_t& offset);
    static void CreateHeaderEntry(SignatureEntry* entry, std::uint32_t tag, std::uint32_t type, std::uint32_t offset,
                                  std::uint32_t count);
    static void CreateStorage(HshDataType type, void* destination, const void* source, std::uint32_t& size);

    // The number of bytes after the main header, told by the signer once it has digested them.
    // A package without any cannot verify: its payload digests would cover the main header alone,
    // the very bytes of the header digest.
    void SetPayloadLength(std::uint64_t length) { _PayloadLength = length; }

    std::size_t GetFillSize() const { return _FillSize; }
    std::uint32_t GetNewEntryCount() const { return _NewEntryCount; }

    // Refuses a header two of whose entries share data, each entry measured as this reading
    // measures it; every byte of the store is looked at once at most.
    static void RefuseOverlappingEntries(const void* index, const RpmHeaderStore& store, std::uint32_t indexCount);

private:
    // Where a signature entry's packet lies in the store; read when it is verified.
    struct Place {
        std::uint32_t _Offset;
        std::uint32_t _Length;
    };
    // Reads the index entries, the reader holding exactly the index.
    void ReadEntries(ByteReader index);
    // The header SHA-1 text at offset, up to its NUL.
    void ReadSha1HeaderHash(std::uint32_t offset);
    std::vector<std::uint8_t> ReadPlace(const Place& place, const char* what) const;
    // The verdict of the step, told to the record when there is one.
    ProcessingResult Stop(ClassicVerificationRecord::Step step, ProcessingResult result) const;
    // The record's entry for the signature at place, when there is a record.
    ClassicSignatureEntry* RecordEntry(std::uint32_t tag, const Place& place) const;
    // The payload signatures' verdict; one that verifies is enough.
    ProcessingResult VerifyPayloadSignatures(std::string& message) const;

    RpmHeaderStore _Store;
    HeaderStructureHeader _Structure;
    // An entry that is absent has none.
    std::optional<std::string> _Sha1HeaderHash;
    std::optional<Place> _HeaderSignature;
    std::vector<Place> _PayloadSignatures;
    std::optional<std::vector<std::uint8_t>> _Md5;  // its first 16 bytes
    std::uint64_t _PayloadLength = 0;
    std::uint8_t _Trailer[5] = {};
    std::size_t _SignedSize = 0;
    std::size_t _FillSize = 0;
    std::uint32_t _NewEntryCount = 0;
    ClassicVerificationRecord* _Record = nullptr;
};
