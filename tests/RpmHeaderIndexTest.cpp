#include "rpm/RpmHeaderIndex.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "support/FileHelper.h"
#include "TestFiles.h"
#include "HeaderIndexBuilder.h"
#include "RpmTags.h"

namespace {

// A header's index entries followed by its data store, built entry by entry.
struct IndexBuilder : HeaderIndexBuilder {
    // Used for the refusal cases, which drop the result. The bytes are local to this call, so a
    // test that goes on to read values keeps them in a variable of its own.
    RpmHeaderIndex Read() const {
        const std::vector<std::uint8_t> bytes = Bytes();
        return RpmHeaderIndex(bytes, static_cast<std::uint32_t>(entries.size()),
                              static_cast<std::uint32_t>(store.size()), "RPM main header");
    }
};

// An Int32 takes four bytes per count and a Bin one, so their length follows from the count alone;
// the end of a string is known only by finding its NUL.
constexpr std::uint32_t Int32 = 4, String = 6, Bin = 7, StringArray = 8;

}  // namespace

TEST(RpmHeaderIndex, EntriesOutsideTheStoreOrOfUnknownTypeAreRefused) {
    // The ranges sit just past the 8 bytes: Bin at 4 with count 5 ends at 9, Int32 at 4 with count
    // 2 ends at 12, and an offset of 9 is refused even with count 0. Count 0x40000001 times 4 is
    // 0x100000004, which cut to 32 bits would be 4 and seem to fit. "Runs past the end" is for
    // strings that start inside the store but lack a NUL, such as "ef" at 6.
    struct Case {
        std::uint32_t type, offset, count;
        const char* what;
    };
    // A store of 8 bytes: "ab\0cd\0" and two more NUL-free bytes.
    const Case cases[] = {
        {Bin, 4, 5, "Invalid format of data: RPM main header entry 5092 lies outside the data"},
        {Bin, 9, 0, "Invalid format of data: RPM main header entry 5092 lies outside the data"},
        {Int32, 4, 2, "Invalid format of data: RPM main header entry 5092 lies outside the data"},
        {Int32, 0, 0x40000001, "Invalid format of data: RPM main header entry 5092 lies outside the data"},
        {StringArray, 0, 3, "Invalid format of data: RPM main header entry 5092 runs past the end of the data"},
        {String, 6, 1, "Invalid format of data: RPM main header entry 5092 runs past the end of the data"},
        {String, 0xFFFFFFFF, 1, "Invalid format of data: RPM main header entry 5092 lies outside the data"},
        {String, 0, 2, "Invalid format of data: RPM main header entry 5092 holds a string count other than 1"},
        {10, 0, 1, "Invalid format of data: RPM main header entry 5092 has unknown type 10"},
    };
    for (const Case& c : cases) {
        IndexBuilder b;
        b.store = {'a', 'b', 0, 'c', 'd', 0, 'e', 'f'};
        // The first entry covers the whole store and so shares bytes with the second. The default
        // rules allow that, which leaves the second entry, tag 5092, as the one each message
        // names.
        b.Add(rpmtag::HeaderImmutable, Bin, 0, 8).Add(rpmtag::PayloadDigest, c.type, c.offset, c.count);
        EXPECT_EQ(ErrorOf<DataFormatException>([&] { b.Read(); }), c.what) << c.type << " " << c.offset << " " << c.count;
    }
    // The index itself must be there.
    const std::vector<std::uint8_t> short_(20, 0);
    // Two entries need 32 bytes of index, and only 20 are given.
    EXPECT_EQ(ErrorOf<DataFormatException>([&] { RpmHeaderIndex(short_, 2, 0, "RPM main header"); }),
              "Invalid format of data: RPM main header runs past the end of the data");
}

