/*
 * Checks PgpSignature::Verify on detached signatures over data.txt, along with the errors and
 * unimplemented calls around it. A signature packet is read into a PgpMessage, its _SignatureData
 * goes into a PgpSignature, an unfinished SHA-1 digest of the data goes into slot 0, and the key
 * comes from the file set in CertificateManager. The outcome is a result and a message, and the
 * main table shows the order in which mismatches are found: hash prefix, key ID, then the
 * signature value.
 */
#include "openpgp/PgpSignature.h"

#include <gtest/gtest.h>

#include "entry/CertificateManager.h"
#include "crypto/Digest.h"
#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "openpgp/PgpMessage.h"
#include "PgpTestPackets.h"
#include "Reframing.h"

using namespace pgptest;

namespace {

std::unique_ptr<PgpMessage> Read(const Bytes& data) {
    return std::make_unique<PgpMessage>(data.data(), static_cast<std::uint32_t>(data.size()));
}

// The unfinished SHA-1 digest of data, as the signer hands it over.
std::unique_ptr<Digest> Sha1Of(const Bytes& data) {
    auto digest = std::make_unique<Digest>(soapWrap::Sha1);
    digest->Update(data.data(), data.size());
    // Left open because the signature's own hashed octets still have to follow the data.
    return digest;
}

struct Outcome {
    ProcessingResult result;
    std::string message;
};

// Verifies the signature packet against the digest with the store's key file set to keyFile.
Outcome VerifyWith(const Bytes& signaturePacket, DigestBase* digest, const std::string& keyFile) {
    // Nothing here restores the path afterwards, so each call sets its own, and it has to be in
    // place before the key is loaded.
    CertificateManager::Instance()->SetPgpPublicKeyFilePath(FixturePath(keyFile));
    auto message = Read(signaturePacket);
    // The signature gets a bare pointer into message, which is declared first and so destroyed
    // after it. The digest likewise stays the caller's to keep alive.
    PgpSignature signature(message->_SignatureData.get());
    signature.SetDigest(0, digest);
    Outcome outcome{NotSigned, ""};
    outcome.result = signature.Verify(outcome.message);
    return outcome;
}

}  // namespace

TEST(PgpSignature, VerifiesDetachedSignaturesOfBothVersions) {
    const Bytes data = ReadFixture("data.txt");
    Bytes otherData = data;
    otherData.back() ^= 0x01;
    Bytes badValue = ReadFixture("data.txt.v3.sig");
    // The last octet belongs to the RSA value, so the packet still parses and passes the prefix
    // and key ID comparisons. It fails on the value itself, which leaves the message empty.
    badValue.back() ^= 0x01;
    // The v4 signature re-wrapped as v3 of type 0xFF over data that ends in the v4 trailer: the
    // same digest input as the genuine one.
    const ReframedSignature reframed = ReframedAsVersion3(ReadFixture("data.txt.v4.sig"));
    const Bytes reframedData = data + reframed.movedOctets;
    // The v3 hash octet is not signed; the value is SHA-1 whatever it names.
    const auto relabelled = [](std::uint8_t algorithm) {
        Bytes signature = ReadFixture("data.txt.v3.sig");
        // The index is 3 header octets, version, length, 5 hashed octets, 8 of key ID and the key
        // algorithm: 3 + 1 + 1 + 5 + 8 + 1 = 19.
        signature.at(19) = algorithm;  // after tag, length, version, hashed material, key ID, key algorithm
        return signature;
    };

    const std::string differentKey = " The file is signed with a different PGP certificate";
    const std::string wrongDigest = " Digest does not correspondent to the signature";
    // The data member is a reference, so each row must name an object that outlives the table. The
    // re-wrapped row has matching digest input and the right key, so its refusal rests on the
    // signature type.
    const struct {
        const char* name;
        Bytes signature;
        const Bytes& data;
        const char* keyFile;
        ProcessingResult result;
        std::string message;
    } cases[] = {
        {"v3", ReadFixture("data.txt.v3.sig"), data, "gpg1-key.pub", Signed, ""},
        {"v3, armored key", ReadFixture("data.txt.v3.sig"), data, "gpg1-key.asc", Signed, ""},
        {"v4", ReadFixture("data.txt.v4.sig"), data, "gpg2-key.pub", Signed, ""},
        {"v4, armored CR LF key", ReadFixture("data.txt.v4.sig"), data, "gpg2-key-crlf.asc", Signed, ""},
        {"v3, other key", ReadFixture("data.txt.v3.sig"), data, "other-key.pub", InvalidSignature, differentKey},
        {"v4, other key", ReadFixture("data.txt.v4.sig"), data, "gpg1-key.pub", InvalidSignature, differentKey},
        {"v3, other data", ReadFixture("data.txt.v3.sig"), otherData, "gpg1-key.pub", InvalidSignature, wrongDigest},
        {"v4, other data", ReadFixture("data.txt.v4.sig"), otherData, "gpg2-key.pub", InvalidSignature, wrongDigest},
        // The hash prefix is compared before the key ID.
        {"v3, other data and other key", ReadFixture("data.txt.v3.sig"), otherData, "other-key.pub", InvalidSignature,
         wrongDigest},
        {"v3, changed signature value", badValue, data, "gpg1-key.pub", InvalidSignature, ""},
        {"v4 re-wrapped as v3 of type 0xFF", reframed.packet, reframedData, "gpg2-key.pub", InvalidSignature,
         PgpSignatureData::NotBinaryDocumentReason},
        {"v3 relabelled MD5", relabelled(1), data, "gpg1-key.pub", InvalidSignature, wrongDigest},
        {"v3 relabelled RIPEMD-160", relabelled(3), data, "gpg1-key.pub", InvalidSignature, wrongDigest},
        {"v3 relabelled 0", relabelled(0), data, "gpg1-key.pub", InvalidSignature, wrongDigest},
    };
    for (const auto& c : cases) {
        auto digest = Sha1Of(c.data);
        const Outcome outcome = VerifyWith(c.signature, digest.get(), c.keyFile);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
    }
}

