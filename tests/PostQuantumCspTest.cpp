// The post-quantum signatures of OpenPGP (ML-DSA+EdDSA composites and SLH-DSA), which the modern
// policy verifies where OpenSSL has them (3.5 on) and refuses by name where it has not (3.0), over
// rpm's own ML-DSA-87+Ed448 package and key (tests/fixtures/rpm-keys), the test data of rpm's
// OpenPGP library (tests/fixtures/pq/libpgpr), and tampered copies of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/VerificationLibrary.h"
#include "openpgp/PgpKeyring.h"
#include "openpgp/PgpPostQuantumAlgorithm.h"
#include "openpgp/PgpSignatureData.h"
#include "support/Base.h"
#include "support/Base64.h"
#include "entry/rpmutil.h"
#include "PackageMap.h"
#include "PgpTestPackets.h"
#include "TestFiles.h"

using namespace pgptest;

namespace {

constexpr std::uint32_t OpenPgpTag = 278;
constexpr char Package[] = "rpm-keys/hello-2.0-1.x86_64-signed-mldsa87.rpm";
constexpr char MlDsaKey[] = "rpm-keys/rpm.org-v6-mldsa87-test.asc";
constexpr char RsaAndMlDsaKeys[] = "rpm-keys/rpm.org-rsa-2048-and-mldsa87.asc";
// The composite's halves: Ed448 (114 octets), then ML-DSA-87 (4627).
constexpr std::size_t Ed448Half = 114;
constexpr std::size_t MlDsa87Half = 4627;

bool VerifiesMlDsa87() { return PgpPostQuantumAlgorithm::Of(31)->Verifiable(); }

Bytes DecodeBase64(const std::string& text) {
    std::uint32_t length = 0;
    const auto decoded =
        Base64::Decode(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()), length);
    return decoded ? Bytes(decoded.get(), decoded.get() + length) : Bytes{};
}

// The signed main header of rpm's package and its first 278 element (the ML-DSA-87+Ed448
// signature), decoded.
struct MlDsaPackage {
    Bytes bytes;
    Bytes mainHeader;
    Bytes signature;
    std::size_t elementAt = 0;

    explicit MlDsaPackage(const std::string& name = Package) : bytes(ReadFixture(name)) {
        const PackageMap map(bytes);
        mainHeader.assign(bytes.begin() + static_cast<std::ptrdiff_t>(map.mainHeaderOffset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(map.payloadOffset));
        elementAt = map.EntryData(bytes, OpenPgpTag);
        const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(elementAt), bytes.end(), 0);
        signature = DecodeBase64(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(elementAt), end));
    }
};

// The packets of an armored file of one block.
Bytes Dearmored(const Bytes& armored) {
    const std::string text(armored.begin(), armored.end());
    const std::size_t start = text.find("\n\n") + 2;
    const std::size_t checksum = text.find("\n=", start);
    const std::size_t end = checksum != std::string::npos ? checksum : text.find("\n-----END", start);
    std::string body;
    for (char ch : text.substr(start, end - start)) {
        if (ch != '\n' && ch != '\r') body += ch;
    }
    return DecodeBase64(body);
}

// The octets of a new-format packet header, by its first length octet (RFC 9580 4.2.1).
std::size_t HeaderLength(const Bytes& packet) { return packet[1] < 192 ? 2 : packet[1] < 224 ? 3 : 6; }

// Where the salt size octet of a version 6 signature packet stands.
std::size_t SaltSizeAt(const Bytes& packet) {
    // Version, type, algorithms, then the counted hashed and unhashed areas and the hash prefix.
    std::size_t at = HeaderLength(packet) + 4;
    at += 4 + BigEndian32(packet, at);
    at += 4 + BigEndian32(packet, at);
    return at + 2;
}

// Where the signature value starts, after the salt.
std::size_t SignatureValueStart(const Bytes& packet) {
    const std::size_t at = SaltSizeAt(packet);
    return at + 1 + packet[at];
}

// The body of the first packet of packets (new format), its header taken off.
Bytes FirstBody(const Bytes& packets);