TEST(RpmHeaderIndex, FindsTheLastEntryOfATagAndReadsItsValues) {
    IndexBuilder b;
    // Read big-endian, the integer at 8 is 8, while the one at 4 starts with 'd' and would be
    // 0x64000000. A lookup that stopped at the first entry of a tag would thus give "ab" and that
    // large number instead of "cd" and 8.
    b.store = {'a', 'b', 0, 'c', 'd', 0, 0, 0, 0, 0, 0, 8};
    b.Add(rpmtag::PayloadDigest, StringArray, 0, 2)
        .Add(rpmtag::PayloadDigestAlgorithm, Int32, 4, 1)
        .Add(rpmtag::PayloadDigest, String, 3, 1)
        .Add(rpmtag::PayloadDigestAlgorithm, Int32, 8, 1);
    const std::vector<std::uint8_t> bytes = b.Bytes();
    const RpmHeaderIndex index(bytes, 4, static_cast<std::uint32_t>(b.store.size()), "RPM main header");
    ASSERT_EQ(index.Entries().size(), 4u);
    EXPECT_EQ(index.Entries()[0]._Data.size(), 6u);  // both strings with their NULs

    const RpmHeaderEntry* digest = index.Find(rpmtag::PayloadDigest);
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(RpmHeaderIndex::FirstString(*digest, "digest"), "cd");
    EXPECT_EQ(RpmHeaderIndex::FirstString(index.Entries()[0], "digest"), "ab");
    EXPECT_EQ(RpmHeaderIndex::FirstInt32(*index.Find(rpmtag::PayloadDigestAlgorithm), "algorithm"), 8u);
    EXPECT_EQ(index.Find(rpmtag::Sha1), nullptr);

    // The caller's text opens the message, so the same reader can report on different fields.
    EXPECT_EQ(ErrorOf<DataFormatException>([&] { RpmHeaderIndex::FirstInt32(*digest, "RPM payload digest algorithm"); }),
              "Invalid format of data: RPM payload digest algorithm is not a 32-bit integer");
    EXPECT_EQ(ErrorOf<DataFormatException>([&] {
                  RpmHeaderIndex::FirstString(*index.Find(rpmtag::PayloadDigestAlgorithm), "RPM payload digest");
              }),
              "Invalid format of data: RPM payload digest is not a string");
}

// A store left in the file is measured as one held in memory, and with overlaps refused every
// entry's strings are walked once: entries that share data are refused, whichever comes first in
// the index, before their strings are looked at.
TEST(RpmHeaderIndex, StoreInTheFileReadsAsInMemoryAndSharedDataIsRefused) {
    struct Case {
        const char* name;
        std::vector<HeaderIndexBuilder::Entry> entries;
        const char* error;  // empty: read
    };
    // The strings at 0 with count 2 fill bytes 0 to 5, so an integer at 8 is clear of them but a
    // string at 3 is not. Offset 11 is the last byte of the store and holds 8, not NUL, so that
    // entry starts inside and finds no end.
    const Case cases[] = {
        {"apart", {{rpmtag::PayloadDigest, StringArray, 0, 2}, {rpmtag::PayloadDigestAlgorithm, Int32, 8, 1}}, ""},
        {"in any order", {{rpmtag::PayloadDigestAlgorithm, Int32, 8, 1}, {rpmtag::PayloadDigest, StringArray, 0, 2}}, ""},
        {"one inside another",
         {{rpmtag::PayloadDigest, StringArray, 0, 2}, {rpmtag::PayloadDigest, String, 3, 1}},
         "Invalid format of data: RPM main header entry 5092 overlaps the data of another entry"},
        {"same start",
         {{rpmtag::PayloadDigest, Bin, 0, 4}, {rpmtag::PayloadDigestAlgorithm, Bin, 0, 1}},
         "Invalid format of data: RPM main header entry 5093 overlaps the data of another entry"},
        {"strings past the store", {{rpmtag::PayloadDigest, StringArray, 11, 1}},
         "Invalid format of data: RPM main header entry 5092 runs past the end of the data"},
    };
    for (const Case& c : cases) {
        IndexBuilder b;
        b.store = {'a', 'b', 0, 'c', 'd', 0, 'e', 'f', 0, 0, 0, 8};
        b.entries = c.entries;
        const std::vector<std::uint8_t> bytes = b.Bytes();
        const std::string path = WriteTemporary("index-store.bin", bytes);
        FileHelper file(path);
        // Each index entry takes 16 bytes, so the store begins at this offset in the file: 32 for
        // two entries.
        const std::size_t indexBytes = 16 * c.entries.size();
        const RpmHeaderStore store(file, indexBytes, static_cast<std::uint32_t>(b.store.size()));
        RpmHeaderIndex::Rules rules;
        // Off by default; without it the two overlap cases would be read and not refused.
        rules._RefuseOverlap = true;
        const auto count = static_cast<std::uint32_t>(c.entries.size());
        const auto fromFile = [&] { return RpmHeaderIndex(bytes, store, count, "RPM main header", rules); };
        const auto inMemory = [&] {
            return RpmHeaderIndex(bytes, count, static_cast<std::uint32_t>(b.store.size()), "RPM main header", rules);
        };
        // Both ways of reading must fail with the same words, and there is then no index to
        // compare.
        if (*c.error != '\0') {
            EXPECT_EQ(ErrorOf<DataFormatException>(fromFile), c.error) << c.name;
            EXPECT_EQ(ErrorOf<DataFormatException>(inMemory), c.error) << c.name;
            continue;
        }
        const RpmHeaderIndex read = fromFile();
        const RpmHeaderIndex held = inMemory();
        ASSERT_EQ(read.Entries().size(), held.Entries().size()) << c.name;
        for (std::size_t i = 0; i < read.Entries().size(); ++i) {
            // With the store in the file, the entry itself carries no bytes, as checked below, and
            // its data is fetched through the index.
            const std::vector<std::uint8_t> data = read.Data(read.Entries()[i], "entry");
            EXPECT_EQ(data, std::vector<std::uint8_t>(held.Entries()[i]._Data.begin(), held.Entries()[i]._Data.end()))
                << c.name << " " << i;
            EXPECT_TRUE(read.Entries()[i]._Data.empty()) << c.name;
        }
    }
}

