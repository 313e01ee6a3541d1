/*
 * Exercises RpmSignature on signature headers built in memory, so each size, offset and count is
 * known exactly. A header is assembled entry by entry over a zeroed or letter-filled store,
 * flattened to bytes and handed to the constructor together with its counts; entry checks happen
 * there, so refusals are caught around construction. The static helpers for alignment, index
 * entries and storage are tested without a header. The constructor gets a raw pointer, so every
 * test keeps the buffer in a local that outlives the signature.
 */
#include "rpm/RpmSignature.h"

#include <endian.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "HeaderIndexBuilder.h"
#include "RpmTags.h"

namespace {

// A signature header buffer (index entries, then the data store) built entry by entry.
struct HeaderBuilder : HeaderIndexBuilder {
    std::vector<std::uint8_t> Buffer() const { return Bytes(); }
    // Both counts are taken from the current vectors, so call this after the last Add and the last
    // change to the store.
    HeaderStructureHeader Structure() const {
        return {0, 0, static_cast<std::uint32_t>(entries.size()), static_cast<std::uint32_t>(store.size())};
    }
};

// The entries stay below offset 648, so a store of 1000 bytes or more holds them all and dataSize
// alone changes the sizes under test.
HeaderBuilder SizingHeader(std::uint32_t dataSize) {
    HeaderBuilder h;
    h.store.assign(dataSize, 0);
    h.Add(rpmtag::HeaderSignatures, 7, 0, 16);
    h.Add(rpmtag::Rsa, 7, 0, 284);
    h.Add(rpmtag::Pgp, 7, 284, 284);
    h.Add(rpmtag::Sha1, 6, 568, 1);
    h.Add(rpmtag::Md5, 7, 620, 16);
    h.Add(rpmtag::Size, 4, 640, 1);
    h.Add(rpmtag::PayloadSize, 4, 644, 1);
    return h;
}

}  // namespace

TEST(RpmSignature, SignedSizeOfANewHeader) {
    struct Case { std::uint32_t dataSize; std::size_t size, fill; };
    // The fill rounds the store up to a multiple of 8: 1000 needs none, 1003 needs 5 to reach
    // 1008. The signed size therefore grows by 8, from 1120 to 1128, and not by 3.
    for (const Case& c : {Case{1000, 1120, 0}, Case{1003, 1128, 5}}) {
        const HeaderBuilder h = SizingHeader(c.dataSize);
        const std::vector<std::uint8_t> buffer = h.Buffer();
        RpmSignature signature(buffer.data(), h.Structure());
        EXPECT_EQ(signature.GetSignedSize(), c.size);
        EXPECT_EQ(signature.GetFillSize(), c.fill);
        EXPECT_EQ(signature.GetNewEntryCount(), 7u);
        EXPECT_EQ(signature.GetSignedSize(), c.size);  // answered from the recorded value
    }
}

TEST(RpmSignature, EntriesOutsideTheStoreAreRefused) {
    struct Case { std::uint32_t tag, offset, count; const char* what; };
    // The store is 100 bytes. 90 + 20 and 90 + 16 end beyond it, and offset 101 is refused even
    // with a count of 0. Offset 100 is not yet outside for SHA1, but no text can end there, hence
    // the different message. 0xFFFFFFFF would wrap round to a small number if a count were added
    // in 32 bits.
    const Case cases[] = {
        {rpmtag::Rsa, 90, 20, "Invalid format of data: RPM header signature entry lies outside the data"},
        {rpmtag::Pgp, 101, 0, "Invalid format of data: RPM payload signature entry lies outside the data"},
        {rpmtag::Md5, 90, 16, "Invalid format of data: RPM MD5 entry lies outside the data"},
        {rpmtag::Md5, 0, 15, "Invalid format of data: RPM MD5 entry is shorter than 16 bytes"},
        {rpmtag::Sha1, 100, 1, "Invalid format of data: RPM SHA1 header hash entry runs past the end of the data"},
        {rpmtag::Sha1, 0xFFFFFFFF, 1, "Invalid format of data: RPM SHA1 header hash entry lies outside the data"},
    };
    for (const Case& c : cases) {
        HeaderBuilder h;
        h.store.assign(100, 'a');
        h.Add(rpmtag::HeaderSignatures, 7, 0, 16);
        h.Add(c.tag, 7, c.offset, c.count);
        const std::vector<std::uint8_t> buffer = h.Buffer();
        EXPECT_EQ(ErrorOf<DataFormatException>([&] { RpmSignature signature(buffer.data(), h.Structure()); }), c.what);
    }
    // Tags that are not used are not examined.
    HeaderBuilder h;
    // The store is empty here, so examining either entry would have to fail.
    h.Add(rpmtag::HeaderSignatures, 7, 0xFFFFFFFF, 0xFFFFFFFF);
    h.Add(rpmtag::Size, 4, 0xFFFFFFFF, 0xFFFFFFFF);
    const std::vector<std::uint8_t> buffer = h.Buffer();
    EXPECT_NO_THROW(RpmSignature(buffer.data(), h.Structure()));
}

