// OpenPGP version 6 keys and signatures (RFC 9580), ECDSA, Ed25519, Ed448 and SHA-3, key expiry, and
// PgpKeyring::Check, over the real packages and keys of tests/fixtures/v6 (GnuPG and OpenPGP.js
// output, see its README) and rpm's public v6 test keys (tests/fixtures/rpm-keys).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/Digest.h"
#include "openpgp/PgpKeyring.h"
#include "openpgp/PgpPacketReader.h"
#include "openpgp/PgpPostQuantumAlgorithm.h"
#include "support/Base.h"
#include "support/Base64.h"
#include "ErrorOf.h"
#include "FuzzEntries.h"
#include "PackageMap.h"
#include "PgpTestPackets.h"

using namespace pgptest;

namespace {

constexpr std::uint32_t OpenPgpTag = 278;
constexpr std::uint32_t RsaHeaderTag = 268;
constexpr std::uint32_t DsaHeaderTag = 267;

Bytes V6Fixture(const std::string& name) { return ReadFixture("v6/" + name); }

std::string Hex(std::span<const std::uint8_t> octets) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t octet : octets) {
        text += Digits[octet >> 4];
        text += Digits[octet & 0x0F];
    }
    return text;
}

Bytes DecodeBase64(const std::string& text) {
    std::uint32_t length = 0;
    const auto decoded =
        Base64::Decode(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()), length);
    if (!decoded) return {};
    return Bytes(decoded.get(), decoded.get() + length);
}

// What a v6 fixture package holds for the OpenPGP layer: the signed main header and the
// signature packets of 278 (decoded), 268 and 267.
struct SignedPackage {
    Bytes mainHeader;
    std::vector<std::string> openPgpTexts;
    std::vector<Bytes> openPgp;
    Bytes rsaHeader;
    Bytes dsaHeader;

    explicit SignedPackage(const std::string& name) {
        const Bytes bytes = V6Fixture(name);
        const PackageMap map(bytes);
        mainHeader.assign(bytes.begin() + static_cast<std::ptrdiff_t>(map.mainHeaderOffset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(map.payloadOffset));
        std::uint32_t count = 0;
        if (const std::size_t at = map.EntryData(bytes, OpenPgpTag, &count); at != 0) {
            std::size_t cursor = at;
            for (std::uint32_t i = 0; i < count; ++i) {
                const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(cursor), bytes.end(), 0);
                openPgpTexts.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(cursor), end);
                openPgp.push_back(DecodeBase64(openPgpTexts.back()));
                cursor = static_cast<std::size_t>(end - bytes.begin()) + 1;
            }
        }
        for (auto [tag, out] : {std::pair{RsaHeaderTag, &rsaHeader}, std::pair{DsaHeaderTag, &dsaHeader}}) {
            std::uint32_t length = 0;
            if (const std::size_t at = map.EntryData(bytes, tag, &length); at != 0) {
                out->assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
            }
        }
    }
};

// The packets of an armored key file of one block.
Bytes Dearmored(const Bytes& armored) {
    const std::string text(armored.begin(), armored.end());
    const std::size_t start = text.find("\n\n") + 2;
    // The checksum line is optional, and OpenPGP.js writes none.
    const std::size_t checksum = text.find("\n=", start);
    const std::size_t end = checksum != std::string::npos ? checksum : text.find("\n-----END", start);
    std::string body;
    for (char ch : text.substr(start, end - start)) {
        if (ch != '\n') body += ch;
    }
    return DecodeBase64(body);
}

PgpKeyring KeyringOf(const std::string& name) {
    const Bytes file = name.starts_with("rpm.org") ? ReadFixture("rpm-keys/" + name) : V6Fixture(name);
    return PgpKeyring(std::span<const std::uint8_t>(file));
}

// The main header's digest as a package check hands it over: started by the signature itself.
std::unique_ptr<DigestBase> HeaderDigest(const PgpSignatureData& signature, const Bytes& mainHeader) {
    auto digest = signature.StartDigest();
    if (!digest) throw std::runtime_error("no digest for the signature's hash");
    digest->Update(mainHeader.data(), mainHeader.size());
    return digest;
}

