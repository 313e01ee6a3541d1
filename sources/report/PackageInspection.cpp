/*
 * Takes an RPM package apart into plain fields that a report can show, with its stored and
 * computed digests and a judgement of its signatures. A path is opened and read here, or a reading
 * made elsewhere is borrowed; both ways lead through TakeWhatWasRead, which copies the lead, the
 * signature header and the main header as far as the reading got. ComputeDigests then streams the
 * file, and CheckSignatures, which needs those digests, holds the signatures against a key file.
 * The steps share _Read and the parallel lists _Signatures and _SignedData. An EngineException met
 * while constructing is kept as text beside the fields.
 */
#include "report/PackageInspection.h"

#include <cstring>
#include <map>
#include <span>
#include <tuple>

#include "crypto/Digest.h"
#include "crypto/PgpHashAlgorithm.h"
#include "support/Base.h"
#include "support/ByteReader.h"
#include "support/Exceptions.h"
#include "support/FileHelper.h"
#include "report/KeyInspection.h"
#include "rpm/RpmHeaderIndex.h"
#include "rpm/RpmEntryType.h"
#include "rpm/RpmLayout.h"
#include "rpm/RpmOpenPgpEntry.h"
#include "rpm/RpmPackage.h"
#include "rpm/VerifySet.h"

namespace {

// The name field of the lead takes bytes 10 to 75, so the operating system number that follows it
// starts at byte 76.
constexpr std::size_t LeadNameLength = 66;

std::string Hex(const std::uint8_t* bytes, std::size_t count) { return Base::DumpBufferToString(bytes, count, false); }

std::string Hex(DigestBase& digest) {
    // The value is taken from a copy, since the same digest object may also be handed out, still
    // unfinished, by SignedDataDigest.
    std::unique_ptr<DigestBase> copy = digest.Copy();
    return Hex(copy->GetValue(), copy->GetLength());
}


}  // namespace

PackageInspection::PackageInspection(const std::string& path) : _Path(path) {
    _File = OpenInspectedFile(path, "package file", _FileProblem);
    if (!_File) return;
    try {
        _FileSize = _File->GetSize();
    } catch (const std::exception& e) {
        // A file whose size cannot be had counts as unreadable: the handle is dropped and no
        // package reading is tried.
        _FileProblem = e.what();
        _File.reset();
        return;
    }
    try {
        ReadPackage();
    } catch (const EngineException& e) {
        // What was taken before the failure stays in the fields; _Problem tells where it ended.
        // Exceptions of other kinds leave the constructor.
        _Problem = e.what();
    }
}

// _File and _Package stay null here, and _Read points at the caller's object, which ComputeDigests
// uses again later.
PackageInspection::PackageInspection(const std::string& path, const RpmPackage& read) : _Path(path), _Read(&read) {
    try {
        _FileSize = read.File().GetSize();
        TakeWhatWasRead();
    } catch (const EngineException& e) {
        _Problem = e.what();
    }
}

// Defined here because the header only declares FileHelper, RpmPackage and RangeDigests, and a
// unique_ptr needs the complete type to delete its object.
PackageInspection::~PackageInspection() = default;

void PackageInspection::ReadPackage() {
    _Package = std::make_unique<RpmPackage>(*_File, RpmPackage::Reading::Inspection);
    // Set before Read, so that TakeWhatWasRead has its source even when Read throws halfway.
    _Read = _Package.get();
    try {
        _Package->Read();
    } catch (const EngineException&) {
        // Saves the parts read before the error; the rethrown exception then becomes _Problem in
        // the constructor.
        TakeWhatWasRead();
        throw;
    }
    TakeWhatWasRead();
    // Reached only when Read did not throw, so it cannot overwrite the text of a reading error.
    _Problem = _Package->SignatureProblem();
}

void PackageInspection::TakeWhatWasRead() {
    // The _Has flags keep a repeated call from adding the same entries to the lists twice. The two
    // header flags are set before their parsing, so a header that fails halfway still shows its
    // counts and the entries listed so far.
    if (_Read->HasLead() && !_HasLead) ReadLead();
    if (_Read->HasSignatureHeader() && !_HasSignatureHeader) {
        _HasSignatureHeader = true;
        _SignatureIndexCount = _Read->SignatureIntro()._IndexCount;
        _SignatureDataSize = _Read->SignatureIntro()._DataSize;
        _MainHeaderOffset = _Read->MainHeaderOffset();
        ReadSignatureHeader();
    }
    if (_Read->HasMainHeader() && !_HasMainHeader) {
        _HasMainHeader = true;
        _MainIndexCount = _Read->MainIntro()._IndexCount;
        _MainDataSize = _Read->MainIntro()._DataSize;
        _MainHeaderLength = _Read->MainHeaderLength();
        _PayloadOffset = _Read->PayloadOffset();
        // The sizes and offsets above come from the header's intro and are known even without an
        // index; the name, version and payload digest fields then stay empty.
        if (_Read->MainIndex() != nullptr) ReadMainHeader();
    }
}