// The strings of an entry are counted a block at a time, and the count ends at the right NUL
// whether the strings are empty or end in another block.
TEST(RpmHeaderIndexStore, StringsLengthCountsAcrossBlocks) {
    std::vector<std::uint8_t> bytes(200000, 0);
    bytes[150000] = 'x';
    const RpmHeaderStore store(bytes);
    EXPECT_EQ(store.StringsLength(0, 1), 1u);
    EXPECT_EQ(store.StringsLength(0, 150000), 150000u);
    EXPECT_EQ(store.StringsLength(0, 150001), 150002u);  // "x" and its NUL
    EXPECT_EQ(store.StringsLength(0, 199999), 200000u);
    EXPECT_EQ(store.StringsLength(0, 200000), std::nullopt);
    EXPECT_EQ(store.StringsLength(150000, 1), 2u);
    EXPECT_EQ(store.StringsLength(200000, 1), std::nullopt);
}

// Strings measured together answer what each measured on its own does, held in memory or left in
// the file, however they share data: at one offset, one inside another, ending at one NUL, empty,
// across the blocks a store in the file is read in, past the end of the store.
TEST(RpmHeaderIndexStore, StringsMeasuredTogetherAnswerAsEachAlone) {
    std::vector<std::uint8_t> bytes(150000, 'a');
    for (const std::size_t nul : {9u, 10u, 11u, 500u, 70000u, 70001u, 140000u}) bytes[nul] = 0;
    const std::vector<RpmHeaderStore::StringsAt> strings = {
        {0, 1},      {0, 1},      {3, 1},     {0, 2},      {9, 1},      {10, 3},     {11, 1},   {0, 4},
        {12, 1},     {12, 2},     {501, 1},   {600, 2},    {0, 7},      {0, 8},      {70001, 1}, {70002, 1},
        {140001, 1}, {149999, 1}, {150000, 1}, {1, 0},     {12, 0xFFFFFFFF}, {65536, 2}, {9, 6},
    };
    const std::string path = WriteTemporary("strings-store.bin", bytes);
    FileHelper file(path);
    const RpmHeaderStore inMemory(bytes);
    const RpmHeaderStore inFile(file, 0, static_cast<std::uint32_t>(bytes.size()));
    for (const RpmHeaderStore* store : {&inMemory, &inFile}) {
        const std::vector<std::optional<std::size_t>> together = store->StringsLengths(strings);
        ASSERT_EQ(together.size(), strings.size());
        for (std::size_t i = 0; i < strings.size(); ++i) {
            EXPECT_EQ(together[i], inMemory.StringsLength(strings[i]._Offset, strings[i]._Count))
                << (store->InMemory() ? "in memory, " : "in the file, ") << strings[i]._Offset << " "
                << strings[i]._Count;
        }
    }
}

// Without the overlap rule (as an inspection reads), entries that all point at one long string are
// each measured as the string is long, and one that runs past the end of the store is refused as
// before, wherever it comes in the index.
TEST(RpmHeaderIndex, EntriesSharingOneStringAreMeasuredAlike) {
    IndexBuilder b;
    b.store.assign(100000, 'x');
    b.store[99990] = 0;
    for (std::uint32_t i = 0; i < 1000; ++i) b.entries.push_back({1000 + i, i % 2 == 0 ? StringArray : String, i % 7, 1});
    b.entries.push_back({rpmtag::PayloadDigest, StringArray, 99989, 1});
    const std::vector<std::uint8_t> bytes = b.Bytes();
    const auto count = static_cast<std::uint32_t>(b.entries.size());
    const RpmHeaderIndex index(bytes, count, 100000, "RPM main header");
    for (std::uint32_t i = 0; i < 1000; ++i) {
        EXPECT_EQ(index.Entries()[i]._Length, 99991u - i % 7) << i;
    }
    EXPECT_EQ(index.Entries()[1000]._Length, 2u);
    // An entry that claims two strings, where the store holds one NUL after its offset.
    const auto twoStrings = [&](std::size_t entry) {
        std::vector<std::uint8_t> past = bytes;
        past[16 * entry + 15] = 2;
        return ErrorOf<DataFormatException>([&] { RpmHeaderIndex(past, count, 100000, "RPM main header"); });
    };
    EXPECT_EQ(twoStrings(500), "Invalid format of data: RPM main header entry 1500 runs past the end of the data");
    EXPECT_EQ(twoStrings(1000), "Invalid format of data: RPM main header entry 5092 runs past the end of the data");
}
