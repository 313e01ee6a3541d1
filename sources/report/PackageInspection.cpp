#include "report/PackageInspection.h"

#include <map>

#include <array>
#include <cstring>
#include <span>

#include "support/Base.h"
#include "support/ByteReader.h"
#include "crypto/Digest.h"
#include "crypto/DigestPipeline.h"
#include "support/Exceptions.h"
#include "support/FileHelper.h"
#include "report/KeyInspection.h"
#include "rpm/RpmHeaderIndex.h"
#include "rpm/RpmLayout.h"

namespace {

constexpr std::uint32_t TypeStringArray = 8;
constexpr std::size_t LeadNameLength = 66;
constexpr std::size_t Md5Length = 16;

std::string Hex(const std::uint8_t* bytes, std::size_t count) { return Base::DumpBufferToString(bytes, count, false); }

std::string Hex(DigestBase& digest) {
    std::unique_ptr<DigestBase> copy = digest.Copy();
    return Hex(copy->GetValue(), copy->GetLength());
}

bool IsSignatureTag(std::uint32_t tag) {
    return tag == SigTagDsa || tag == SigTagRsa || tag == SigTagPgp || tag == SigTagGpg;
}

bool SignsPayload(std::uint32_t tag) { return tag == SigTagPgp || tag == SigTagGpg; }

// Reads count bytes at offset of the file into a buffer, after checking that they are inside it.
std::vector<std::uint8_t> ReadRange(FileHelper& file, std::uint64_t fileSize, std::uint64_t offset, std::uint64_t count,
                                    const char* what) {
    if (offset > fileSize || count > fileSize - offset) {
        throw DataFormatException(std::string(what) + " runs past the end of the file");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    if (count > 0 && file.Read(bytes.data(), offset, count) != count) {
        throw DataFormatException(std::string(what) + " runs past the end of the file");
    }
    return bytes;
}

}  // namespace

PackageInspection::PackageInspection(const std::string& path) : _Path(path) {
    _File = OpenInspectedFile(path, "package file", _FileProblem);
    if (!_File) return;
    try {
        _FileSize = _File->GetSize();
    } catch (const std::exception& e) {
        _FileProblem = e.what();
        _File.reset();
        return;
    }
    try {
        ReadPackage();
    } catch (const EngineException& e) {
        _Problem = e.what();
    }
}

PackageInspection::~PackageInspection() = default;

void PackageInspection::ReadPackage() {
    std::vector<std::uint8_t> lead = ReadRange(*_File, _FileSize, 0, RpmLeadSize, "RPM lead");
    ByteReader leadReader(lead.data(), lead.size());
    const RpmLead fields = ReadRpmLead(leadReader);
    _LeadMagic = fields._Magic;
    _LeadMajor = fields._MajorVersion;
    _LeadMinor = fields._MinorVersion;
    _LeadSignatureType = fields._SignatureType;
    // The fields that the verification passes over: type, architecture, name and system.
    ByteReader rest(lead.data(), lead.size());
    rest.Skip(6, "RPM lead");
    _LeadType = rest.U16("RPM lead type");
    _LeadArchitecture = rest.U16("RPM lead architecture");
    ByteReader name = rest.Take(LeadNameLength, "RPM lead name");
    const void* nameEnd = std::memchr(name.Current(), '\0', name.Size());
    _LeadName.assign(reinterpret_cast<const char*>(name.Current()),
                     nameEnd == nullptr ? name.Size() : static_cast<const std::uint8_t*>(nameEnd) - name.Current());
    _LeadOs = rest.U16("RPM lead operating system");
    _HasLead = true;
    if (_LeadMagic != RpmLeadMagic) throw DataFormatException("not an RPM file: the lead's magic is wrong");
    if (_LeadSignatureType != RpmHeaderSignatureType) throw DataFormatException("Illegal signature type");

    std::vector<std::uint8_t> introBytes =
        ReadRange(*_File, _FileSize, RpmSignatureHeaderOffset, sizeof(HeaderStructureHeader), "RPM signature header");
    ByteReader introReader(introBytes.data(), introBytes.size());
    const HeaderStructureHeader intro = ReadHeaderIntro(introReader, "RPM signature header");
    _SignatureIndexCount = intro._IndexCount;
    _SignatureDataSize = intro._DataSize;
    const std::uint64_t headerBytes = RpmIndexEntrySize * std::uint64_t{intro._IndexCount} + intro._DataSize;
    std::vector<std::uint8_t> header =
        ReadRange(*_File, _FileSize, RpmFirstIndexEntryOffset, headerBytes, "RPM signature header");
    _HasSignatureHeader = true;
    if (intro._MagicAndVersion != RpmHeaderMagicAndVersion) {
        _Problem = "the signature header's magic is wrong";
    } else if (intro._IndexCount == 0 ||
               !IsSignatureRegionEntry(ByteReader(header.data(), RpmIndexEntrySize), intro._DataSize)) {
        _Problem = "the signature header's region entry (tag 62) is malformed";
    }
    ReadSignatureHeader(header);

    const std::uint64_t end = RpmFirstIndexEntryOffset + headerBytes;
    _MainHeaderOffset = (end + 7) & ~std::uint64_t{7};
    ReadMainHeader();
}

void PackageInspection::ReadSignatureHeader(std::vector<std::uint8_t>& header) {
    const std::size_t indexBytes = RpmIndexEntrySize * std::size_t{_SignatureIndexCount};
    const std::uint8_t* store = header.data() + indexBytes;
    const std::uint64_t storeStart = RpmFirstIndexEntryOffset + indexBytes;
    std::unique_ptr<RpmHeaderIndex> index;
    try {
        index = std::make_unique<RpmHeaderIndex>(header, _SignatureIndexCount, _SignatureDataSize, "RPM signature header");
    } catch (const EngineException& e) {
        // The entries are still listed as stored, without their data, which is not read.
        _Problem = e.what();
        ByteReader raw(header.data(), indexBytes);
        for (std::uint32_t i = 0; i < _SignatureIndexCount; ++i) {
            InspectedEntry entry;
            entry._Tag = raw.U32("signature header index entry");
            entry._Type = raw.U32("signature header index entry");
            entry._Offset = raw.U32("signature header index entry");
            entry._Count = raw.U32("signature header index entry");
            entry._Problem = "not read";
            _SignatureEntries.push_back(entry);
        }
        return;
    }
    for (const RpmHeaderEntry& stored : index->Entries()) {
        InspectedEntry entry;
        entry._Tag = stored._Tag;
        entry._Type = stored._Type;
        entry._Count = stored._Count;
        entry._Offset = static_cast<std::uint32_t>(stored._Data.data() - store);
        entry._Begin = storeStart + entry._Offset;
        entry._End = entry._Begin + stored._Data.size();
        _SignatureEntries.push_back(entry);
        if (IsSignatureTag(entry._Tag)) {
            InspectedSignature signature;
            signature._Tag = entry._Tag;
            try {
                signature._Packet = PgpSignatureData::ReadModern(stored._Data);
            } catch (const EngineException& e) {
                signature._Problem = e.what();
            }
            _Signatures.push_back(std::move(signature));
        } else if ((entry._Tag == SigTagSha1 || entry._Tag == SigTagSha256) && entry._Type == HshString) {
            _Digests.push_back(InspectedDigest{entry._Tag, RpmHeaderIndex::FirstString(stored, "header digest"), {}});
        } else if (entry._Tag == SigTagMd5 && entry._Type == HshBin && stored._Data.size() >= Md5Length) {
            _Digests.push_back(InspectedDigest{entry._Tag, Hex(stored._Data.data(), Md5Length), {}});
        }
    }
}

void PackageInspection::ReadMainHeader() {
    std::vector<std::uint8_t> introBytes =
        ReadRange(*_File, _FileSize, _MainHeaderOffset, sizeof(HeaderStructureHeader), "RPM main header");
    ByteReader introReader(introBytes.data(), introBytes.size());
    const HeaderStructureHeader intro = ReadHeaderIntro(introReader, "RPM main header");
    _MainIndexCount = intro._IndexCount;
    _MainDataSize = intro._DataSize;
    _MainHeaderLength = sizeof(HeaderStructureHeader) + RpmIndexEntrySize * std::uint64_t{intro._IndexCount} + intro._DataSize;
    _MainHeader = ReadRange(*_File, _FileSize, _MainHeaderOffset, _MainHeaderLength, "RPM main header");
    _PayloadOffset = _MainHeaderOffset + _MainHeaderLength;
    _HasMainHeader = true;

    const std::span<const std::uint8_t> indexAndStore = std::span<const std::uint8_t>(_MainHeader).subspan(sizeof(HeaderStructureHeader));
    const RpmHeaderIndex index(indexAndStore, _MainIndexCount,
                               _MainDataSize, "RPM main header");
    const auto text = [&](std::uint32_t tag) {
        const RpmHeaderEntry* entry = index.Find(tag);
        const bool isText = entry != nullptr && (entry->_Type == HshString || entry->_Type == TypeStringArray);
        return isText && entry->_Count > 0 ? RpmHeaderIndex::FirstString(*entry, "main header text") : std::string();
    };
    _Name = text(MainTagName);
    _Version = text(MainTagVersion);
    _Release = text(MainTagRelease);
    _PayloadDigest = text(MainTagPayloadDigest);
    const RpmHeaderEntry* algorithm = index.Find(MainTagPayloadDigestAlgorithm);
    if (algorithm != nullptr && algorithm->_Type == HshInt32 && algorithm->_Count >= 1) {
        _PayloadDigestAlgorithm = RpmHeaderIndex::FirstInt32(*algorithm, "payload digest algorithm");
    }
}

void PackageInspection::ComputeDigests() {
    if (!_HasMainHeader || !_SignedData.empty()) return;
    Digest headerSha1(soapWrap::Sha1);
    std::unique_ptr<DigestBase> headerSha256 = CreatePgpHashDigest(8);
    Digest md5(soapWrap::Md5);
    std::unique_ptr<DigestBase> payloadDigest;
    if (_PayloadDigestAlgorithm && *_PayloadDigestAlgorithm <= 0xFF) {
        payloadDigest = CreatePgpHashDigest(static_cast<std::uint8_t>(*_PayloadDigestAlgorithm));
    }

    headerSha1.Update(_MainHeader.data(), _MainHeader.size());
    headerSha256->Update(_MainHeader.data(), _MainHeader.size());
    md5.Update(_MainHeader.data(), _MainHeader.size());
    std::vector<DigestBase*> payloadDigests = {&md5};
    if (payloadDigest) payloadDigests.push_back(payloadDigest.get());
    // One digest per signed range and hash algorithm: a package of thousands of signature entries
    // is still hashed once per algorithm.
    std::map<std::pair<bool, std::uint8_t>, std::shared_ptr<DigestBase>> shared;
    for (const InspectedSignature& signature : _Signatures) {
        std::shared_ptr<DigestBase> digest;
        if (signature._Packet) {
            const bool signsPayload = SignsPayload(signature._Tag);
            std::shared_ptr<DigestBase>& slot = shared[{signsPayload, signature._Packet->_HashAlgorithmId}];
            if (!slot) {
                slot = CreatePgpHashDigest(signature._Packet->_HashAlgorithmId);
                if (slot) {
                    slot->Update(_MainHeader.data(), _MainHeader.size());
                    if (signsPayload) payloadDigests.push_back(slot.get());
                }
            }
            digest = slot;
        }
        _SignedData.push_back(std::move(digest));
    }
    FeedFileToDigests(*_File, _PayloadOffset, payloadDigests);

    for (InspectedDigest& digest : _Digests) {
        if (digest._Tag == SigTagSha1) digest._Computed = Hex(headerSha1);
        if (digest._Tag == SigTagSha256) digest._Computed = Hex(*headerSha256);
        if (digest._Tag == SigTagMd5) digest._Computed = Hex(md5);
    }
    if (payloadDigest) _PayloadDigestComputed = Hex(*payloadDigest);
}

const DigestBase* PackageInspection::SignedDataDigest(std::size_t i) const {
    return i < _SignedData.size() ? _SignedData[i].get() : nullptr;
}

const InspectedDigest* PackageInspection::FindDigest(std::uint32_t tag) const {
    for (const InspectedDigest& digest : _Digests) {
        if (digest._Tag == tag) return &digest;
    }
    return nullptr;
}

bool PackageInspection::HasEntry(std::uint32_t tag) const {
    for (const InspectedEntry& entry : _SignatureEntries) {
        if (entry._Tag == tag) return true;
    }
    return false;
}

std::string PackageInspection::TagName(std::uint32_t tag) {
    switch (tag) {
        case SigTagHeaderSignatures: return "HEADERSIGNATURES";
        case SigTagDsa: return "DSAHEADER";
        case SigTagRsa: return "RSAHEADER";
        case SigTagSha1: return "SHA1HEADER";
        case 270: return "LONGSIGSIZE";
        case 271: return "LONGARCHIVESIZE";
        case SigTagSha256: return "SHA256HEADER";
        case 1000: return "SIZE";
        case SigTagPgp: return "PGP";
        case SigTagMd5: return "MD5";
        case SigTagGpg: return "GPG";
        case 1007: return "PAYLOADSIZE";
        case 1008: return "RESERVEDSPACE";
        default: return "tag " + std::to_string(tag);
    }
}

std::string PackageInspection::TypeName(std::uint32_t type) {
    static const char* const names[] = {"NULL", "CHAR", "INT8", "INT16", "INT32", "INT64",
                                        "STRING", "BIN", "STRING_ARRAY", "I18NSTRING"};
    return type < std::size(names) ? names[type] : "type " + std::to_string(type);
}