// The fields that the verification passes over too: type, architecture, name and system.
void PackageInspection::ReadLead() {
    const RpmLead& fields = _Read->Lead();
    _LeadMagic = fields._Magic;
    _LeadMajor = fields._MajorVersion;
    _LeadMinor = fields._MinorVersion;
    _LeadSignatureType = fields._SignatureType;
    const std::span<const std::uint8_t> lead = _Read->LeadBytes();
    ByteReader rest(lead.data(), lead.size());
    // Steps over the magic (4 bytes) and the two version bytes, which were taken from the parsed
    // lead above. The type is then at byte 6 and the architecture at byte 8.
    rest.Skip(6, "RPM lead");
    _LeadType = rest.U16("RPM lead type");
    _LeadArchitecture = rest.U16("RPM lead architecture");
    ByteReader name = rest.Take(LeadNameLength, "RPM lead name");
    // The search is bounded by the field, because a name that fills all 66 bytes has no terminator
    // and is then taken whole. "foo" followed by a zero byte gives a length of 3.
    const void* nameEnd = std::memchr(name.Current(), '\0', name.Size());
    _LeadName.assign(reinterpret_cast<const char*>(name.Current()),
                     nameEnd == nullptr ? name.Size() : static_cast<const std::uint8_t*>(nameEnd) - name.Current());
    _LeadOs = rest.U16("RPM lead operating system");
    _HasLead = true;
}

void PackageInspection::ReadSignatureHeader() {
    const RpmHeaderIndex* index = _Read->SignatureIndex();
    if (index == nullptr) {
        // The entries are still listed as stored, without their data, which is not read.
        const std::span<const std::uint8_t> header = _Read->SignatureHeaderBytes();
        // The reader covers the index entries alone, four 32-bit numbers each, so 3 entries make
        // 48 bytes. Multiplying as std::size_t keeps a large count from wrapping at 32 bits where
        // std::size_t is wider.
        ByteReader raw(header.data(), RpmIndexEntrySize * std::size_t{_SignatureIndexCount});
        for (std::uint32_t i = 0; i < _SignatureIndexCount; ++i) {
            InspectedEntry entry;
            entry._Tag = raw.U32("signature header index entry");
            entry._Type = raw.U32("signature header index entry");
            entry._Offset = raw.U32("signature header index entry");
            entry._Count = raw.U32("signature header index entry");
            entry._Problem = "not read";
            _SignatureEntries.push_back(entry);
        }
        // Without an index no entry is interpreted, so _Signatures and _Digests stay empty
        // although the entries are listed.
        return;
    }
    for (const RpmHeaderEntry& stored : index->Entries()) {
        InspectedEntry entry;
        entry._Tag = stored._Tag;
        entry._Type = stored._Type;
        entry._Count = stored._Count;
        entry._Offset = stored._Offset;
        std::tie(entry._Begin, entry._End) = _Read->SignatureEntryRange(stored);
        _SignatureEntries.push_back(entry);
        // Entries without a verify-set row are listed and go no further.
        if (FindVerifyRow(stored._Tag) == nullptr) continue;
        // A verification's reading leaves the store in the file: a row's entry is read from it.
        RpmHeaderEntry held = stored;
        // Declared outside the condition so that the buffer lives until ReadRowEntry returns, as
        // held may view it.
        std::vector<std::uint8_t> bytes;
        // Fewer bytes held than the entry's length is the sign that its data was not kept; an
        // entry of length 0 causes no read.
        if (held._Data.size() < held._Length) {
            bytes = index->Data(stored, "RPM signature header entry");
            held._Data = bytes;
        }
        ReadRowEntry(held);
    }
}

