/*
 * Checks how the certificate store loads PGP public key files, when it reads a file again and
 * which files and formats it refuses. A test sets the path on the shared instance, asks for the
 * certificate and recognises the key by the issuer ID in its signature. The path and the loaded
 * certificate stay in the store between calls, and the store owns what it returns: a pointer is
 * good until a later load succeeds and replaces it.
 */
#include "entry/CertificateManager.h"

#include <gtest/gtest.h>

#include "support/Base.h"
#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "PgpTestPackets.h"

using namespace pgptest;

namespace {

// The store is process-wide: every test sets the path it needs.
CertificateManager* StoreWithKey(const std::string& path) {
    CertificateManager* store = CertificateManager::Instance();
    store->SetPgpPublicKeyFilePath(path);
    return store;
}

std::string KeyIdOf(Certificate* certificate) {
    // The cast is unchecked, so this takes only certificates that came from a PGP key file. The
    // eight ID bytes print as sixteen upper-case digits.
    return Base::DumpBufferToString(static_cast<PgpCertificate*>(certificate)->_Message->_SignatureData->_IssuerID, 8,
                                    true);
}

}  // namespace

TEST(CertificateManager, InstanceIsOneStoreCountingItsAccesses) {
    CertificateManager* first = CertificateManager::Instance();
    // Read after the first access, so that the single Instance call below accounts for the whole
    // difference of one; reading _Self and _Count directly counts nothing.
    const std::uint32_t count = CertificateManager::_Count;
    EXPECT_EQ(CertificateManager::Instance(), first);
    EXPECT_EQ(CertificateManager::_Self, first);
    EXPECT_EQ(CertificateManager::_Count, count + 1);
}

TEST(CertificateManager, EachLoadReadsTheKeyFileAgain) {
    CertificateManager* store = StoreWithKey(FixturePath("gpg1-key.pub"));
    Certificate* first = store->LoadPgpPublicKey();
    Certificate* second = store->LoadPgpPublicKey();
    // The first certificate is released when the second is stored (the leak check would see it).
    EXPECT_NE(first, second);
    EXPECT_EQ(KeyIdOf(second), "AE086F74E2D99050");

    store->SetPgpPublicKeyFilePath(FixturePath("gpg2-key.asc"));
    EXPECT_EQ(KeyIdOf(store->LoadPgpPublicKey()), "95F483CAF07FAD04");
}

TEST(CertificateManager, LoadOnceReadsTheKeyFileOnceUntilThePathIsSetAgain) {
    // A temporary copy, because the test replaces the contents under an unchanged path: the key ID
    // then tells a fresh read from a remembered certificate.
    const std::string key = WriteTemporary("certificate-manager-once.pub", ReadFixture("gpg1-key.pub"));
    CertificateManager* store = StoreWithKey(key);
    Certificate* first = store->LoadPgpPublicKeyOnce();
    WriteBytes(key, ReadFixture("other-key.pub"));
    // The file holds another key by now, so the same pointer with the old ID means that it was not
    // read again.
    EXPECT_EQ(store->LoadPgpPublicKeyOnce(), first);
    EXPECT_EQ(KeyIdOf(first), "AE086F74E2D99050");

    // Setting the path, even to the same file, starts a new verification with a new read.
    store->SetPgpPublicKeyFilePath(key);
    EXPECT_EQ(KeyIdOf(store->LoadPgpPublicKeyOnce()), "1B2163301D5D629F");

    // A plain load releases the remembered certificate: the next request reads again instead of
    // handing out the released one.
    store->LoadPgpPublicKeyOnce();
    WriteBytes(key, ReadFixture("gpg2-key.pub"));
    store->LoadPgpPublicKey();
    WriteBytes(key, ReadFixture("gpg1-key.pub"));
    // Three keys tell the outcomes apart: the ID of other-key would mean the remembered
    // certificate was handed out, that of gpg2-key the one from the plain load, and only gpg1-key
    // comes from a new read.
    EXPECT_EQ(KeyIdOf(store->LoadPgpPublicKeyOnce()), "AE086F74E2D99050");

    // A failed load is not remembered.
    store->SetPgpPublicKeyFilePath(key);
    WriteBytes(key, Bytes{});
    EXPECT_THROW(store->LoadPgpPublicKeyOnce(), DataFormatException);
    // The path is not set again after the failure, so the next request has to read the file of its
    // own accord.
    WriteBytes(key, ReadFixture("other-key.pub"));
    EXPECT_EQ(KeyIdOf(store->LoadPgpPublicKeyOnce()), "1B2163301D5D629F");
}

