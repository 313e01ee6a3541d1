/*
 * Drives the digest table of Signature through a minimal concrete subclass and a digest that bumps
 * a caller's counter when it is destroyed. What the tests pin is ownership: a digest that stands
 * alone stays the caller's, while after a second SetDigest the signature releases those it has
 * stored. The counter is declared outside the scope of the signature and read after that scope
 * closes, so that the signature's destructor has already run.
 */
#include "crypto/Signature.h"

#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "support/Exceptions.h"

namespace {

// Counts its own destruction, so the tests can see who releases a digest.
class CountingDigest : public DigestBase {
public:
    explicit CountingDigest(int* released) : DigestBase(soapWrap::Sha1), _Released(released) {}
    ~CountingDigest() override { ++*_Released; }
    std::unique_ptr<DigestBase> Copy() const override { return nullptr; }
    void Update(const void*, std::size_t) override {}
    std::uint32_t GetLength() const override { return 0; }
    void GetValue(std::uint8_t*) override {}
    const std::uint8_t* GetValue() override { return nullptr; }

private:
    int* _Released;
};

class PlainSignature : public Signature {
public:
    ProcessingResult Verify(std::string&) const override { return NotSigned; }
    int Sign(soapWrap::Binary*, const soapWrap::Binary*, std::string&) override { return 0; }
    soapWrap::HashAlgorithm GetHashAlgorithm() override { return soapWrap::Sha1; }
    std::size_t GetSignedSize() override { return 0; }
};

std::string MissingDigestText(const Signature& s, std::int32_t id) {
    return ErrorOf<OutOfRangeException>([&] { s.GetDigest(id); });
}

}  // namespace

TEST(Signature, LoneDigestIsBorrowed) {
    int released = 0;
    // On the stack, which works because a lone digest is only borrowed; a delete by the signature
    // would hit a stack address.
    CountingDigest d(&released);
    {
        PlainSignature s;
        s.SetDigest(0, &d);
        EXPECT_EQ(s.GetDigest(0), &d);
        EXPECT_EQ(MissingDigestText(s, 1), "Out of range: Signature does not contain a digest with typeId = 1");
    }
    EXPECT_EQ(released, 0);
}

TEST(Signature, SeveralDigestsAreOwnedAndReleasedOnce) {
    int released = 0;
    {
        PlainSignature s;
        auto* a = new CountingDigest(&released);
        auto* b = new CountingDigest(&released);
        auto* c = new CountingDigest(&released);
        s.SetDigest(0, a);
        // The ids arrive as 0, 2, 1, so the lookups below show that a digest is found by its id
        // and not by the order of the calls.
        s.SetDigest(2, b);
        s.SetDigest(1, c);
        EXPECT_EQ(s.GetDigest(0), a);
        EXPECT_EQ(s.GetDigest(1), c);
        EXPECT_EQ(s.GetDigest(2), b);
        EXPECT_EQ(MissingDigestText(s, -5), "Out of range: Signature does not contain a digest with typeId = -5");
    }
    EXPECT_EQ(released, 3);
}

TEST(Signature, SecondDigestUnderTheSameIdIsNotStored) {
    int released = 0;
    CountingDigest b(&released);
    {
        PlainSignature s;
        s.SetDigest(0, new CountingDigest(&released));
        DigestBase* first = s.GetDigest(0);
        // This call hands the first digest over to the signature although b itself is turned away,
        // so released ends at 1. b is destroyed only when the test returns, after the count is
        // read.
        s.SetDigest(0, &b);
        EXPECT_EQ(s.GetDigest(0), first);
    }
    EXPECT_EQ(released, 1);  // the first one, now in the table; b is the caller's
}

TEST(Signature, AdditionalInfoIsReplacedAndNeverReleased) {
    soapWrap::Binary p, q;
    PlainSignature s;
    s.SetAdditionalInfo(7, &p);
    s.SetAdditionalInfo(7, &q);
    EXPECT_EQ(s.GetAdditionalInfo(7), &q);
    EXPECT_EQ(s.GetAdditionalInfo(8), nullptr);
}