TEST(PgpSignature, LeavesTheDigestInTheSlotUnfinished) {
    auto digest = Sha1Of(ReadFixture("data.txt"));
    const Bytes v3 = ReadFixture("data.txt.v3.sig");
    EXPECT_EQ(VerifyWith(v3, digest.get(), "gpg1-key.pub").result, Signed);
    // A second success needs the first call to have left the digest as it was, neither finished
    // nor extended by the signature's own octets.
    EXPECT_EQ(VerifyWith(v3, digest.get(), "gpg1-key.pub").result, Signed);
}

TEST(PgpSignature, KeyFileErrorsPassThrough) {
    // The key is loaded before anything is compared, so a wrong digest still reports the key file.
    auto digest = Sha1Of(Text("other data"));
    const std::string missing = FixturePath("no-such-key.pub");
    EXPECT_EQ(ErrorOf<EngineException>([&] { VerifyWith(ReadFixture("data.txt.v3.sig"), digest.get(), "no-such-key.pub"); }),
              "File operation error: File not found: Cannot find file " + missing + ": No such file or directory");
    // The detached signature itself reads well, as the table of the first test shows, so the
    // refused hash algorithm comes from the key file.
    EXPECT_EQ(ErrorOf<EngineException>([&] { VerifyWith(ReadFixture("data.txt.v3.sig"), digest.get(), "gpg2-default-key.pub"); }),
              "Invalid format of data: Hash algorithm is not supported");
}

TEST(PgpSignature, SigningAndSizesAreNotImplemented) {
    auto message = Read(ReadFixture("data.txt.v3.sig"));
    PgpSignature signature(message->_SignatureData.get());
    std::string text = "unchanged";
    // Sign reports failure through its return value and leaves the text as it was, whereas the two
    // getters throw.
    EXPECT_EQ(signature.Sign(nullptr, nullptr, text), 2);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(ErrorOf<EngineException>([&] { signature.GetHashAlgorithm(); }),
              "Not implemented: PgpSignature::GetHashAlgorithm() is not implemented");
    EXPECT_EQ(ErrorOf<EngineException>([&] { signature.GetSignedSize(); }),
              "Not implemented: PgpSignature::GetSignedSize() is not implemented");
}
