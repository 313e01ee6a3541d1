/*
 * Reads the digests and signatures out of an RPM signature header, checks them against digests
 * computed elsewhere, and supplies the pieces for laying out a new signature header. The
 * constructor only records views into the caller's buffer, which must therefore outlive the
 * object. Verify feeds nothing to the digests itself, so the package's bytes must have gone
 * through them, and the payload length must be set, before it is called. For signing,
 * UpdateDigests closes the signed data with its trailer, while GetSignedSize and the static
 * helpers deal with the size, entries and values of the new header.
 */
#include "RpmSignature.h"

#include <endian.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "BigEndian.h"
#include "ByteReader.h"
#include "Exceptions.h"
#include "PgpMessage.h"
#include "PgpSignature.h"

namespace {

// The constructor refuses a shorter entry, so the comparison in Verify, which reads as many bytes
// as the MD5 digest has, stays inside the entry.
constexpr std::size_t Md5Length = 16;

}  // namespace

// No buffer length is passed in: signatureHeader must point at the first index entry, past the
// 16-byte intro, and hold 16 bytes for each index entry followed by the whole data store.
RpmSignature::RpmSignature(const void* signatureHeader, const HeaderStructureHeader& structure)
    : _SignatureHeader(static_cast<const std::uint8_t*>(signatureHeader)), _Structure(structure) {
    const std::size_t indexBytes = RpmIndexEntrySize * std::size_t{structure._IndexCount};
    ByteReader index(_SignatureHeader, indexBytes);
    const ByteReader store(_SignatureHeader + indexBytes, structure._DataSize);

    for (std::uint32_t i = 0; i < structure._IndexCount; ++i) {
        const std::uint32_t tag = index.U32("signature header index entry");
        // The type field is passed over, so an entry is recognised by its tag alone. For the
        // signature and MD5 entries the count is taken as a length in bytes.
        index.Skip(4, "signature header index entry");
        const std::uint32_t offset = index.U32("signature header index entry");
        const std::uint32_t count = index.U32("signature header index entry");
        switch (tag) {
            case SigTagRsa:
                _HeaderSignature = store.Slice(offset, count, "RPM header signature entry").Rest();
                break;
            case SigTagSha1: {
                // The text runs from its offset to a NUL byte that must lie inside the store.
                const std::size_t available = offset <= store.Size() ? store.Size() - offset : 0;
                const ByteReader text = store.Slice(offset, available, "RPM SHA1 header hash entry");
                const std::span<const std::uint8_t> bytes = text.Rest();
                const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
                if (end == bytes.end()) {
                    throw DataFormatException("RPM SHA1 header hash entry runs past the end of the data");
                }
                _Sha1HeaderHash = std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::size_t>(end - bytes.begin()));
                break;
            }
            // Payload signatures accumulate in index order, whereas a repeated header signature,
            // SHA1 or MD5 tag replaces the earlier one.
            case SigTagPgp:
                _PayloadSignatures.push_back(store.Slice(offset, count, "RPM payload signature entry").Rest());
                break;
            case SigTagMd5:
                // Only the first 16 bytes are compared; the rest of a longer entry is left unread.
                if (count < Md5Length) {
                    throw DataFormatException("RPM MD5 entry is shorter than 16 bytes");
                }
                _Md5 = store.Slice(offset, count, "RPM MD5 entry").Rest();
                break;
            default:
                break;
        }
    }
}

RpmSignature::~RpmSignature() = default;

ProcessingResult RpmSignature::Verify(std::string& message) const {
    if (!_Sha1HeaderHash || !_Md5) {
        return InvalidStructure;
    }

    // Digest 0 stays open for the header signature, so its value is taken from a copy.
    std::unique_ptr<DigestBase> headerSha1 = GetDigest(HeaderSha1Digest)->Copy();
    const std::string computedSha1 = DumpBufferToString(headerSha1->GetValue(), headerSha1->GetLength(), false);
    headerSha1.reset();
    // The stored hash is text, so the two are compared character by character and a difference in
    // letter case counts as a mismatch.
    if (computedSha1 != *_Sha1HeaderHash) {
        message = "Invalid value of SHA1 header hash";
        return InvalidHash;
    }

    DigestBase* md5 = GetDigest(PayloadMd5Digest);
    if (std::memcmp(md5->GetValue(), _Md5->data(), md5->GetLength()) != 0) {
        message = "Invalid value of MD5 hash";
        return InvalidHash;
    }

    // Checked once the digests match, so that a package cut short is reported by its digests first.
    if (_PayloadLength == 0) {
        return InvalidStructure;
    }

    // A package without a header signature counts as not signed even if it carries payload
    // signatures.
    if (!_HeaderSignature) {
        return NotSigned;
    }
    ProcessingResult result = NotSigned;
    VerifyPgpSignature(*_HeaderSignature, GetDigest(HeaderSha1Digest), result, message);
    if (result != Signed) {
        return result;
    }

    // Every payload signature is examined; one that verifies is enough.
    bool anySigned = false;
    result = NotSigned;
    // Each one reports into a text of its own: carried from one signature to the next, the reasons
    // would pile up, and a package with thousands of entries would copy megabytes per signature.
    // The outcome overwrites the message anyway unless one verified.
    for (const std::span<const std::uint8_t> payloadSignature : _PayloadSignatures) {
        // Reset for each signature, because VerifyPgpSignature leaves result untouched when the
        // packets hold no signature; otherwise the outcome of the previous one would be counted
        // again.
        result = NotSigned;
        std::string reason;
        VerifyPgpSignature(payloadSignature, GetDigest(PayloadSha1Digest), result, reason);
        anySigned = anySigned || result == Signed;
    }
    if (anySigned) {
        return Signed;
    }
    // The result is that of the last signature examined, or NotSigned when there were no payload
    // signatures at all.
    message = "PGP signature is not valid";
    return result;
}

