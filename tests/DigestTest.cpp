#include "crypto/Digest.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/Base.h"
#include "ErrorOf.h"
#include "support/Exceptions.h"

namespace {

// The expected values in these tests are lower-case hex without separators, and the comparisons
// need exactly that form.
std::string Hex(const std::uint8_t* bytes, std::size_t length) { return Base::DumpBufferToString(bytes, length, false); }

std::string ValueOf(DigestBase& digest) { return Hex(digest.GetValue(), digest.GetLength()); }

// An empty text still makes one Update call, with length 0, so the empty message also covers that
// case.
void Feed(DigestBase& digest, const std::string& text) { digest.Update(text.data(), text.size()); }

// Carries a type without computing anything: names must not depend on an engine.
class TypeOnly : public DigestBase {
public:
    using DigestBase::DigestBase;
    std::unique_ptr<DigestBase> Copy() const override { return nullptr; }
    void Update(const void*, std::size_t) override {}
    std::uint32_t GetLength() const override { return 0; }
    void GetValue(std::uint8_t*) override {}
    const std::uint8_t* GetValue() override { return nullptr; }
};

// OpenSSL's allocations in this program go through these, so that a test can make them fail as a
// system out of memory does. They can only be put in place before OpenSSL's first allocation.
std::atomic<bool> refuseOpenSslAllocations{false};
void* MaybeAllocate(std::size_t size, const char*, int) {
    // A null result is how an allocator tells OpenSSL that memory ran out; the caller then takes
    // its ordinary error path.
    return refuseOpenSslAllocations ? nullptr : std::malloc(size);
}
void* MaybeReallocate(void* block, std::size_t size, const char*, int) {
    // A refused reallocation leaves the old block untouched and still owned by the caller, just as
    // a failing realloc does.
    return refuseOpenSslAllocations ? nullptr : std::realloc(block, size);
}
// Releasing is never refused, so OpenSSL can clean up after an allocation that failed.
void Release(void* block, const char*, int) { std::free(block); }
// Runs before main as a namespace-scope initializer. OpenSSL accepts new memory functions only
// until its first allocation and returns 0 after that; the constant keeps the outcome so that the
// test depending on the hooks can skip itself.
const bool openSslAllocationsRefusable = CRYPTO_set_mem_functions(MaybeAllocate, MaybeReallocate, Release) == 1;

const std::string kAbc = "abc";
const std::string kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
// FIPS 180 two-block message, which starts with "abc".
const std::string kLongTail = "dbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kLongSha1 = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";

}  // namespace

TEST(Digest, PublishedVectors) {
    struct Case {
        soapWrap::HashAlgorithm type;
        std::string message;
        std::uint32_t length;
        std::string value;
    };
    const std::vector<Case> cases = {
        {soapWrap::Md5, "", 16, "d41d8cd98f00b204e9800998ecf8427e"},
        {soapWrap::Md5, "abc", 16, "900150983cd24fb0d6963f7d28e17f72"},
        {soapWrap::Sha1, "", 20, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {soapWrap::Sha1, "abc", 20, kAbcSha1},
        {soapWrap::Sha1, kAbc + kLongTail, 20, kLongSha1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " of \"" + c.message + "\"");
        Digest oneCall(c.type);
        Feed(oneCall, c.message);
        EXPECT_EQ(oneCall.GetLength(), c.length);
        EXPECT_EQ(ValueOf(oneCall), c.value);

        // Byte by byte, with empty updates in between, reaches the same value.
        Digest manyCalls(c.type);
        for (char byte : c.message) {
            manyCalls.Update(&byte, 1);
            // A null pointer is acceptable when the length is 0 and must leave the state
            // unchanged. For the empty message this loop does not run at all, so the digest is
            // finished without a single Update.
            manyCalls.Update(nullptr, 0);
        }
        // The caller's buffer has to hold GetLength() bytes. This goes through the overload that
        // writes into a buffer, while ValueOf above used the one that returns a pointer.
        std::vector<std::uint8_t> out(manyCalls.GetLength());
        manyCalls.GetValue(out.data());
        EXPECT_EQ(Hex(out.data(), out.size()), c.value);
    }
}

TEST(Digest, CopyContinuesIndependentlyOfItsSource) {
    Digest source(soapWrap::Sha1);
    Feed(source, kAbc);
    std::unique_ptr<DigestBase> copy = source.Copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetType(), soapWrap::Sha1);
    // The copy has already taken in "abc", so the tail completes the two-block message. A copy
    // that started afresh would hash the tail alone and give another value.
    Feed(*copy, kLongTail);
    EXPECT_EQ(ValueOf(*copy), kLongSha1);
    // Read last on purpose: by now the copy has been fed and finished, so any state shared with
    // the source would show up here.
    EXPECT_EQ(ValueOf(source), kAbcSha1);
}