// The packet's body, its header taken off.
Bytes BodyOf(const Bytes& packet) { return Bytes(packet.begin() + static_cast<std::ptrdiff_t>(HeaderLength(packet)), packet.end()); }

Bytes FirstBody(const Bytes& packets) {
    const std::size_t header = HeaderLength(packets);
    const std::size_t length = header == 2   ? packets[1]
                               : header == 3 ? ((std::size_t{packets[1]} - 192) << 8) + packets[2] + 192
                                             : BigEndian32(packets, 2);
    return Bytes(packets.begin() + static_cast<std::ptrdiff_t>(header),
                 packets.begin() + static_cast<std::ptrdiff_t>(header + length));
}

std::string StatusOf(const PgpKeyring& keyring, const Bytes& packet, const Bytes& signedData) {
    const PgpSignatureCheck check = keyring.Check(packet, signedData);
    switch (check._Status) {
    case PgpSignatureStatus::Verified:
        return "verified";
    case PgpSignatureStatus::Ignored:
        return "ignored: " + check._Reason;
    case PgpSignatureStatus::Bad:
        return "bad";
    case PgpSignatureStatus::Unreadable:
        return "unreadable: " + check._Reason;
    }
    return "?";
}

// The package with its first 278 element replaced by packet (base64 of the same length, as a
// changed octet keeps it), written to a temporary file.
std::string WithElement(const MlDsaPackage& package, const Bytes& packet) {
    std::uint32_t length = 0;
    const auto text = Base64::Encode(packet.data(), static_cast<std::uint32_t>(packet.size()), length);
    Bytes bytes = package.bytes;
    std::copy(text.get(), text.get() + length, bytes.begin() + static_cast<std::ptrdiff_t>(package.elementAt));
    return WriteTemporary("pq-tampered.rpm", bytes);
}

int PolicyStatus(const std::string& package, const std::string& key) {
    RPM_RESULT result = rpm_verify_policy(package.c_str(), key.c_str(), RPM_POLICY_MODERN);
    std::free(result.message);
    return result.status;
}

}  // namespace

// Under the multi-signature rule rpm's package (an RSA signature in 268 and 278, an ML-DSA-87+Ed448
// one in 278) verifies with the two-key file on every build. With the ML-DSA key alone, where
// OpenSSL does not verify ML-DSA that file holds no key that can verify (5); where it does, the
// ML-DSA signature verifies (PostQuantumCspSignature), and the RSA key's header+payload signature
// (1002), a stranger's there, is ignored as a stranger's signature in any other entry is.
TEST(PostQuantumCspPackage, RpmsMlDsaPackageVerifiesWhereOpenSslHasMlDsa) {
    EXPECT_EQ(PolicyStatus(FixturePath(Package), FixturePath(RsaAndMlDsaKeys)), 0);
    EXPECT_EQ(PolicyStatus(FixturePath(Package), FixturePath(MlDsaKey)), VerifiesMlDsa87() ? 0 : 5);
    // The legacy policy reads none of it, as before.
    RPM_RESULT legacy = rpm_verify(FixturePath(Package).c_str(), FixturePath(MlDsaKey).c_str());
    EXPECT_EQ(legacy.status, 5);
    std::free(legacy.message);
    EXPECT_EQ(VerificationLibrary::VerifiesPostQuantum(), VerifiesMlDsa87()) << "OpenSSL has all five or none";
}

// Each half of the composite must verify: a package whose ML-DSA-87+Ed448 signature is changed in
// either half is refused (2) by the key that made it, alone or beside the RSA key whose signature
// stays good.
TEST(PostQuantumCspPackage, EitherHalfTamperedRefusesThePackage) {
    if (!VerifiesMlDsa87()) GTEST_SKIP() << "this OpenSSL has no ML-DSA (OpenSSL 3.5 has)";
    const MlDsaPackage original;
    const std::size_t value = SignatureValueStart(original.signature);
    ASSERT_EQ(original.signature.size() - value, Ed448Half + MlDsa87Half);
    for (const auto& [what, at] : {std::pair{"Ed448 half", value + 10}, std::pair{"ML-DSA-87 half", value + Ed448Half + 1000}}) {
        SCOPED_TRACE(what);
        Bytes packet = original.signature;
        packet[at] ^= 0x01;
        const std::string path = WithElement(original, packet);
        EXPECT_EQ(PolicyStatus(path, FixturePath(MlDsaKey)), 2);
        EXPECT_EQ(PolicyStatus(path, FixturePath(RsaAndMlDsaKeys)), 2);
        std::remove(path.c_str());
    }
}

