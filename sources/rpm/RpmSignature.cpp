#include "rpm/RpmSignature.h"

#include <endian.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "support/BigEndian.h"
#include "support/ByteReader.h"
#include "support/Exceptions.h"
#include "openpgp/PgpMessage.h"
#include "openpgp/PgpSignature.h"

namespace {

constexpr std::size_t Md5Length = 16;

}  // namespace

namespace {

// A digest text longer than this cannot match, and its first bytes tell it apart.
constexpr std::size_t DigestTextMaxRead = 256;

}  // namespace

RpmSignature::RpmSignature(const void* signatureHeader, const HeaderStructureHeader& structure)
    : _Store(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(signatureHeader) +
                                               RpmIndexEntrySize * std::size_t{structure._IndexCount},
                                           structure._DataSize)),
      _Structure(structure) {
    ReadEntries(ByteReader(signatureHeader, RpmIndexEntrySize * std::size_t{structure._IndexCount}));
}

RpmSignature::RpmSignature(const void* index, const RpmHeaderStore& store, const HeaderStructureHeader& structure)
    : _Store(store), _Structure(structure) {
    ReadEntries(ByteReader(index, RpmIndexEntrySize * std::size_t{structure._IndexCount}));
}

namespace {

void RequireInside(std::size_t storeSize, std::uint32_t offset, std::uint32_t count, const char* what) {
    if (offset > storeSize || count > storeSize - offset) {
        throw DataFormatException(std::string(what) + " lies outside the data");
    }
}

void RequirePacketSize(std::uint32_t tag, std::uint32_t count) {
    if (count > RpmSignatureEntryMaxSize) {
        throw DataFormatException("RPM signature header entry " + std::to_string(tag) +
                                  " is too large for a signature packet");
    }
}

}  // namespace

void RpmSignature::ReadEntries(ByteReader index) {
    const std::size_t storeSize = _Store.Size();
    // Of the header signature, the header SHA-1 and the MD5 only the last entry counts, so only
    // the last is checked; every payload signature entry counts and is checked.
    struct EntryPlace {
        bool present = false;
        std::uint32_t offset = 0;
        std::uint32_t count = 0;
    };
    EntryPlace headerSignature;
    EntryPlace sha1;
    EntryPlace md5;
    for (std::uint32_t i = 0; i < _Structure._IndexCount; ++i) {
        const std::uint32_t tag = index.U32("signature header index entry");
        index.Skip(4, "signature header index entry");
        const std::uint32_t offset = index.U32("signature header index entry");
        const std::uint32_t count = index.U32("signature header index entry");
        switch (tag) {
            case SigTagRsa: headerSignature = {true, offset, count}; break;
            case SigTagSha1: sha1 = {true, offset, count}; break;
            case SigTagPgp:
                RequireInside(storeSize, offset, count, "RPM payload signature entry");
                RequirePacketSize(tag, count);
                _PayloadSignatures.push_back({offset, count});
                break;
            case SigTagMd5: md5 = {true, offset, count}; break;
            default: break;
        }
    }

    if (headerSignature.present) {
        RequireInside(storeSize, headerSignature.offset, headerSignature.count, "RPM header signature entry");
        RequirePacketSize(SigTagRsa, headerSignature.count);
        _HeaderSignature = Place{headerSignature.offset, headerSignature.count};
    }
    if (sha1.present) ReadSha1HeaderHash(sha1.offset);
    if (md5.present) {
        // Only the first 16 bytes are compared; the rest of a longer entry is left unread.
        if (md5.count < Md5Length) {
            throw DataFormatException("RPM MD5 entry is shorter than 16 bytes");
        }
        RequireInside(storeSize, md5.offset, md5.count, "RPM MD5 entry");
        _Md5 = _Store.Read(md5.offset, Md5Length, "RPM MD5 entry");
    }
}

void RpmSignature::ReadSha1HeaderHash(std::uint32_t offset) {
    // The text runs from its offset to a NUL byte that must lie inside the store.
    if (offset > _Store.Size()) {
        throw DataFormatException("RPM SHA1 header hash entry lies outside the data");
    }
    const std::optional<std::size_t> length = _Store.StringsLength(offset, 1);
    if (!length) {
        throw DataFormatException("RPM SHA1 header hash entry runs past the end of the data");
    }
    const std::vector<std::uint8_t> text =
        _Store.Read(offset, std::min(*length - 1, DigestTextMaxRead), "RPM SHA1 header hash entry");
    _Sha1HeaderHash = std::string(text.begin(), text.end());
}

