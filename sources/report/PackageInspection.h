#pragma once
// What an RPM package holds, as the verification reads it: the lead, every signature-header
// entry, the signature packets, the stored digests and the main header's payload digest. Made for
// showing and explaining verdicts, so it reads as far as it can and records where it had to stop
// instead of refusing the whole file; every read goes through the bounded reader.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/DigestBase.h"
#include "openpgp/PgpKeyring.h"
#include "openpgp/PgpSignatureData.h"

class KeyInspection;

struct InspectedEntry {
    std::uint32_t _Tag = 0;
    std::uint32_t _Type = 0;
    std::uint32_t _Offset = 0;
    std::uint32_t _Count = 0;
    // The entry's data as a range of file offsets [begin, end); empty when it lies outside the
    // header's data store, which _Problem then says.
    std::uint64_t _Begin = 0;
    std::uint64_t _End = 0;
    std::string _Problem;
};

struct InspectedSignature {
    // The signature-header tag that carries it (267, 268, 1002, 1005 or 278).
    std::uint32_t _Tag = 0;
    // Tag 278: which of its elements this is, counted from 0.
    std::optional<std::size_t> _Element;
    // Null when the packet could not be read at all; _Problem then says why.
    std::shared_ptr<const PgpSignatureData> _Packet;
    std::string _Problem;
    // After CheckSignatures: what the signature comes to against the key file, or, when it could
    // not be judged (the key file unusable, the signed bytes unread), none, with _KeyReason saying
    // why. _KeyReason is empty for a verified signature and for an unreadable one (_Problem says).
    bool _KeyChecked = false;
    std::optional<PgpSignatureStatus> _KeyStatus;
    std::string _KeyReason;
};

struct InspectedDigest {
    std::uint32_t _Tag = 0;
    // As stored, in lower-case hex.
    std::string _Stored;
    // As computed from the package's content by ComputeDigests; empty before.
    std::string _Computed;
};

class PackageInspection {
public:
    // Reads the package at path. A path that is not a regular file (missing, a folder, a FIFO, a
    // device) is recorded in _FileProblem without being opened, so that nothing waits for a writer
    // (see OpenInspectedFile).
    explicit PackageInspection(const std::string& path);
    // What a reading made already shows (a verification's, which must outlive this): nothing is
    // read again but the signature-header entries of the verify set's rows, where the reading left
    // them in the file. Entries that the reading did not hold (a main header's name) stay empty.
    PackageInspection(const std::string& path, const class RpmPackage& read);
    ~PackageInspection();
    PackageInspection(const PackageInspection&) = delete;
    PackageInspection& operator=(const PackageInspection&) = delete;

    // Streams the main header and the payload once and fills in every _Computed value, the payload
    // digest's and the signed-data digests of the signatures. Does nothing when the main header
    // could not be read.
    void ComputeDigests();

    // The unfinished digest of the data that signature i signs (the main header, or the main header
    // and payload), in the signature's hash algorithm; null before ComputeDigests, or for an
    // algorithm without a digest.
    const DigestBase* SignedDataDigest(std::size_t i) const;

    // Judges every signature against the key file as the modern policy reads it (PgpKeyring::Check:
    // verified, ignored, bad or unreadable), after ComputeDigests, and fills in each one's _Key*
    // members.
    void CheckSignatures(const KeyInspection& key);

    // Names of signature-header tags, and of the main header's payload digest tags.
    static std::string TagName(std::uint32_t tag);
    static std::string MainHeaderTagName(std::uint32_t tag);
    static std::string TypeName(std::uint32_t type);

    std::string _Path;
    std::uint64_t _FileSize = 0;
    // Why the file could not be read at all, e.g. "missing" or "cannot be read: permission
    // denied"; empty when it could.
    std::string _FileProblem;
    // The first structural problem met, where reading stopped; empty when everything was read.
    std::string _Problem;

    // Lead.
    bool _HasLead = false;
    std::uint32_t _LeadMagic = 0;
    std::uint8_t _LeadMajor = 0;
    std::uint8_t _LeadMinor = 0;
    std::uint16_t _LeadType = 0;
    std::uint16_t _LeadArchitecture = 0;
    std::string _LeadName;
    std::uint16_t _LeadOs = 0;
    std::uint16_t _LeadSignatureType = 0;

    // Signature header.
    bool _HasSignatureHeader = false;
    std::uint32_t _SignatureIndexCount = 0;
    std::uint32_t _SignatureDataSize = 0;
    std::vector<InspectedEntry> _SignatureEntries;
    std::vector<InspectedSignature> _Signatures;
    std::vector<InspectedDigest> _Digests;

    // Main header.
    bool _HasMainHeader = false;
    std::uint64_t _MainHeaderOffset = 0;
    std::uint64_t _MainHeaderLength = 0;
    std::uint32_t _MainIndexCount = 0;
    std::uint32_t _MainDataSize = 0;
    std::uint64_t _PayloadOffset = 0;
    std::string _Name;
    std::string _Version;
    std::string _Release;
    // Payload digest (5092) and its algorithm (5093), where the main header has them.
    std::string _PayloadDigest;
    std::optional<std::uint32_t> _PayloadDigestAlgorithm;
    std::string _PayloadDigestComputed;
    // The package format (5114), where the main header has it: 6 for rpm 6's format.
    std::optional<std::uint32_t> _Format;
    // The payload digests of a fixed hash besides 5092 (5121 SHA-512, 5123 SHA3-256) that the main
    // header holds, in the verify set's order.
    std::vector<InspectedDigest> _PayloadDigests;

    // The stored digest of tag, or null.
    const InspectedDigest* FindDigest(std::uint32_t tag) const;
    // Whether the signature header has an entry of tag.
    bool HasEntry(std::uint32_t tag) const;

private:
    void ReadPackage();
    // Fills in what the package reader got, also when it stopped early.
    void TakeWhatWasRead();
    void ReadLead();
    void ReadSignatureHeader();
    void ReadRowEntry(const struct RpmHeaderEntry& stored);
    static InspectedSignature ReadSignaturePacket(std::uint32_t tag, std::span<const std::uint8_t> packet);
    void ReadSignatureArray(const struct RpmHeaderEntry& stored);
    void ReadMainHeader();
    static void CheckSignature(InspectedSignature& signature, const DigestBase* signedData, const PgpKeyring& keyring);

    std::unique_ptr<class FileHelper> _File;
    std::unique_ptr<class RpmPackage> _Package;
    // The reading that the fields come from: _Package, or one that the caller made.
    const class RpmPackage* _Read = nullptr;
    // After ComputeDigests: the digests, and per signature the one of the bytes it signs
    // (signatures over the same bytes with one hash share one).
    std::unique_ptr<class RangeDigests> _Computed;
    std::vector<DigestBase*> _SignedData;
    // Whether the file was read to its end for the digests.
    bool _DigestsComplete = false;
};