// The composite through the OpenPGP layer: rpm's signature verifies over the main header, and no
// changed copy does.
TEST(PostQuantumCspSignature, CompositeVerifiesOnlyWhole) {
    if (!VerifiesMlDsa87()) GTEST_SKIP() << "this OpenSSL has no ML-DSA (OpenSSL 3.5 has)";
    const MlDsaPackage package;
    const PgpKeyring keyring(std::span<const std::uint8_t>(ReadFixture(MlDsaKey)));
    ASSERT_EQ(StatusOf(keyring, package.signature, package.mainHeader), "verified");
    const std::size_t value = SignatureValueStart(package.signature);
    const Bytes prefix(package.signature.begin(), package.signature.begin() + static_cast<std::ptrdiff_t>(value));
    const Bytes edDsa(package.signature.begin() + static_cast<std::ptrdiff_t>(value),
                      package.signature.begin() + static_cast<std::ptrdiff_t>(value + Ed448Half));
    const Bytes mlDsa(package.signature.begin() + static_cast<std::ptrdiff_t>(value + Ed448Half), package.signature.end());
    auto flipped = [](Bytes half, std::size_t at) {
        half[at] ^= 0x80;
        return half;
    };
    // rpm's packet with its value replaced, framed anew.
    auto withValue = [&](const Bytes& newValue) { return Packet(2, BodyOf(prefix) + newValue); };
    ASSERT_EQ(StatusOf(keyring, withValue(edDsa + mlDsa), package.mainHeader), "verified");
    const struct {
        const char* what;
        Bytes value;
    } cases[] = {
        {"Ed448 half flipped", flipped(edDsa, 3) + mlDsa},
        {"ML-DSA-87 half flipped (the Ed448 half right)", edDsa + flipped(mlDsa, 2000)},
        {"ML-DSA-87 half's last octet flipped", edDsa + flipped(mlDsa, mlDsa.size() - 1)},
        {"halves swapped", mlDsa + edDsa},
        {"ML-DSA-87 half truncated", edDsa + Bytes(mlDsa.begin(), mlDsa.end() - 1)},
        {"ML-DSA-87 half missing", edDsa},
        {"an octet after the ML-DSA-87 half", edDsa + mlDsa + Bytes{0}},
        {"the Ed448 half twice", edDsa + edDsa + Bytes(mlDsa.begin() + Ed448Half, mlDsa.end())},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusOf(keyring, withValue(c.value), package.mainHeader), "bad") << c.what;
    }
    Bytes otherHeader = package.mainHeader;
    otherHeader[otherHeader.size() / 2] ^= 0x01;
    EXPECT_EQ(StatusOf(keyring, package.signature, otherHeader), "bad") << "another header";
}