std::string StatusName(PgpSignatureStatus status) {
    switch (status) {
    case PgpSignatureStatus::Verified:
        return "verified";
    case PgpSignatureStatus::Ignored:
        return "ignored";
    case PgpSignatureStatus::Bad:
        return "bad";
    case PgpSignatureStatus::Unreadable:
        return "unreadable";
    }
    return "?";
}

}  // namespace

// Fingerprints and key IDs as GnuPG, OpenPGP.js and rpm print them: version 4 SHA-1 with the key ID
// at the end, version 6 SHA-256 with the key ID at the start.
TEST(PgpVersion6Keys, FingerprintsAndKeyIdsAreTheOnesTheToolsPrint) {
    struct Case {
        const char* file;
        std::size_t entry;
        std::uint8_t version;
        std::uint8_t algorithm;
        const char* fingerprint;
        bool canVerify;
    };
    const Case cases[] = {
        // rpm's own v6 test keys, as rpm's tests print them.
        {"rpm.org-v6-ed25519-test.asc", 0, 6, 27, "036824f0ac60aed6f1a3256f88190469f6d7255e3d8e41c577233aa03e0bb9d3", true},
        {"rpm.org-v6-rsa4k-test.asc", 0, 6, 1, "b0c818335157193717c146bc4092292808d5c705710509340033080ebe457eca", true},
        {"v4-rsa2048.asc", 0, 4, 1, "acb9499ade646b5d7b0a23194af9150430815a11", true},
        {"v4-ed25519.asc", 0, 4, 22, "6f082101d971f9f42c1924797faf4935e88bf0dd", true},
        {"v4-nistp256.asc", 0, 4, 19, "b4fb61405163a237111b91e5a975b7e9c17fc97a", true},
        {"v4-nistp384.asc", 0, 4, 19, "4e92f550993315a42a55b62d27fe43b521c89d38", true},
        {"v4-nistp521.asc", 0, 4, 19, "7fa84052ca16124260d56af1fb3750c514edd6b0", true},
        {"v4-expired-subkey.asc", 1, 4, 22, "b44d2fb95da962177e5fa2cc5fb88bbd373d3d6b", true},
        {"v6-ed25519.asc", 0, 6, 27, "c92104620e2aa0935c34dd1f71d56dc6458f74c756c623e8ad6bb827f6deb616", true},
        // The encryption subkeys are read and shown, and cannot verify.
        {"v6-ed25519.asc", 1, 6, 25, "831663ddf70b6f22d340cbb113f5999406c8a895828341ba936fc89443504e19", false},
        {"v6-ed448.asc", 0, 6, 28, "2679340cf41a07a1644d978b0d35cb7adc3d671ef565e8d57c35d1dda2f250c4", true},
        {"v6-ed448.asc", 1, 6, 26, "85cb74f5e18f86ab24e391d4ccc8f975f4ff3b1cce5e490cc9c3e0f91f217ed8", false},
        {"v6-rsa3072.asc", 0, 6, 1, "ac4a2eb86036731f314b8a37f55be050cff4e17ad4d0570fb10fbf755c55c54e", true},
        {"v6-expired-key.asc", 0, 6, 27, "9840b8b1c26623fba00acc707a615b9ded5d9fe0bd8bfaa08c9ec50eaad232aa", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " entry " + std::to_string(c.entry));
        const PgpKeyring keyring = KeyringOf(c.file);
        ASSERT_GT(keyring.Entries().size(), c.entry);
        const PgpKeyringEntry& entry = keyring.Entries()[c.entry];
        ASSERT_TRUE(entry._Key);
        const PgpKey& key = *entry._Key;
        EXPECT_EQ(key._Version, c.version);
        EXPECT_EQ(key._Algorithm, c.algorithm);
        EXPECT_EQ(Hex(key._Fingerprint), c.fingerprint);
        const std::span<const std::uint8_t> fingerprint(key._Fingerprint);
        EXPECT_EQ(Hex(key._KeyID), Hex(c.version == 6 ? fingerprint.first(8) : fingerprint.last(8)));
        EXPECT_EQ(key.CanVerify(), c.canVerify) << key._Unsupported;
    }
}