// What a verify-set row of the signature header holds: a signature packet or a stored digest.
void PackageInspection::ReadRowEntry(const RpmHeaderEntry& stored) {
    const VerifyRow* row = FindVerifyRow(stored._Tag);
    if (row == nullptr) return;
    const RpmEntryType type = static_cast<RpmEntryType>(stored._Type);
    // Tested before the kind, so that an array is split into its elements instead of being read as
    // a single packet.
    if (row->_Encoding == VerifyEncoding::OpenPgpBase64Array) {
        ReadSignatureArray(stored);
    } else if (row->_Kind == VerifyKind::Signature) {
        _Signatures.push_back(ReadSignaturePacket(stored._Tag, stored._Data));
    } else if (row->_Encoding == VerifyEncoding::HexString && type == RpmEntryType::String) {
        _Digests.push_back(InspectedDigest{stored._Tag, RpmHeaderIndex::FirstString(stored, "header digest"), {}});
    } else if (row->_Encoding == VerifyEncoding::Binary && type == RpmEntryType::Bin &&
               stored._Data.size() >= row->_MinSize) {
        // Only the first _MinSize bytes are shown: with a _MinSize of 16, an entry of 20 bytes
        // gives 32 hex digits.
        _Digests.push_back(InspectedDigest{stored._Tag, Hex(stored._Data.data(), row->_MinSize), {}});
    }
}

InspectedSignature PackageInspection::ReadSignaturePacket(std::uint32_t tag, std::span<const std::uint8_t> packet) {
    InspectedSignature signature;
    signature._Tag = tag;
    try {
        // When this throws, _Packet stays null, which is what ComputeDigests and CheckSignatures
        // test for an unreadable signature.
        signature._Packet = PgpSignatureData::ReadModern(packet);
    } catch (const EngineException& e) {
        signature._Problem = e.what();
    }
    return signature;
}

// Every element of a signature array is a signature of its own, readable or not; an entry that is
// no array of texts is one unreadable signature.
void PackageInspection::ReadSignatureArray(const RpmHeaderEntry& stored) {
    // Stands for the entire entry when it cannot be split; its _Element stays unset, since no
    // single element can be named.
    InspectedSignature whole;
    whole._Tag = stored._Tag;
    if (static_cast<RpmEntryType>(stored._Type) != RpmEntryType::StringArray) {
        whole._Problem = "the entry is of type " + TypeName(stored._Type) + ", not STRING_ARRAY";
        _Signatures.push_back(std::move(whole));
        return;
    }
    std::vector<RpmOpenPgpElement> elements;
    try {
        elements = SplitOpenPgpEntry(stored._Data, stored._Count);
    } catch (const EngineException& e) {
        whole._Problem = e.what();
        _Signatures.push_back(std::move(whole));
        return;
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        InspectedSignature signature;
        if (elements[i]._IsBase64) {
            signature = ReadSignaturePacket(stored._Tag, elements[i]._Packet);
        } else {
            signature._Tag = stored._Tag;
            signature._Problem = "the element is not base64 text";
        }
        // Set after the branches, because the assignment from ReadSignaturePacket replaces the
        // entire structure.
        signature._Element = i;
        _Signatures.push_back(std::move(signature));
    }
}

void PackageInspection::ReadMainHeader() {
    // TakeWhatWasRead calls this only once it has found that the main header has an index.
    const RpmHeaderIndex& index = _Read->MainHeader();
    // Gives the first text of a tag, or an empty string when the entry is absent, of another type
    // or has no elements. An absent entry is mapped to Null, so isText is false and the null
    // pointer is not followed.
    const auto text = [&](std::uint32_t tag) {
        const RpmHeaderEntry* entry = index.Find(tag);
        const RpmEntryType type = entry == nullptr ? RpmEntryType::Null : static_cast<RpmEntryType>(entry->_Type);
        const bool isText = type == RpmEntryType::String || type == RpmEntryType::StringArray;
        return isText && entry->_Count > 0 ? RpmHeaderIndex::FirstString(*entry, "main header text") : std::string();
    };
    _Name = text(MainTagName);
    _Version = text(MainTagVersion);
    _Release = text(MainTagRelease);
    _PayloadDigest = text(MainTagPayloadDigest);
    const RpmHeaderEntry* algorithm = index.Find(MainTagPayloadDigestAlgorithm);
    // Type and count are checked before the number is read; otherwise the optional stays unset,
    // which differs from a stored 0.
    if (algorithm != nullptr && static_cast<RpmEntryType>(algorithm->_Type) == RpmEntryType::Int32 &&
        algorithm->_Count >= 1) {
        _PayloadDigestAlgorithm = RpmHeaderIndex::FirstInt32(*algorithm, "payload digest algorithm");
    }
    const RpmHeaderEntry* format = index.Find(MainTagRpmFormat);
    if (format != nullptr && static_cast<RpmEntryType>(format->_Type) == RpmEntryType::Int32 && format->_Count >= 1) {
        _Format = RpmHeaderIndex::FirstInt32(*format, "package format");
    }
    // The payload digests of fixed hash that the verify set knows besides 5092.
    for (const VerifyRow& row : VerifyRows) {
        if (row._Header != VerifyHeader::Main || row._Tag == MainTagPayloadDigest) continue;
        const std::string stored = text(row._Tag);
        if (!stored.empty()) _PayloadDigests.push_back(InspectedDigest{row._Tag, stored, {}});
    }
}