void RpmSignature::VerifyPgpSignature(std::span<const std::uint8_t> packets, DigestBase* digest,
                                      ProcessingResult& result, std::string& message) const {
    const PgpMessage decoded(packets.data(), static_cast<std::uint32_t>(packets.size()));
    if (!decoded._SignatureData) {
        return;
    }
    // The signature works on data owned by decoded through a raw pointer, so decoded has to be
    // declared first and destroyed last.
    PgpSignature signature(decoded._SignatureData.get());
    signature.SetDigest(0, digest);  // borrowed: the PGP signature object releases nothing
    result = signature.Verify(message);
    if (result == InvalidSignature) {
        message = "RSA signature is not valid. " + message;
    }
}

int RpmSignature::Sign(soapWrap::Binary*, const soapWrap::Binary*, std::string&) { return 1; }

soapWrap::HashAlgorithm RpmSignature::GetHashAlgorithm() {
    throw NotImplementedException("RpmSignature::GetHashAlgorithm() is not implemented");
}

// Appends signature type 0 and the current time, the material that a version 3 signature hashes
// after the signed data. It must run once, after the last signed byte has gone into both digests.
// Both get the same trailer, so the two signatures share one creation time.
void RpmSignature::UpdateDigests() {
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    _Trailer[0] = 0;
    StoreU32(_Trailer + 1, now);
    GetDigest(HeaderSha1Digest)->Update(_Trailer, sizeof _Trailer);
    GetDigest(PayloadSha1Digest)->Update(_Trailer, sizeof _Trailer);
}

// Also sets _FillSize and _NewEntryCount, which hold their values only after this call. The result
// is kept, with 0 meaning not yet computed.
std::size_t RpmSignature::GetSignedSize() {
    if (_SignedSize != 0) {
        return _SignedSize;
    }
    // An existing header signature gives its index slot to the new one, and every old payload
    // signature gives up its slot and data. Five entries that include one header and one payload
    // signature come to 5 + 1 - 1 = 5; five entries with neither come to 5 + 1 + 1 = 7.
    std::uint64_t entries = std::uint64_t{_Structure._IndexCount} + 1;
    std::uint64_t data = _Structure._DataSize;
    if (!_HeaderSignature) {
        entries += 1;
    } else {
        data -= _HeaderSignature->size();
    }
    for (const std::span<const std::uint8_t> payloadSignature : _PayloadSignatures) {
        entries -= 1;
        data -= payloadSignature.size();
    }
    std::uint64_t size = RpmIndexEntrySize * entries + data + 576;
    _FillSize = 0;
    // Pads the total to a multiple of 8, where the main header starts: 1721 leaves a remainder of
    // 1, so 7 fill bytes make it 1728, while 1720 needs none.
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
    // Rounds up by masking, which works because each alignment is a power of two. For a 32-bit
    // value, offset 13 becomes (13 + 3) & ~3 = 16, and 16 stays 16. Strings and binary data
    // returned earlier with their offset unchanged.
    offset = (offset + alignment - 1) & ~(alignment - 1);
}

// Type, offset and count are expected in host order and are swapped here, so converting them
// beforehand would undo the swap.
void RpmSignature::CreateHeaderEntry(SignatureEntry* entry, std::uint32_t tag, std::uint32_t type,
                                     std::uint32_t offset, std::uint32_t count) {
    entry->_Tag = tag;  // arrives in file byte order already
    entry->_Type = htobe32(type & 0xFF);
    entry->_Offset = htobe32(offset);
    entry->_Count = htobe32(count);
}

// size is both input and output: strings and 32- and 64-bit integers set it here, but for the
// other types the caller must pass the number of bytes to copy. Integers are copied as they are,
// so they must already be in file byte order. The destination needs room for a string's NUL too:
// 40 characters give a size of 41.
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