// The keyring rules hold for version 6 as for version 4: a primary key is a candidate through its
// direct-key or user ID self-signatures, a subkey through its binding and back-signature, and key
// flags without the signing flag rule a key out (rpm's v6 keys certify with the primary key and
// sign with the subkey; OpenPGP.js's encrypt with theirs).
TEST(PgpVersion6Keys, SelfSignaturesAndBindingsVerify) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"rpm.org-v6-ed25519-test.asc", {"Its key flags do not allow signing", ""}},
        {"rpm.org-v6-rsa4k-test.asc", {"Its key flags do not allow signing", ""}},
        {"v6-ed25519.asc", {"", "Public key algorithm X25519 is not supported"}},
        {"v6-ed448.asc", {"", "Public key algorithm X448 is not supported"}},
        {"v6-rsa3072.asc", {"", "Its key flags do not allow signing"}},
        {"v4-nistp256.asc", {""}},
        {"v4-nistp384.asc", {""}},
        {"v4-nistp521.asc", {""}},
        {"v4-expired-subkey.asc", {"Its key flags do not allow signing", ""}},
    };
    for (const auto& [file, reasons] : cases) {
        SCOPED_TRACE(file);
        const PgpKeyring keyring = KeyringOf(file);
        std::vector<std::string> found;
        for (const PgpKeyringEntry& entry : keyring.Entries()) found.push_back(entry._Reason);
        EXPECT_EQ(found, reasons);
        const PgpKeyringEntry& primary = keyring.Entries().front();
        EXPECT_TRUE(std::all_of(primary._UserIDVerified.begin(), primary._UserIDVerified.end(), [](bool v) { return v; }));
        EXPECT_FALSE(primary._BindingHashAlgorithms.empty());
    }
    // The direct-key signature of a version 6 key sets its flags (OpenPGP.js: certify and sign).
    EXPECT_EQ(KeyringOf("v6-ed25519.asc").Entries().front()._KeyFlags, std::optional<std::uint8_t>(0x03));
    // With another salt in each self-signature the key has none that verifies: the salt is hashed
    // first.
    Bytes packets = Dearmored(V6Fixture("v6-ed448.asc"));
    ASSERT_TRUE(PgpKeyring(std::span<const std::uint8_t>(packets)).Entries().front()._IsCandidate);
    PgpPacketReader reader(packets);
    std::vector<std::size_t> salts;
    while (auto packet = reader.Next()) {
        if (packet->_Tag != 2) continue;
        const auto body = packet->Body();
        const std::size_t hashed = BigEndian32(Bytes(body.begin() + 4, body.begin() + 8), 0);
        const std::size_t unhashed = BigEndian32(Bytes(body.begin() + 8 + hashed, body.begin() + 12 + hashed), 0);
        salts.push_back(static_cast<std::size_t>(body.data() - packets.data()) + 12 + hashed + unhashed + 2 + 1);
    }
    ASSERT_FALSE(salts.empty());
    for (std::size_t at : salts) packets[at] ^= 0x01;
    const PgpKeyring resalted{std::span<const std::uint8_t>(packets)};
    EXPECT_EQ(resalted.Entries().front()._Reason, "No self-signature of the key verifies");
}