// The digests of the verify set, one per range and hash, from one read of the file.
void PackageInspection::ComputeDigests() {
    // _Computed is created before anything is fed, so a second call returns here even if the first
    // one threw. _DigestsComplete is then still false.
    if (!_HasMainHeader || _Computed) return;
    _Computed = std::make_unique<RangeDigests>();
    // Pairs each stored digest with the one being computed. The pointers into _Digests and
    // _PayloadDigests hold because neither list changes size in this method.
    std::vector<std::pair<InspectedDigest*, DigestBase*>> stored;
    for (InspectedDigest& digest : _Digests) {
        // The row exists, since ReadRowEntry records digests only for tags that have one; the row
        // must also name its hash.
        const VerifyRow& row = *FindVerifyRow(digest._Tag);
        stored.emplace_back(&digest, _Computed->Of(row._Range, static_cast<std::uint8_t>(*row._Hash)));
    }
    for (InspectedDigest& digest : _PayloadDigests) {
        const VerifyRow& row = *FindVerifyRow(digest._Tag, VerifyHeader::Main);
        stored.emplace_back(&digest, _Computed->Of(row._Range, static_cast<std::uint8_t>(*row._Hash)));
    }
    DigestBase* payloadDigest = nullptr;
    // The algorithm is passed on as one byte, so larger values are left out: 264 would otherwise
    // be cut to 8 and pass for another algorithm.
    if (_PayloadDigestAlgorithm && *_PayloadDigestAlgorithm <= 0xFF) {
        payloadDigest = _Computed->Of(VerifyRange::Payload, static_cast<std::uint8_t>(*_PayloadDigestAlgorithm));
    }
    for (const InspectedSignature& signature : _Signatures) {
        // Unreadable signatures get a null entry too, so that index i means the same signature in
        // _SignedData and _Signatures.
        _SignedData.push_back(signature._Packet ? _Computed->Of(FindVerifyRow(signature._Tag)->_Range,
                                                                signature._Packet->_HashAlgorithmId,
                                                                signature._Packet->_Salt)
                                                : nullptr);
    }
    // One pass feeds the digests requested above; one requested after it would have missed the
    // bytes.
    _Computed->Feed(*_Read);
    // Not reached when Feed throws, so CheckSignatures does not judge by a digest of half the
    // data.
    _DigestsComplete = true;
    for (const auto& [digest, computed] : stored) {
        // A hash for which no digest could be made leaves _Computed empty.
        if (computed != nullptr) digest->_Computed = Hex(*computed);
    }
    if (payloadDigest != nullptr) _PayloadDigestComputed = Hex(*payloadDigest);
}

const DigestBase* PackageInspection::SignedDataDigest(std::size_t i) const {
    // _SignedData is empty until ComputeDigests fills it, so the bounds check also answers calls
    // made too early.
    return i < _SignedData.size() ? _SignedData[i] : nullptr;
}

namespace {

// Why no signature can be judged against the key file, or empty when its keyring was read.
std::string KeyFileUnusable(const KeyInspection& key) {
    // Goes from the file to its content to the keyring, so that the most basic cause is told. An
    // empty result means that _Keyring is set, which CheckSignatures relies on when it
    // dereferences it.
    if (!key._FileProblem.empty()) return FileProblemClause("the key file", key._FileProblem);
    const std::string mistake = key.ContentMistake();
    if (!mistake.empty()) return "the key file is " + mistake;
    if (!key._Keyring) return "the key file cannot be read: " + key._KeyringProblem;
    return {};
}

}  // namespace