TEST(CertificateManager, KeyIdOfAKeyWithSubkeysIsTheBindingSignatureIssuer) {
    // The raw and the armored file of the same key must give the same ID.
    const std::pair<const char*, const char*> keys[] = {{"subkey-key.pub", "7D9B01DB867BE1C3"},
                                                        {"subkey-key.asc", "7D9B01DB867BE1C3"},
                                                        {"enc-subkey-key.pub", "A5AED1B2BC8949D4"}};
    for (const auto& [file, keyId] : keys) {
        EXPECT_EQ(KeyIdOf(StoreWithKey(FixturePath(file))->LoadPgpPublicKey()), keyId) << file;
    }
}

TEST(CertificateManager, RefusesMissingAndUnusableKeyFiles) {
    const Bytes key = ReadFixture("gpg1-key.pub");
    const std::string empty = WriteTemporary("certificate-manager-empty.pub", Bytes{});
    const std::string missing = FixturePath("no-such-key.pub");
    // The errors are compared whole, including the prefixes that the exception classes put before
    // the message. An empty path is reported like a missing file, while a folder gets the same
    // answer as an empty file.
    const struct {
        const char* name;
        std::string path;
        std::string error;
    } cases[] = {
        {"missing", missing, "File operation error: File not found: Cannot find file " + missing + ": No such file or directory"},
        {"empty path", "", "File operation error: File not found: Cannot find file : No such file or directory"},
        {"empty file", empty, "Invalid format of data: PGP public key packet is missing"},
        {"folder", SIGNING_FIXTURES, "Invalid format of data: PGP public key packet is missing"},
        {"SHA-512 self-signature", FixturePath("gpg2-default-key.pub"), "Invalid format of data: Hash algorithm is not supported"},
        {"not a key", FixturePath("data.txt"), "Invalid format of data: PGP public key is not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf<EngineException>([&] { StoreWithKey(c.path)->LoadPgpPublicKey(); }), c.error) << c.name;
    }
}

TEST(CertificateManager, AFailedLoadKeepsTheEarlierCertificate) {
    CertificateManager* store = StoreWithKey(FixturePath("gpg1-key.pub"));
    Certificate* good = store->LoadPgpPublicKey();
    store->SetPgpPublicKeyFilePath(FixturePath("gpg2-default-key.pub"));
    EXPECT_THROW(store->LoadPgpPublicKey(), DataFormatException);
    // Reads through the old pointer on purpose: had the failed load released the earlier
    // certificate first, this would touch freed memory.
    EXPECT_EQ(KeyIdOf(good), "AE086F74E2D99050");
}

TEST(CertificateManager, OnlyPgpPublicKeyFilesAreImplemented) {
    CertificateManager* store = CertificateManager::Instance();
    const std::string notImplemented = "Not implemented: Not implemented certificate format";
    // PgpPublicKeyFile is 2, so these are values on both sides of it. The enumeration has a fixed
    // underlying type, which makes the casts of unlisted values well defined.
    for (int format : {0, 1, 3, -1}) {
        const auto f = static_cast<soapWrap::CertificateFileFormat>(format);
        // A null buffer with a length of 100: the format has to be refused before any byte is
        // looked at.
        EXPECT_EQ(ErrorOf<EngineException>([&] { store->CreateCertificate(nullptr, 100, f); }), notImplemented) << format;
        EXPECT_EQ(ErrorOf<EngineException>([&] { store->LoadCertificateFromFile(FixturePath("gpg1-key.pub"), f); }), notImplemented) << format;
    }
    // The file is read before the format is looked at.
    EXPECT_THROW(store->LoadCertificateFromFile(FixturePath("no-such-key.pub"), static_cast<soapWrap::CertificateFileFormat>(1)),
                 FileNotFoundException);
}