// Every signature kind of the fixtures verifies with its signer's key, is ignored by a keyring
// without its issuer, and is bad once the signed main header changes.
TEST(PgpVersion6Signatures, EachKindVerifiesWithItsKeyOnly) {
    struct Case {
        const char* package;
        const char* key;
        std::uint8_t version;
        std::uint8_t algorithm;
        std::uint8_t hash;
    };
    const Case cases[] = {
        {"v6-v4sig-rsa2048.rpm", "v4-rsa2048.asc", 4, 1, 8},
        {"v6-v4sig-rsa2048-sha1.rpm", "v4-rsa2048.asc", 4, 1, 2},
        {"v6-v4sig-gpg1-rsa2048.rpm", "v4-gpg1-rsa2048.asc", 4, 1, 8},
        {"v6-v4sig-ed25519.rpm", "v4-ed25519.asc", 4, 22, 8},
        {"v6-v4sig-nistp256.rpm", "v4-nistp256.asc", 4, 19, 8},
        {"v6-v4sig-nistp384.rpm", "v4-nistp384.asc", 4, 19, 9},
        {"v6-v4sig-nistp521.rpm", "v4-nistp521.asc", 4, 19, 10},
        {"v6-v6sig-ed25519-sha256.rpm", "v6-ed25519.asc", 6, 27, 8},
        {"v6-v6sig-ed25519-sha3-256.rpm", "v6-ed25519.asc", 6, 27, 12},
        {"v6-v6sig-ed448-sha512.rpm", "v6-ed448.asc", 6, 28, 10},
        {"v6-v6sig-ed448-sha3-512.rpm", "v6-ed448.asc", 6, 28, 14},
        {"v6-v6sig-rsa3072-sha512.rpm", "v6-rsa3072.asc", 6, 1, 10},
        {"v6-v6sig-rsa3072-sha3-256.rpm", "v6-rsa3072.asc", 6, 1, 12},
        {"v6-rotation.rpm", "rotation-keys.asc", 4, 1, 8},
    };
    const PgpKeyring stranger = KeyringOf("v6-stranger.asc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        const SignedPackage package(c.package);
        ASSERT_FALSE(package.openPgp.empty());
        const Bytes& packet = package.openPgp.front();
        const auto signature = PgpSignatureData::ReadModern(packet);
        EXPECT_EQ(signature->_Version, c.version);
        EXPECT_EQ(signature->_PublicKeyAlgorithm, c.algorithm);
        EXPECT_EQ(signature->_HashAlgorithmId, c.hash);
        EXPECT_EQ(signature->_Salt.size(), c.version == 6 ? CreatePgpHashDigest(c.hash)->GetLength() / 2 : 0u)
            << "the salt is half the digest for these hashes";
        EXPECT_TRUE(signature->_Unsupported.empty()) << signature->_Unsupported;

        const PgpKeyring keyring = KeyringOf(c.key);
        std::string message;
        EXPECT_EQ(keyring.Verify(*signature, *HeaderDigest(*signature, package.mainHeader), message), Signed) << message;
        const PgpSignatureCheck check = keyring.Check(packet, package.mainHeader);
        EXPECT_EQ(StatusName(check._Status), "verified") << check._Reason;
        ASSERT_NE(check._Entry, nullptr);
        EXPECT_TRUE(check._Entry->_Key->IsIssuerOf(*signature));

        const PgpSignatureCheck strange = stranger.Check(packet, package.mainHeader);
        EXPECT_EQ(StatusName(strange._Status), "ignored");
        EXPECT_EQ(strange._Reason, "The issuer " + Base::DumpBufferToString(strange._Issuer.data(), strange._Issuer.size(), true) +
                                       " is not in the key file");
        EXPECT_EQ(strange._Entry, nullptr);

        Bytes otherHeader = package.mainHeader;
        otherHeader[otherHeader.size() / 2] ^= 0x01;
        const PgpSignatureCheck tampered = keyring.Check(packet, otherHeader);
        EXPECT_EQ(StatusName(tampered._Status), "bad");
        EXPECT_EQ(tampered._Reason, "The signature does not verify with the PGP certificate");
        message.clear();
        EXPECT_EQ(keyring.Verify(*signature, *HeaderDigest(*signature, otherHeader), message), InvalidSignature);
        EXPECT_EQ(message, " The signature does not verify with the PGP certificate");
    }
}