TEST(Digest, CopyOwnsItsValue) {
    Digest source(soapWrap::Md5);
    std::unique_ptr<DigestBase> open = source.Copy();
    // Finishes the source while the copy, made earlier, is still open. The copy must go on
    // accepting input afterwards and must keep its result in an array of its own.
    const std::uint8_t* sourceValue = source.GetValue();
    Feed(*open, kAbc);
    EXPECT_NE(open->GetValue(), sourceValue);
    EXPECT_EQ(ValueOf(*open), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Digest, ValueIsComputedOnceAndKeepsItsAddress) {
    Digest digest(soapWrap::Sha1);
    Feed(digest, kAbc);
    const std::uint8_t* first = digest.GetValue();
    // A second call must not finish the hash again, since that would change the result; it hands
    // back the same array.
    EXPECT_EQ(digest.GetValue(), first);
    EXPECT_EQ(Hex(first, 20), kAbcSha1);
}

TEST(Digest, ReinitializeRestartsIntoTheSameValueArray) {
    Digest digest(soapWrap::Sha1);
    Feed(digest, "something else");
    const std::uint8_t* first = digest.GetValue();
    digest.Reinitialize();
    Feed(digest, kAbc);
    // This call does two things: it finishes the new computation and shows that the array did not
    // move. The next line reads through the old pointer, so it depends on this call having run
    // first.
    EXPECT_EQ(digest.GetValue(), first);
    EXPECT_EQ(Hex(first, 20), kAbcSha1);
}

// Sha2 has a name but cannot be built from its type alone. The factory tested below does return
// digests of type Sha2, with the exact variant chosen by the OpenPGP identifier.
TEST(Digest, TypesWithoutAnEngineAreRefusedButNamed) {
    struct Case {
        soapWrap::HashAlgorithm type;
        const char* name;
        bool computed;
    };
    const Case cases[] = {
        {soapWrap::Sha1, "SHA1", true},
        {soapWrap::Sha2, "SHA2", false},
        {soapWrap::Md5, "MD5", true},
        {soapWrap::PeHeaderHash, "PE Header Hash", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TypeOnly(c.type).GetTypeName(), c.name);
        if (c.computed) {
            EXPECT_EQ(Digest(c.type).GetTypeName(), c.name);
        } else {
            // The refusal comes from the constructor, so no half-made object is left behind.
            EXPECT_EQ(ErrorOf<DigestException>([&] { Digest digest(c.type); }),
                      "Digest calculation error: Undefined type of digest");
        }
    }
}

// Covers two routes with one error text: building a Digest from the value, and asking a TypeOnly,
// which has no engine, for the name.
TEST(Digest, UnknownTypeValueHasNoName) {
    EXPECT_EQ(ErrorOf<DigestException>([] {
                  Digest digest(static_cast<soapWrap::HashAlgorithm>(7));
              }),
              "Digest calculation error: Undefined type of digest");
    EXPECT_EQ(ErrorOf<DigestException>([] { TypeOnly(static_cast<soapWrap::HashAlgorithm>(7)).GetTypeName(); }),
              "Digest calculation error: Undefined type of digest");
}

TEST(DigestCreatePgpHash, EachOpenPgpHashAlgorithmComputesItsDigest) {
    struct Case {
        std::uint8_t id;
        std::uint32_t length;
        const char* abc;
    };
    const Case cases[] = {
        {1, 16, "900150983cd24fb0d6963f7d28e17f72"},
        {2, 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {8, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {9, 48, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {10, 64,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
         "e2a9ac94fa54ca49f"},
        {11, 28, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {12, 32, "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
        {14, 64,
         "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5a"
         "56592f8274eec53f0"},
    };
    for (const Case& c : cases) {
        const auto digest = CreatePgpHashDigest(c.id);
        ASSERT_NE(digest, nullptr) << int{c.id};
        EXPECT_EQ(digest->GetLength(), c.length);
        Feed(*digest, "a");
        // A copy carries the state on; the original is finished independently.
        const auto copy = digest->Copy();
        Feed(*digest, "bc");
        Feed(*copy, "bc");
        EXPECT_EQ(ValueOf(*digest), c.abc) << int{c.id};
        EXPECT_EQ(ValueOf(*copy), c.abc) << int{c.id};
    }
}

TEST(DigestCreatePgpHash, OtherIdentifiersHaveNoDigest) {
    // 0 reserved, 3 RIPEMD-160, 4 to 7 reserved, 13 reserved, 15 and up unassigned or private.
    for (int id : {0, 3, 4, 5, 6, 7, 13, 15, 100, 110, 255}) {
        EXPECT_EQ(CreatePgpHashDigest(static_cast<std::uint8_t>(id)), nullptr) << id;
    }
    EXPECT_EQ(CreatePgpHashDigest(1)->GetType(), soapWrap::Md5);
    EXPECT_EQ(CreatePgpHashDigest(2)->GetType(), soapWrap::Sha1);
    EXPECT_EQ(CreatePgpHashDigest(8)->GetType(), soapWrap::Sha2);
}

// An algorithm that could not be fetched once (no memory at that moment) is fetched again by the
// next digest: a failure must not stay for the life of the process. Each test runs in a process
// of its own, where this is the first fetch of every algorithm.
TEST(DigestCreatePgpHash, AlgorithmThatCouldNotBeFetchedIsFetchedByTheNextDigest) {
    if (!openSslAllocationsRefusable) GTEST_SKIP() << "OpenSSL allocated before this program could take over its allocations";
    // OpenSSL itself is set up first: a failure of its own set-up would stay, whatever the engine does.
    ASSERT_EQ(OPENSSL_init_crypto(0, nullptr), 1);
    EVP_CIPHER_free(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    const std::pair<std::uint8_t, const char*> cases[] = {
        {2, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {1, "900150983cd24fb0d6963f7d28e17f72"},
        {8, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {11, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    };
    for (const auto& [id, abc] : cases) {
        refuseOpenSslAllocations = true;
        // std::bad_alloc while the engine's algorithms are fetched, a DigestException once they are.
        EXPECT_ANY_THROW(CreatePgpHashDigest(id)) << int{id};
        refuseOpenSslAllocations = false;
        const auto digest = CreatePgpHashDigest(id);
        ASSERT_NE(digest, nullptr) << int{id};
        Feed(*digest, kAbc);
        EXPECT_EQ(ValueOf(*digest), abc) << int{id};
    }
}