// What the draft forbids: post-quantum algorithms in version 4 keys and signatures, and hashes
// shorter than the algorithm's security asks.
TEST(PostQuantumCspSignature, RefusesWhatTheDraftForbids) {
    if (!VerifiesMlDsa87()) GTEST_SKIP() << "this OpenSSL has no ML-DSA (OpenSSL 3.5 has)";
    const PgpKeyring rpmKey(std::span<const std::uint8_t>(ReadFixture(MlDsaKey)));
    ASSERT_FALSE(rpmKey.Entries().empty());
    const PgpKeyringEntry& primary = rpmKey.Entries().front();
    ASSERT_EQ(primary._Key->_Algorithm, 31);

    // The same key material in a version 4 key packet (no material length).
    const Bytes v6Body = FirstBody(Dearmored(ReadFixture(MlDsaKey)));
    ASSERT_EQ(v6Body[0], 6);
    ASSERT_EQ(v6Body[5], 31);
    const Bytes v4Body = Bytes{4} + Bytes(v6Body.begin() + 1, v6Body.begin() + 6) + Bytes(v6Body.begin() + 10, v6Body.end());
    const Bytes v4File = Packet(6, v4Body) + Packet(13, Text("pq <pq@example.invalid>"));
    const PgpKeyring v4Key{std::span<const std::uint8_t>(v4File)};
    ASSERT_EQ(v4Key.Entries().size(), 1u);
    EXPECT_FALSE(v4Key.Entries().front()._IsCandidate);
    EXPECT_EQ(v4Key.Entries().front()._Reason, "ML-DSA-87+Ed448 keys of version 4 are not supported");

    const MlDsaPackage package;
    const std::size_t value = SignatureValueStart(package.signature);
    // A version 4 signature of algorithm 31 (hashed area of two-octet length, no salt).
    const Bytes v4Signature = Packet(2, Bytes{4, 0x00, 31, 10, 0, 6, 5, 2, 0x69, 0x80, 0x00, 0x00, 0, 0, 0xAB, 0xCD} +
                                            Bytes(package.signature.begin() + static_cast<std::ptrdiff_t>(value),
                                                  package.signature.end()));
    EXPECT_EQ(PgpSignatureData::ReadModern(v4Signature)->_Unsupported,
              "Signature public key algorithm ML-DSA-87+Ed448 is not supported in a version 4 signature");

    // rpm's signature relabelled SHA-256 (with a salt of that hash's 16 octets): a 256-bit digest is
    // too short for ML-DSA-87+Ed448.
    Bytes sha256 = package.signature;
    ASSERT_EQ(sha256[HeaderLength(sha256) + 3], 10) << "rpm signs over SHA-512";
    sha256[HeaderLength(sha256) + 3] = 8;
    const std::size_t saltSizeAt = SaltSizeAt(sha256);
    sha256.erase(sha256.begin() + static_cast<std::ptrdiff_t>(saltSizeAt + 1 + 16),
                 sha256.begin() + static_cast<std::ptrdiff_t>(saltSizeAt + 1 + sha256[saltSizeAt]));
    sha256[saltSizeAt] = 16;
    const Bytes relabelled = Packet(2, BodyOf(sha256));
    EXPECT_EQ(PgpSignatureData::ReadModern(relabelled)->_Unsupported,
              "Signature hash algorithm SHA256 is too short for ML-DSA-87+Ed448, which signs digests of 512 bits or more");
}

// The sizes the draft gives, which the providers check.
TEST(PostQuantumCspSignature, SizesAreTheDrafts) {
    struct Expected {
        std::uint8_t algorithm;
        std::size_t key;
        std::size_t signature;
        std::uint32_t digestBits;
    };
    const Expected table[] = {{30, 32 + 1952, 64 + 3309, 256},
                              {31, 57 + 2592, 114 + 4627, 512},
                              {32, 32, 7856, 256},
                              {33, 32, 17088, 256},
                              {34, 64, 29792, 512}};
    for (const Expected& e : table) {
        const PgpPostQuantumAlgorithm* algorithm = PgpPostQuantumAlgorithm::Of(e.algorithm);
        ASSERT_NE(algorithm, nullptr);
        EXPECT_EQ(algorithm->_EdDsaKeyLength + algorithm->_KeyLength, e.key) << int(e.algorithm);
        EXPECT_EQ(algorithm->_EdDsaSignatureLength + algorithm->_SignatureLength, e.signature) << int(e.algorithm);
        EXPECT_EQ(algorithm->_MinimumDigestBits, e.digestBits) << int(e.algorithm);
    }
    EXPECT_EQ(PgpPostQuantumAlgorithm::Of(29), nullptr);
    EXPECT_EQ(PgpPostQuantumAlgorithm::Of(35), nullptr);
}