// The version 4 compatibility copies in 268 and 267 are the same packets as the 278 elements.
TEST(PgpVersion6Signatures, CompatibilityCopiesVerifyAsTheirElement) {
    const std::pair<const char*, const char*> cases[] = {{"v6-v4compat-rsa2048.rpm", "v4-rsa2048.asc"},
                                                         {"v6-v4compat-ed25519.rpm", "v4-ed25519.asc"},
                                                         {"v4-rsa-with-278.rpm", "v4-rsa2048.asc"}};
    for (const auto& [name, key] : cases) {
        SCOPED_TRACE(name);
        const SignedPackage package(name);
        const Bytes& copy = package.rsaHeader.empty() ? package.dsaHeader : package.rsaHeader;
        EXPECT_EQ(copy, package.openPgp.front());
        EXPECT_EQ(StatusName(KeyringOf(key).Check(copy, package.mainHeader)._Status), "verified");
    }
    // v4-rsa-with-278.rpm's second element is a v6 signature over the v4 main header.
    const SignedPackage package("v4-rsa-with-278.rpm");
    ASSERT_EQ(package.openPgp.size(), 2u);
    EXPECT_EQ(StatusName(KeyringOf("v6-ed25519.asc").Check(package.openPgp[1], package.mainHeader)._Status), "verified");
    EXPECT_EQ(StatusName(KeyringOf("v4-rsa2048.asc").Check(package.openPgp[1], package.mainHeader)._Status), "ignored");
    const SignedPackage only("v4-only-278.rpm");
    EXPECT_EQ(StatusName(KeyringOf("v6-ed25519.asc").Check(only.openPgp.front(), only.mainHeader)._Status), "verified");
}

// The elements of the packages with several signatures, one by one, as a rule over all of them
// sees them.
TEST(PgpKeyringCheck, EachElementOfSeveralSignatures) {
    struct Case {
        const char* package;
        const char* key;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {"v6-stranger-and-trusted.rpm", "v6-ed25519.asc", {"ignored", "verified"}},
        {"v6-stranger-and-trusted.rpm", "v6-stranger.asc", {"verified", "ignored"}},
        {"v6-trusted-and-corrupt.rpm", "v6-ed25519.asc", {"verified", "bad"}},
        {"v6-unreadable-packet.rpm", "v6-ed25519.asc", {"verified", "unreadable"}},
        {"v6-rotation.rpm", "rotation-keys.asc", {"verified", "verified"}},
        {"v6-rotation.rpm", "v6-ed25519.asc", {"ignored", "verified"}},
        {"v6-rotation.rpm", "v4-rsa2048.asc", {"verified", "ignored"}},
        {"v4-rsa-with-278.rpm", "rotation-keys.asc", {"verified", "verified"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.package) + " with " + c.key);
        const SignedPackage package(c.package);
        const PgpKeyring keyring = KeyringOf(c.key);
        std::vector<std::string> statuses;
        for (const Bytes& packet : package.openPgp) {
            statuses.push_back(StatusName(keyring.Check(packet, package.mainHeader)._Status));
        }
        EXPECT_EQ(statuses, c.statuses);
    }
    const SignedPackage unreadable("v6-unreadable-packet.rpm");
    const PgpSignatureCheck check = KeyringOf("v6-ed25519.asc").Check(unreadable.openPgp[1], unreadable.mainHeader);
    EXPECT_EQ(check._Reason, "Invalid format of data: OpenPGP packet runs past the end of the data");
    EXPECT_EQ(check._Signature, nullptr);
    // Text that is no base64 at all never reaches the keyring: it decodes to nothing.
    const SignedPackage notBase64("v6-unreadable-base64.rpm");
    EXPECT_EQ(notBase64.openPgpTexts[1], "not-a-signature");
    EXPECT_TRUE(notBase64.openPgp[1].empty());
    EXPECT_EQ(StatusName(KeyringOf("v6-ed25519.asc").Check(notBase64.openPgp[1], notBase64.mainHeader)._Status),
              "unreadable");
}