void PackageInspection::CheckSignatures(const KeyInspection& key) {
    const std::string unusable = KeyFileUnusable(key);
    for (std::size_t i = 0; i < _Signatures.size(); ++i) {
        InspectedSignature& signature = _Signatures[i];
        signature._KeyChecked = true;
        // An unreadable packet is reported as such even when the key file is unusable too. In the
        // next two branches _KeyStatus stays unset and only a reason is given.
        if (!signature._Packet) {
            signature._KeyStatus = PgpSignatureStatus::Unreadable;
        } else if (!unusable.empty()) {
            signature._KeyReason = unusable;
        } else if (!_DigestsComplete) {
            // Also the outcome when ComputeDigests was not called first or returned early for want
            // of a main header.
            signature._KeyReason = "the bytes it signs could not be read";
        } else {
            CheckSignature(signature, SignedDataDigest(i), *key._Keyring);
        }
    }
}

void PackageInspection::CheckSignature(InspectedSignature& signature, const DigestBase* signedData,
                                       const PgpKeyring& keyring) {
    // A hash without a digest: who the issuer is still decides, as PgpKeyring::Check does for bytes.
    std::unique_ptr<DigestBase> standIn;
    if (signedData == nullptr) {
        // standIn is fed no data and owns the digest until the method ends, because signedData
        // points to it during the check.
        standIn = CreatePgpHashDigest(static_cast<std::uint8_t>(PgpHashAlgorithm::Sha256));
        signedData = standIn.get();
    }
    try {
        const PgpSignatureCheck check = keyring.Check(signature._Packet, *signedData);
        signature._KeyStatus = check._Status;
        signature._KeyReason = check._Reason;
    } catch (const EngineException& e) {
        // The status stays unset: a check that threw is not counted as a bad signature.
        signature._KeyReason = e.what();
    }
}

// Looks through the signature header's digests, not _PayloadDigests; where a tag occurs twice, the
// first one stored is returned.
const InspectedDigest* PackageInspection::FindDigest(std::uint32_t tag) const {
    for (const InspectedDigest& digest : _Digests) {
        if (digest._Tag == tag) return &digest;
    }
    return nullptr;
}

// Finds entries whose data was not read or could not be used as well, since both branches of
// ReadSignatureHeader list what is stored.
bool PackageInspection::HasEntry(std::uint32_t tag) const {
    for (const InspectedEntry& entry : _SignatureEntries) {
        if (entry._Tag == tag) return true;
    }
    return false;
}

// Kept apart from MainHeaderTagName because the two headers number their tags separately: 1000 is
// the size in the signature header but the package name in the main header.
std::string PackageInspection::TagName(std::uint32_t tag) {
    switch (tag) {
        case SigTagHeaderSignatures: return "HEADERSIGNATURES";
        case SigTagDsa: return "DSAHEADER";
        case SigTagRsa: return "RSAHEADER";
        case SigTagSha1: return "SHA1HEADER";
        case 270: return "LONGSIGSIZE";
        case 271: return "LONGARCHIVESIZE";
        case SigTagSha256: return "SHA256HEADER";
        case SigTagOpenPgp: return "OPENPGP";
        case SigTagSha3_256: return "SHA3_256HEADER";
        case SigTagReserved: return "RESERVED";
        case 1000: return "SIZE";
        case SigTagPgp: return "PGP";
        case SigTagMd5: return "MD5";
        case SigTagGpg: return "GPG";
        case 1007: return "PAYLOADSIZE";
        case 1008: return "RESERVEDSPACE";
        default: return "tag " + std::to_string(tag);
    }
}

std::string PackageInspection::MainHeaderTagName(std::uint32_t tag) {
    switch (tag) {
        case MainTagPayloadSha512: return "PAYLOADSHA512";
        case MainTagPayloadSha3_256: return "PAYLOADSHA3_256";
        default: return "tag " + std::to_string(tag);
    }
}

std::string PackageInspection::TypeName(std::uint32_t type) {
    // The position in the array is the type number, so the order must not change: 6 gives STRING,
    // 9 gives I18NSTRING, and 10 falls through to "type 10".
    static const char* const names[] = {"NULL", "CHAR", "INT8", "INT16", "INT32", "INT64",
                                        "STRING", "BIN", "STRING_ARRAY", "I18NSTRING"};
    return type < std::size(names) ? names[type] : "type " + std::to_string(type);
}