// Keys and packages that a second implementation made (tests/fixtures/pq: @noble/post-quantum and
// @noble/curves, each signature checked there over the package's own header bytes): each verifies
// with its own key where OpenSSL has the algorithms and is refused by name where it has not; with
// another's key it is a stranger's (2); changed in any part of its value, it fails (2).
TEST(PostQuantumCspPackage, SecondImplementationsPackagesAnswerAsItSays) {
    struct Case {
        std::uint8_t algorithm;
        // Octets of the value to change, counted from its start; for the composite one in each half.
        std::vector<std::size_t> changed;
    };
    const Case cases[] = {{30, {5, 64 + 1000, 64 + 3308}},
                         {31, {5, 114 + 1000, 114 + 4626}},
                         {32, {0, 7855}}, {33, {100, 17087}}, {34, {29000, 29791}}};
    for (const Case& c : cases) {
        const std::string name = "pq/pq-" + std::to_string(c.algorithm);
        SCOPED_TRACE(name);
        const bool verifiable = PgpPostQuantumAlgorithm::Of(c.algorithm)->Verifiable();
        EXPECT_EQ(PolicyStatus(FixturePath(name + ".rpm"), FixturePath(name + ".asc")), verifiable ? 0 : 5);
        const PgpKeyring keyring(std::span<const std::uint8_t>(ReadFixture(name + ".asc")));
        ASSERT_EQ(keyring.Entries().size(), 1u);
        EXPECT_EQ(keyring.Entries().front()._IsCandidate, verifiable) << keyring.Entries().front()._Reason;
        if (!verifiable) continue;
        const std::string other = c.algorithm == 30 ? "pq/pq-32.asc" : "pq/pq-30.asc";
        EXPECT_EQ(PolicyStatus(FixturePath(name + ".rpm"), FixturePath(other)), 2) << "with " << other;

        const MlDsaPackage package(name + ".rpm");
        const PgpPostQuantumAlgorithm& algorithm = *PgpPostQuantumAlgorithm::Of(c.algorithm);
        const std::size_t value = SignatureValueStart(package.signature);
        ASSERT_EQ(package.signature.size() - value, algorithm._EdDsaSignatureLength + algorithm._SignatureLength);
        EXPECT_EQ(StatusOf(keyring, package.signature, package.mainHeader), "verified");
        for (std::size_t at : c.changed) {
            Bytes packet = package.signature;
            packet[value + at] ^= 0x01;
            const std::string path = WithElement(package, packet);
            EXPECT_EQ(PolicyStatus(path, FixturePath(name + ".asc")), 2) << "octet " << at << " of the value changed";
            std::remove(path.c_str());
        }
        if (algorithm.IsComposite()) {
            // The halves swapped: the same octets, in the other order.
            const Bytes prefix(package.signature.begin(), package.signature.begin() + static_cast<std::ptrdiff_t>(value));
            const auto split = package.signature.begin() + static_cast<std::ptrdiff_t>(value + algorithm._EdDsaSignatureLength);
            const Bytes swapped = Packet(2, BodyOf(prefix) + Bytes(split, package.signature.end()) +
                                                Bytes(package.signature.begin() + static_cast<std::ptrdiff_t>(value), split));
            EXPECT_EQ(StatusOf(keyring, swapped, package.mainHeader), "bad") << "halves swapped";
        }
    }
}

namespace {

// The test data of rpm's OpenPGP library (tests/fixtures/pq/libpgpr): a key with a signing subkey,
// its detached signature of "hello", and two bad variants, with what the library's tests print and
// expect for them.
struct LibpgprCase {
    const char* name;
    std::uint8_t algorithm;
    const char* algorithmName;
    std::size_t edDsaHalf;
    const char* userId;
    std::uint32_t subkeyCreated;
    const char* subkeyFingerprint;
    std::uint32_t signatureCreated;
};
const LibpgprCase LibpgprCases[] = {
    {"mldsa65ed25519", 30, "ML-DSA-65+Ed25519", 64, "mldsa65ed25519 <mldsa65ed25519@pgpr.lib>", 1768555184,
     "4047091cff4560969cd3fc36976b937a0e3374335091c2e5bb2f7131fc97ea5c", 1768560776},
    {"mldsa87ed448", 31, "ML-DSA-87+Ed448", 114, "mldsa87ed448 <mldsa87ed448@pgpr.lib>", 1768570793,
     "f3aec6dbd5039dafb4fed14bc76149e599742c1cb2ed570725839c485dc8d0d9", 1768570857},
};

std::string LibpgprFile(const LibpgprCase& c, const char* suffix) { return std::string("pq/libpgpr/") + c.name + suffix; }

std::string LowerHex(std::span<const std::uint8_t> octets) {
    return Base::DumpBufferToString(octets.data(), octets.size(), false);
}

// The one signature packet of an armored detached signature file.
Bytes SignaturePacketOf(const std::string& fixture) {
    const Bytes packet = Dearmored(ReadFixture(fixture));
    if (packet.empty()) throw std::runtime_error(fixture + " holds no base64 body");
    return packet;
}

// A detached signature over data as the keyring verifies it: the signature's own digest (salt
// first) over the data, then its trailer.
ProcessingResult VerifyDetached(const PgpKeyring& keyring, const Bytes& packet, const Bytes& data, std::string& message) {
    const auto signature = PgpSignatureData::ReadModern(packet);
    auto digest = signature->StartDigest();
    if (!digest) throw std::runtime_error("no digest for the signature's hash");
    digest->Update(data.data(), data.size());
    return keyring.Verify(*signature, *digest, message);
}

}  // namespace