// A signature made after its key or subkey had expired does not verify; one made before still
// does, whatever the clock says now.
TEST(PgpKeyringCheck, ExpiryIsJudgedAtTheSignaturesCreationTime) {
    // 2025-01-02 01:00 UTC: both keys were made at 2025-01-01 00:00 and live 25 hours.
    constexpr std::uint64_t ExpiresAt = 1735779600;
    struct Case {
        const char* package;
        const char* key;
        std::size_t expiringEntry;
        const char* status;
        const char* reason;
    };
    const Case cases[] = {
        {"v6-expired-subkey-early.rpm", "v4-expired-subkey.asc", 1, "verified", ""},
        {"v6-expired-subkey-late.rpm", "v4-expired-subkey.asc", 1, "ignored",
         "The signature was made after its issuer, subkey 5FB88BBD373D3D6B, had expired"},
        {"v6-expired-key-early.rpm", "v6-expired-key.asc", 0, "verified", ""},
        {"v6-expired-key-late.rpm", "v6-expired-key.asc", 0, "ignored",
         "The signature was made after its issuer, key 9840B8B1C26623FB, had expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        const SignedPackage package(c.package);
        const PgpKeyring keyring = KeyringOf(c.key);
        ASSERT_TRUE(keyring.Entries()[c.expiringEntry]._ExpiresAt.has_value());
        EXPECT_EQ(*keyring.Entries()[c.expiringEntry]._ExpiresAt, ExpiresAt);
        const PgpSignatureCheck check = keyring.Check(package.openPgp.front(), package.mainHeader);
        EXPECT_EQ(StatusName(check._Status), c.status);
        EXPECT_EQ(check._Reason, c.reason);
        const auto signature = PgpSignatureData::ReadModern(package.openPgp.front());
        std::string message;
        const ProcessingResult result = keyring.Verify(*signature, *HeaderDigest(*signature, package.mainHeader), message);
        EXPECT_EQ(result, std::string(c.status) == "verified" ? Signed : InvalidSignature);
        EXPECT_EQ(message, std::string(c.status) == "verified" ? "" : " The signature was made after its PGP key had expired");
    }
    // Keys without an expiration never expire.
    EXPECT_FALSE(KeyringOf("v6-ed25519.asc").Entries().front()._ExpiresAt.has_value());
    EXPECT_FALSE(KeyringOf("v4-rsa2048.asc").Entries().front()._ExpiresAt.has_value());
}

// The post-quantum algorithms are read and refused by name: their keys are never candidates, and
// their signatures are ignored like a stranger's, so they never make a package bad.
// Where this OpenSSL lacks them (3.0), and always for an unknown algorithm.
TEST(PgpKeyringCheck, PostQuantumKeysAndSignaturesAreRefusedByName) {
    const std::pair<std::uint8_t, const char*> algorithms[] = {
        {30, "ML-DSA-65+Ed25519"}, {31, "ML-DSA-87+Ed448"}, {32, "SLH-DSA-SHAKE-128s"},
        {33, "SLH-DSA-SHAKE-128f"}, {34, "SLH-DSA-SHAKE-256s"}, {99, "99"}};
    for (const auto& [algorithm, name] : algorithms) {
        SCOPED_TRACE(name);
        // Where OpenSSL verifies it (3.5 on), PostQuantumTest.cpp has it.
        if (const PgpPostQuantumAlgorithm* known = PgpPostQuantumAlgorithm::Of(algorithm); known && known->Verifiable()) continue;
        // A version 6 key: its material is counted, so it is passed over unread.
        const Bytes material(40, 0x5A);
        const Bytes keyBody = Bytes{6, 0x67, 0x00, 0x00, 0x00, algorithm, 0, 0, 0, static_cast<std::uint8_t>(material.size())} + material;
        const Bytes file = Packet(6, keyBody) + Packet(13, Text("pq <pq@example.invalid>"));
        const PgpKeyring keyring{std::span<const std::uint8_t>(file)};
        ASSERT_EQ(keyring.Entries().size(), 1u);
        const PgpKeyringEntry& entry = keyring.Entries().front();
        EXPECT_FALSE(entry._IsCandidate);
        EXPECT_EQ(entry._Reason, std::string("Public key algorithm ") + name + " is not supported");
        EXPECT_EQ(entry._Key->_Fingerprint.size(), 32u);

        // A version 6 signature of that algorithm whose issuer fingerprint names the key.
        Bytes hashed = Bytes{5, 2, 0x67, 0x00, 0x00, 0x01, 34, 33, 6} + entry._Key->_Fingerprint;
        const Bytes salt(16, 0xC3);
        const Bytes value(64, 0x77);
        const Bytes body = Bytes{6, 0x00, algorithm, 8, 0, 0, 0, static_cast<std::uint8_t>(hashed.size())} + hashed +
                           Bytes{0, 0, 0, 0, 0xAB, 0xCD, 16} + salt + value;
        const Bytes packet = Packet(2, body);
        const auto signature = PgpSignatureData::ReadModern(packet);
        EXPECT_EQ(signature->_Unsupported, std::string("Signature public key algorithm ") + name + " is not supported");
        EXPECT_EQ(signature->_SignatureOctets, value);
        const PgpSignatureCheck check = keyring.Check(packet, Text("signed"));
        EXPECT_EQ(StatusName(check._Status), "ignored");
        EXPECT_EQ(check._Entry, &entry);
        EXPECT_EQ(check._Reason, "The issuer, key " + Base::DumpBufferToString(entry._Key->_KeyID.data(), 8, true) +
                                     ", cannot verify signatures: Public key algorithm " + name + " is not supported");
    }
}

// What a version 6 signature must be: a salt of its hash's size, no SHA-1, MD5 or RIPEMD-160, no
// legacy EdDSA; and a version 6 key signs only version 6 signatures.
TEST(PgpVersion6Signatures, RefusesWhatVersion6Forbids) {
    const SignedPackage package("v6-v6sig-ed25519-sha256.rpm");
    const Bytes& genuine = package.openPgp.front();
    const auto parsed = PgpSignatureData::ReadModern(genuine);
    // New-format header of two octets, then version, type, public key and hash algorithm, the
    // four-octet hashed length, the hashed area, the four-octet unhashed length and the area, the
    // hash prefix, the salt size.
    constexpr std::size_t HeaderLength = 2;
    constexpr std::size_t HashAt = HeaderLength + 3;
    const std::size_t saltSizeAt = HeaderLength + 8 + parsed->_HashedLength + 4 + 0 + 2;
    ASSERT_EQ(genuine.at(saltSizeAt), 16);
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes changed = genuine;
        changed[at] = value;
        return changed;
    };
    const std::pair<Bytes, const char*> unsupported[] = {
        {with(HashAt, 2), "Signature hash algorithm SHA1 is not supported"},
        {with(HashAt, 1), "Signature hash algorithm MD5 is not supported"},
        {with(HashAt, 3), "Signature hash algorithm RIPEMD160 is not supported"},
    };
    const PgpKeyring keyring = KeyringOf("v6-ed25519.asc");
    for (const auto& [packet, reason] : unsupported) {
        const auto signature = PgpSignatureData::ReadModern(packet);
        EXPECT_EQ(signature->_Unsupported, reason);
        // The issuer is trusted, so the signature must verify, and it cannot.
        const PgpSignatureCheck check = keyring.Check(packet, package.mainHeader);
        EXPECT_EQ(StatusName(check._Status), "bad");
        EXPECT_EQ(check._Reason, reason);
    }
    EXPECT_EQ(ErrorOf<EngineException>([&] { PgpSignatureData::ReadModern(with(HashAt, 10)); }),
              "Invalid format of data: Salt of the version 6 signature is not of its hash algorithm's size");
    // The salt is signed: another salt of the right size no longer verifies.
    const Bytes otherSalt = with(saltSizeAt + 1, static_cast<std::uint8_t>(genuine[saltSizeAt + 1] ^ 0x01));
    EXPECT_EQ(StatusName(keyring.Check(otherSalt, package.mainHeader)._Status), "bad");
    EXPECT_EQ(StatusName(keyring.Check(genuine, package.mainHeader)._Status), "verified");
}

// The fuzz target of signature packets holds its invariants (Check and Verify agree, only a trusted
// issuer makes a signature verified or bad) on every signature packet of the v6 fixtures, which
// are its seeds.
TEST(PgpKeyringCheck, FuzzInvariantsHoldOnEveryFixtureSignature) {
    for (const auto& file : std::filesystem::directory_iterator(FixturePath("v6"))) {
        if (file.path().extension() != ".rpm") continue;
        const SignedPackage package(file.path().filename().string());
        std::vector<Bytes> packets = package.openPgp;
        if (!package.rsaHeader.empty()) packets.push_back(package.rsaHeader);
        if (!package.dsaHeader.empty()) packets.push_back(package.dsaHeader);
        for (const Bytes& packet : packets) {
            EXPECT_EQ(fuzz::PgpSignatureInput(packet.data(), packet.size()), "") << file.path().filename();
        }
    }
}