void RpmSignature::RefuseOverlappingEntries(const void* indexBytes, const RpmHeaderStore& store,
                                            std::uint32_t indexCount) {
    struct Extent {
        std::uint32_t tag, type, offset, count, position;
    };
    ByteReader index(indexBytes, RpmIndexEntrySize * std::size_t{indexCount});
    std::vector<Extent> extents;
    for (std::uint32_t i = 0; i < indexCount; ++i) {
        Extent extent{};
        extent.tag = index.U32("signature header index entry");
        extent.type = index.U32("signature header index entry");
        extent.offset = index.U32("signature header index entry");
        extent.count = index.U32("signature header index entry");
        extent.position = i;
        extents.push_back(extent);
    }
    // std::sort, not stable_sort: it takes no buffer from the heap.
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.position < b.position;
    });

    // Each entry as this reading takes it: the signature and MD5 entries as count bytes, the SHA-1
    // as a string, the others by their type. What runs past the store counts up to its end; an
    // entry of an unknown type, or that starts past the store, has no data to share.
    const std::size_t size = store.Size();
    std::size_t end = 0;
    for (const Extent& extent : extents) {
        if (extent.offset >= size) continue;
        std::size_t length = 0;
        const bool strings = extent.tag == SigTagSha1 || RpmHeaderIndex::IsStringType(extent.type);
        if (extent.tag == SigTagRsa || extent.tag == SigTagPgp || extent.tag == SigTagMd5) {
            length = extent.count;
        } else if (strings) {
            length = extent.tag == SigTagSha1 || extent.count != 0 ? 1 : 0;  // at least its NUL
        } else {
            length = RpmHeaderIndex::ValueSize(extent.type) * std::size_t{extent.count};
        }
        if (length == 0) continue;
        if (extent.offset < end) {
            throw DataFormatException("RPM signature header entry " + std::to_string(extent.tag) +
                                      " overlaps the data of another entry");
        }
        if (strings) {
            // Scanned only once nothing before it reaches its offset.
            const std::optional<std::size_t> measured =
                store.StringsLength(extent.offset, extent.tag == SigTagSha1 ? 1 : extent.count);
            length = measured ? *measured : size - extent.offset;
        }
        end = std::max(end, static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{extent.offset} + length, size)));
    }
}

std::vector<std::uint8_t> RpmSignature::ReadPlace(const Place& place, const char* what) const {
    return _Store.Read(place._Offset, place._Length, what);
}

RpmSignature::~RpmSignature() = default;

ProcessingResult RpmSignature::Verify(std::string& message) const {
    using Step = ClassicVerificationRecord::Step;
    if (!_Sha1HeaderHash || !_Md5) {
        return Stop(Step::DigestEntryMissing, InvalidStructure);
    }

    // Digest 0 stays open for the header signature, so its value is taken from a copy.
    std::unique_ptr<DigestBase> headerSha1 = GetDigest(HeaderSha1Digest)->Copy();
    const std::string computedSha1 = DumpBufferToString(headerSha1->GetValue(), headerSha1->GetLength(), false);
    headerSha1.reset();
    DigestBase* md5 = GetDigest(PayloadMd5Digest);
    // Both digests were computed in the one read: the record keeps both pairs, also past the first
    // that differs.
    if (_Record != nullptr) {
        _Record->_StoredSha1 = *_Sha1HeaderHash;
        _Record->_ComputedSha1 = computedSha1;
        _Record->_StoredMd5 = *_Md5;
        _Record->_ComputedMd5.emplace(md5->GetValue(), md5->GetValue() + md5->GetLength());
    }
    if (computedSha1 != *_Sha1HeaderHash) {
        message = "Invalid value of SHA1 header hash";
        return Stop(Step::HeaderSha1, InvalidHash);
    }

    if (std::memcmp(md5->GetValue(), _Md5->data(), md5->GetLength()) != 0) {
        message = "Invalid value of MD5 hash";
        return Stop(Step::PayloadMd5, InvalidHash);
    }

    // Checked once the digests match, so that a package cut short is reported by its digests first.
    if (_Record != nullptr) {
        _Record->_PayloadLength = _PayloadLength;
    }
    if (_PayloadLength == 0) {
        return Stop(Step::EmptyPayload, InvalidStructure);
    }

    if (!_HeaderSignature) {
        return Stop(Step::NoHeaderSignature, NotSigned);
    }
    ProcessingResult result = NotSigned;
    {
        const std::vector<std::uint8_t> packets = ReadPlace(*_HeaderSignature, "RPM header signature entry");
        VerifyPgpSignature(packets, GetDigest(HeaderSha1Digest), result, message,
                           RecordEntry(SigTagRsa, *_HeaderSignature));
    }
    if (result != Signed) {
        return Stop(Step::HeaderSignature, result);
    }
    return VerifyPayloadSignatures(message);
}

ProcessingResult RpmSignature::VerifyPayloadSignatures(std::string& message) const {
    bool anySigned = false;
    ProcessingResult result = NotSigned;
    // Each one reports into a text of its own: carried from one signature to the next, the reasons
    // would pile up, and a package with thousands of entries would copy megabytes per signature.
    // The outcome overwrites the message anyway unless one verified.
    // Read one at a time, so no more than one packet is held.
    for (const Place& payloadSignature : _PayloadSignatures) {
        result = NotSigned;
        std::string reason;
        const std::vector<std::uint8_t> packets = ReadPlace(payloadSignature, "RPM payload signature entry");
        VerifyPgpSignature(packets, GetDigest(PayloadSha1Digest), result, reason,
                           RecordEntry(SigTagPgp, payloadSignature));
        anySigned = anySigned || result == Signed;
    }
    if (anySigned) {
        return Stop(ClassicVerificationRecord::Step::Verified, Signed);
    }
    message = "PGP signature is not valid";
    return Stop(ClassicVerificationRecord::Step::PayloadSignatures, result);
}