// What the library's tests print for its keys and signatures (keyinfo -s 1, siginfo) the engine
// reads on every build: the signing subkey's version, creation time, algorithm, fingerprint and
// key ID, the primary key's user ID, and the signatures' version, creation time, algorithms and
// issuer. Where OpenSSL has no ML-DSA (3.0) the keys and signatures are read and refused by name.
TEST(PostQuantumCspLibpgpr, KeysAndSignaturesReadAsItsTestsPrint) {
    for (const LibpgprCase& c : LibpgprCases) {
        SCOPED_TRACE(c.name);
        // The keyring's reading refuses an armor checksum that does not match.
        const PgpKeyring keyring(std::span<const std::uint8_t>(ReadFixture(LibpgprFile(c, ".key"))));
        ASSERT_EQ(keyring.Entries().size(), 2u);
        const PgpKeyringEntry& primary = keyring.Entries()[0];
        const PgpKeyringEntry& subkey = keyring.Entries()[1];
        EXPECT_FALSE(primary._IsSubkey);
        EXPECT_EQ(primary._UserIDs, std::vector<std::string>{c.userId});
        ASSERT_TRUE(subkey._IsSubkey);
        EXPECT_EQ(subkey._PrimaryIndex, 0u);
        const PgpKey& key = *subkey._Key;
        EXPECT_EQ(key._Version, 6);
        EXPECT_EQ(key._CreationTime, c.subkeyCreated);
        EXPECT_EQ(key._Algorithm, c.algorithm);
        EXPECT_EQ(LowerHex(key._Fingerprint), c.subkeyFingerprint);
        EXPECT_EQ(LowerHex(key._KeyID), std::string(c.subkeyFingerprint, 16));
        const bool verifiable = PgpPostQuantumAlgorithm::Of(c.algorithm)->Verifiable();
        EXPECT_EQ(subkey._IsCandidate, verifiable) << subkey._Reason;
        EXPECT_EQ(primary._UserIDVerified, std::vector<bool>{verifiable});
        // The subkey counts only through its binding, which its primary key makes.
        const std::string notSupported = std::string("Its primary key cannot verify its binding: Public key algorithm ") +
                                         c.algorithmName + " is not supported";
        EXPECT_EQ(subkey._Reason, verifiable ? "" : notSupported);

        for (const char* suffix : {".asc", "_bad1.asc", "_bad2.asc"}) {
            SCOPED_TRACE(suffix);
            const auto signature = PgpSignatureData::ReadModern(SignaturePacketOf(LibpgprFile(c, suffix)));
            EXPECT_EQ(signature->_Version, 6);
            EXPECT_EQ(signature->_SignatureType, 0x00) << "a binary document";
            EXPECT_EQ(signature->_CreationTime, std::optional<std::uint32_t>(c.signatureCreated));
            EXPECT_EQ(signature->_PublicKeyAlgorithm, c.algorithm);
            EXPECT_EQ(signature->_HashAlgorithmId, 10) << "SHA-512";
            EXPECT_EQ(signature->_IssuerFingerprintVersion, 6);
            EXPECT_EQ(LowerHex(signature->_IssuerFingerprint), c.subkeyFingerprint);
            EXPECT_TRUE(key.IsIssuerOf(*signature));
            EXPECT_EQ(signature->_Unsupported,
                      verifiable ? "" : std::string("Signature public key algorithm ") + c.algorithmName + " is not supported");
        }
        if (!verifiable) {
            // Ignored like a stranger's signature: it never makes a package bad.
            const Bytes packet = SignaturePacketOf(LibpgprFile(c, ".asc"));
            const Bytes hello = ReadFixture("pq/libpgpr/hello");
            EXPECT_EQ(StatusOf(keyring, packet, hello), "ignored: The issuer, subkey " +
                                                            Base::DumpBufferToString(key._KeyID.data(), 8, true) +
                                                            ", cannot verify signatures: " + notSupported);
            EXPECT_EQ(keyring.Check(packet, hello)._Entry, &subkey);
        }
    }
}