TEST(RpmSignature, OnlyTheLastEntryOfATagUsedOnceIsChecked) {
    struct Entry { std::uint32_t offset, count; };
    struct Case { std::uint32_t tag; Entry good, bad; };
    const Case cases[] = {
        {rpmtag::Rsa, {0, 20}, {90, 20}},
        {rpmtag::Sha1, {10, 1}, {100, 1}},
        {rpmtag::Md5, {0, 16}, {0, 15}},
    };
    for (const Case& c : cases) {
        for (bool badFirst : {true, false}) {
            HeaderBuilder h;
            h.store.assign(100, 'a');
            // The only NUL in the store, which ends the good SHA1 text that starts at 10.
            h.store[50] = '\0';
            h.Add(rpmtag::HeaderSignatures, 7, 0, 16);
            const Entry first = badFirst ? c.bad : c.good;
            const Entry last = badFirst ? c.good : c.bad;
            h.Add(c.tag, 7, first.offset, first.count);
            h.Add(c.tag, 7, last.offset, last.count);
            const std::vector<std::uint8_t> buffer = h.Buffer();
            // The same two entries in either order: a bad one is forgiven when a good one of its
            // tag follows, and refused when it comes last.
            if (badFirst) {
                EXPECT_NO_THROW(RpmSignature(buffer.data(), h.Structure())) << c.tag;
            } else {
                EXPECT_THROW(RpmSignature(buffer.data(), h.Structure()), DataFormatException) << c.tag;
            }
        }
    }
    // Every payload signature entry is used, so each one is checked.
    HeaderBuilder h;
    h.store.assign(100, 'a');
    h.Add(rpmtag::HeaderSignatures, 7, 0, 16);
    // Bad first and good last, the order that passes for the tags above, must throw for this one.
    h.Add(rpmtag::Pgp, 7, 90, 20);
    h.Add(rpmtag::Pgp, 7, 0, 20);
    const std::vector<std::uint8_t> buffer = h.Buffer();
    EXPECT_THROW(RpmSignature(buffer.data(), h.Structure()), DataFormatException);
}

TEST(RpmSignature, BoundaryAlignByType) {
    struct Case { HshDataType type; std::uint32_t offset, aligned; };
    // The width follows the type: 13 goes up to 16 for four bytes, 7 to 8 for two, 9 to 16 for
    // eight. Offsets already aligned, 0 included, stay, and strings and binary data are never
    // moved.
    const Case cases[] = {{HshInt32, 13, 16}, {HshInt32, 16, 16}, {HshInt16, 7, 8}, {HshInt64, 9, 16},
                          {HshInt64, 0, 0}, {HshString, 7, 7}, {HshBin, 5, 5}};
    for (const Case& c : cases) {
        std::uint32_t offset = c.offset;
        RpmSignature::BoundaryAlign(c.type, offset);
        EXPECT_EQ(offset, c.aligned) << c.type << " " << c.offset;
    }
}

TEST(RpmSignature, CreateHeaderEntryAndStorage) {
    SignatureEntry entry;
    // The tag is passed in big-endian order already, the other three in host order. Only the low
    // byte of the type is kept, so 0x107 is stored as 7; 300 becomes 0x012C and 284 becomes
    // 0x011C.
    RpmSignature::CreateHeaderEntry(&entry, htobe32(rpmtag::Pgp), 0x107, 300, 284);
    const std::uint8_t expected[16] = {0, 0, 0x03, 0xEA, 0, 0, 0, 7, 0, 0, 0x01, 0x2C, 0, 0, 0x01, 0x1C};
    EXPECT_EQ(std::memcmp(&entry, expected, 16), 0);

    std::uint8_t out[16] = {};
    // For a string the size is purely a result: three letters and the NUL give 4.
    std::uint32_t size = 0;
    RpmSignature::CreateStorage(HshString, out, "abc", size);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "abc");

    const std::uint8_t wide[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A wrong size on entry must be ignored for integers, whose width comes from the type; 99
    // bytes would not fit in out.
    size = 99;
    RpmSignature::CreateStorage(HshInt32, out, wide, size);
    EXPECT_EQ(size, 4u);
    RpmSignature::CreateStorage(HshInt64, out, wide, size);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::memcmp(out, wide, 8), 0);
    // Binary data has neither a terminator nor a fixed width, so here the size is an input and
    // must be set before the call.
    size = 3;
    RpmSignature::CreateStorage(HshBin, out, "xyz", size);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::memcmp(out, "xyz", 3), 0);
}

TEST(RpmSignature, UnsupportedOperations) {
    HeaderBuilder h;
    h.Add(rpmtag::HeaderSignatures, 7, 0, 0);
    const std::vector<std::uint8_t> buffer = h.Buffer();
    RpmSignature signature(buffer.data(), h.Structure());
    std::string message;
    EXPECT_EQ(signature.Sign(nullptr, nullptr, message), 1);
    EXPECT_EQ(ErrorOf<NotImplementedException>([&] { signature.GetHashAlgorithm(); }),
              "Not implemented: RpmSignature::GetHashAlgorithm() is not implemented");
}