ProcessingResult RpmSignature::Stop(ClassicVerificationRecord::Step step, ProcessingResult result) const {
    if (_Record != nullptr) {
        _Record->_Stopped = step;
        _Record->_Verdict = result;
    }
    return result;
}

ClassicSignatureEntry* RpmSignature::RecordEntry(std::uint32_t tag, const Place& place) const {
    if (_Record == nullptr) {
        return nullptr;
    }
    ClassicSignatureEntry& entry = _Record->_Signatures.emplace_back();
    entry._Tag = tag;
    entry._Offset = place._Offset;
    entry._Length = place._Length;
    return &entry;
}

void RpmSignature::VerifyPgpSignature(std::span<const std::uint8_t> packets, DigestBase* digest,
                                      ProcessingResult& result, std::string& message,
                                      ClassicSignatureEntry* entry) const {
    try {
        const PgpMessage decoded(packets.data(), static_cast<std::uint32_t>(packets.size()));
        if (!decoded._SignatureData) {
            return;
        }
        PgpSignature signature(decoded._SignatureData.get());
        signature.SetDigest(0, digest);  // borrowed: the PGP signature object releases nothing
        if (entry != nullptr) {
            entry->_HoldsSignature = true;
            signature.RecordInto(&entry->_Check);
        }
        result = signature.Verify(message);
        if (entry != nullptr) {
            entry->_Result = result;
        }
    } catch (const std::exception& e) {
        if (entry != nullptr) {
            entry->_Refusal = e.what();
        }
        throw;
    }
    if (result == InvalidSignature) {
        message = "RSA signature is not valid. " + message;
    }
}

int RpmSignature::Sign(soapWrap::Binary*, const soapWrap::Binary*, std::string&) { return 1; }

soapWrap::HashAlgorithm RpmSignature::GetHashAlgorithm() {
    throw NotImplementedException("RpmSignature::GetHashAlgorithm() is not implemented");
}

void RpmSignature::UpdateDigests() {
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    _Trailer[0] = 0;
    StoreU32(_Trailer + 1, now);
    GetDigest(HeaderSha1Digest)->Update(_Trailer, sizeof _Trailer);
    GetDigest(PayloadSha1Digest)->Update(_Trailer, sizeof _Trailer);
}

std::size_t RpmSignature::GetSignedSize() {
    if (_SignedSize != 0) {
        return _SignedSize;
    }
    std::uint64_t entries = std::uint64_t{_Structure._IndexCount} + 1;
    std::uint64_t data = _Structure._DataSize;
    if (!_HeaderSignature) {
        entries += 1;
    } else {
        data -= _HeaderSignature->_Length;
    }
    for (const Place& payloadSignature : _PayloadSignatures) {
        entries -= 1;
        data -= payloadSignature._Length;
    }
    std::uint64_t size = RpmIndexEntrySize * entries + data + 576;
    _FillSize = 0;
    if (size % 8 != 0) {
        _FillSize = 8 - size % 8;
        size += _FillSize;
    }
    _NewEntryCount = static_cast<std::uint32_t>(entries);
    _SignedSize = static_cast<std::size_t>(size);
    return _SignedSize;
}

void RpmSignature::BoundaryAlign(HshDataType type, std::uint32_t& offset) {
    std::uint32_t alignment = 1;
    switch (type) {
        case HshInt16: alignment = 2; break;
        case HshInt32: alignment = 4; break;
        case HshInt64: alignment = 8; break;
        default: return;
    }
    offset = (offset + alignment - 1) & ~(alignment - 1);
}

void RpmSignature::CreateHeaderEntry(SignatureEntry* entry, std::uint32_t tag, std::uint32_t type,
                                     std::uint32_t offset, std::uint32_t count) {
    entry->_Tag = tag;  // arrives in file byte order already
    entry->_Type = htobe32(type & 0xFF);
    entry->_Offset = htobe32(offset);
    entry->_Count = htobe32(count);
}

void RpmSignature::CreateStorage(HshDataType type, void* destination, const void* source, std::uint32_t& size) {
    auto* out = static_cast<std::uint8_t*>(destination);
    switch (type) {
        case HshString: {
            const std::size_t length = std::strlen(static_cast<const char*>(source));
            std::memcpy(out, source, length);
            out[length] = '\0';
            size = static_cast<std::uint32_t>(length + 1);
            return;
        }
        case HshInt32: size = 4; break;
        case HshInt64: size = 8; break;
        default: break;
    }
    std::memcpy(out, source, size);
}