// As the library's tests expect ("signature verified OK", and "Bad signature" for each bad
// variant), through the keyring as a detached signature of "hello": each signature verifies with
// the signing subkey, and neither bad variant does, although one changes the EdDSA half alone and
// the other the ML-DSA half alone (both halves must verify). Other data fails too.
TEST(PostQuantumCspLibpgpr, DetachedSignaturesVerifyAsItsTestsSay) {
    if (!VerifiesMlDsa87()) GTEST_SKIP() << "this OpenSSL has no ML-DSA (OpenSSL 3.5 has)";
    const Bytes hello = ReadFixture("pq/libpgpr/hello");
    ASSERT_EQ(std::string(hello.begin(), hello.end()), "hello\n");
    for (const LibpgprCase& c : LibpgprCases) {
        SCOPED_TRACE(c.name);
        const PgpKeyring keyring(std::span<const std::uint8_t>(ReadFixture(LibpgprFile(c, ".key"))));
        ASSERT_EQ(keyring.Entries().size(), 2u);
        const Bytes good = SignaturePacketOf(LibpgprFile(c, ".asc"));
        std::string message;
        EXPECT_EQ(VerifyDetached(keyring, good, hello, message), Signed) << message;
        const PgpSignatureCheck check = keyring.Check(good, hello);
        EXPECT_EQ(StatusOf(keyring, good, hello), "verified");
        EXPECT_EQ(check._Entry, &keyring.Entries()[1]) << "the signing subkey";

        const std::size_t value = SignatureValueStart(good);
        const PgpPostQuantumAlgorithm& algorithm = *PgpPostQuantumAlgorithm::Of(c.algorithm);
        ASSERT_EQ(algorithm._EdDsaSignatureLength, c.edDsaHalf);
        ASSERT_EQ(good.size() - value, algorithm._EdDsaSignatureLength + algorithm._SignatureLength);
        for (const auto& [suffix, changesEdDsaHalf] : {std::pair{"_bad1.asc", true}, std::pair{"_bad2.asc", false}}) {
            SCOPED_TRACE(suffix);
            const Bytes bad = SignaturePacketOf(LibpgprFile(c, suffix));
            ASSERT_EQ(bad.size(), good.size());
            std::vector<std::size_t> changed;
            for (std::size_t i = 0; i < good.size(); ++i) {
                if (good[i] != bad[i]) changed.push_back(i);
            }
            ASSERT_EQ(changed.size(), 1u);
            ASSERT_GE(changed.front(), value);
            EXPECT_EQ(changed.front() - value < c.edDsaHalf, changesEdDsaHalf) << "octet " << changed.front() - value;
            message.clear();
            EXPECT_EQ(VerifyDetached(keyring, bad, hello, message), InvalidSignature);
            EXPECT_EQ(message, " The signature does not verify with the PGP certificate");
            EXPECT_EQ(StatusOf(keyring, bad, hello), "bad");
        }
        const Bytes withoutLineFeed(hello.begin(), hello.end() - 1);
        EXPECT_EQ(StatusOf(keyring, good, withoutLineFeed), "bad") << "other data";
    }
}
