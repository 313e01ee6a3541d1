#include "openpgp/PgpKeyring.h"

#include <gtest/gtest.h>

#include "crypto/VerificationLibrary.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "crypto/Digest.h"
#include "support/Exceptions.h"
#include "openpgp/PgpPacketReader.h"
#include "ErrorOf.h"
#include "PgpTestPackets.h"
#include "Reframing.h"

using namespace pgptest;

namespace {

PgpKeyring KeyringOf(const Bytes& file) { return PgpKeyring(std::span<const std::uint8_t>(file)); }

// The digest of data.txt in the signature's hash algorithm, as a package check would hand it over.
std::unique_ptr<DigestBase> DataDigest(const PgpSignatureData& signature, const Bytes& data) {
    auto digest = CreatePgpHashDigest(signature._HashAlgorithmId);
    if (!digest) throw std::runtime_error("no digest for the signature's hash");
    digest->Update(data.data(), data.size());
    return digest;
}

ProcessingResult VerifyDetached(const Bytes& keyFile, const Bytes& signatureFile, const Bytes& data,
                                std::string* message = nullptr) {
    const PgpKeyring keyring(keyFile);
    const auto signature = PgpSignatureData::ReadModern(signatureFile);
    std::string details;
    const ProcessingResult result = keyring.Verify(*signature, *DataDigest(*signature, data), details);
    if (message != nullptr) *message = details;
    return result;
}

// Offset and size of the packets of a raw key file.
struct PacketSpan {
    std::uint8_t tag;
    std::size_t offset;
    std::size_t end;
};
std::vector<PacketSpan> PacketsOf(const Bytes& file) {
    std::vector<PacketSpan> out;
    PgpPacketReader reader(file);
    while (auto packet = reader.Next()) {
        const auto body = packet->Body();
        out.push_back({packet->_Tag, packet->_Offset,
                       static_cast<std::size_t>(body.data() + body.size() - file.data())});
    }
    return out;
}

// The n-th packet of the tag.
PacketSpan Nth(const Bytes& file, std::uint8_t tag, int n = 0) {
    for (const PacketSpan& p : PacketsOf(file)) {
        if (p.tag == tag && n-- == 0) return p;
    }
    throw std::runtime_error("no such packet");
}

// The bytes of the packets, in this order.
Bytes Join(const Bytes& file, std::initializer_list<PacketSpan> packets) {
    Bytes out;
    for (const PacketSpan& p : packets) {
        out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(p.offset),
                   file.begin() + static_cast<std::ptrdiff_t>(p.end));
    }
    return out;
}

const Bytes& Data() {
    static const Bytes data = ReadFixture("data.txt");
    return data;
}

}  // namespace

// Which keys of each fixture may verify, and why the others may not.
TEST(PgpKeyring, CandidatesOfRealKeyFiles) {
    struct Expected {
        bool isSubkey;
        bool candidate;
        const char* reason;
    };
    struct Case {
        const char* file;
        std::vector<Expected> entries;
    };
    const Case cases[] = {
        {"gpg1-key.pub", {{false, true, ""}}},
        {"gpg1-key.asc", {{false, true, ""}}},
        {"gpg2-key-crlf.asc", {{false, true, ""}}},
        {"gpg2-default-key.pub", {{false, true, ""}}},
        {"rsa2048-sha512-key.asc", {{false, true, ""}}},
        {"rsa4096-key.pub", {{false, true, ""}}},
        {"ed25519-key.asc", {{false, true, ""}}},
        {"gpg1-sha256-key.pub", {{false, true, ""}}},
        // Primary key and signing subkey both sign (the primary's flags allow it too).
        {"subkey-key.pub", {{false, true, ""}, {true, true, ""}}},
        {"enc-subkey-key.asc", {{false, true, ""}, {true, false, "Its key flags do not allow signing"}}},
        // A certification-only primary key: only its Ed25519 subkey signs.
        {"ed25519-subkey-key.asc", {{false, false, "Its key flags do not allow signing"}, {true, true, ""}}},
        {"revoked-key.pub", {{false, false, "The key is revoked"}}},
        {"revoked-subkey-key.pub",
         {{false, false, "Its key flags do not allow signing"}, {true, false, "The subkey is revoked"}}},
        {"two-keys.asc", {{false, true, ""}, {false, true, ""}}},
        {"two-keys.pub", {{false, true, ""}, {false, true, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PgpKeyring keyring = KeyringOf(ReadFixture(c.file));
        ASSERT_EQ(keyring.Entries().size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const PgpKeyringEntry& entry = keyring.Entries()[i];
            EXPECT_EQ(entry._IsSubkey, c.entries[i].isSubkey) << i;
            EXPECT_EQ(entry._IsCandidate, c.entries[i].candidate) << i;
            EXPECT_EQ(entry._Reason, c.entries[i].reason) << i;
        }
    }
}

TEST(PgpKeyring, EntriesShowWhatTheKeyIs) {
    const PgpKeyring sha512 = KeyringOf(ReadFixture("rsa2048-sha512-key.pub"));
    const PgpKeyringEntry& rsa = sha512.Entries()[0];
    EXPECT_EQ(rsa._Key->_Algorithm, 1);
    EXPECT_EQ(rsa._Key->_Bits, 2048u);
    ASSERT_EQ(rsa._UserIDs.size(), 1u);
    EXPECT_EQ(rsa._UserIDs[0], "Fixture SHA-512 Signer <sha512-signer@fixtures.invalid>");
    EXPECT_TRUE(rsa._UserIDVerified[0]);
    EXPECT_EQ(rsa._BindingHashAlgorithms, std::vector<std::uint8_t>{10});
    EXPECT_EQ(rsa._KeyFlags, std::optional<std::uint8_t>(0x03));
    // The key ID is the end of the fingerprint.
    EXPECT_TRUE(std::equal(rsa._Key->_KeyID.begin(), rsa._Key->_KeyID.end(), rsa._Key->_Fingerprint.end() - 8));

    EXPECT_EQ(KeyringOf(ReadFixture("rsa4096-key.pub")).Entries()[0]._Key->_Bits, 4096u);
    const PgpKeyring edKeyring = KeyringOf(ReadFixture("ed25519-key.pub"));
    const PgpKeyringEntry& ed = edKeyring.Entries()[0];
    EXPECT_EQ(ed._Key->_Algorithm, 22);
    EXPECT_TRUE(ed._Key->CanVerify());
    EXPECT_EQ(KeyringOf(ReadFixture("gpg1-key.pub")).Entries()[0]._BindingHashAlgorithms, std::vector<std::uint8_t>{2});
}

// Detached signatures over data.txt made by gpg: each hash, RSA 2048 and 4096, Ed25519, a signing
// subkey, version 3, and a file of two keys in which the signer is the second.
TEST(PgpKeyring, VerifiesRealSignatures) {
    const std::pair<const char*, const char*> cases[] = {
        {"data.txt.sha224.sig", "rsa2048-sha512-key.pub"}, {"data.txt.sha256.sig", "rsa2048-sha512-key.asc"},
        {"data.txt.sha384.sig", "rsa2048-sha512-key.pub"}, {"data.txt.sha512.sig", "rsa2048-sha512-key.pub"},
        {"data.txt.sha512.sig", "two-keys.asc"},           {"data.txt.sha256.sig", "two-keys.pub"},
        {"data.txt.ed25519.sig", "two-keys.asc"},          {"data.txt.ed25519.sig", "ed25519-key.pub"},
        {"data.txt.rsa4096.sig", "rsa4096-key.asc"},       {"data.txt.ed25519-subkey.sig", "ed25519-subkey-key.asc"},
        {"data.txt.v3-sha256.sig", "gpg1-sha256-key.asc"}, {"data.txt.v3.sig", "gpg1-key.asc"},
        {"data.txt.v4.sig", "gpg2-key.pub"},
    };
    for (const auto& [signature, key] : cases) {
        EXPECT_EQ(VerifyDetached(ReadFixture(key), ReadFixture(signature), Data()), Signed) << signature << " " << key;
    }
}

TEST(PgpKeyring, RefusesSignaturesOfOtherKeysAndOtherData) {
    struct Case {
        const char* signature;
        const char* key;
        const char* message;
    };
    const Case cases[] = {
        {"data.txt.sha256.sig", "rsa4096-key.pub", " The file is signed with a different PGP certificate"},
        {"data.txt.v4.sig", "gpg1-key.pub", " The file is signed with a different PGP certificate"},
        {"data.txt.ed25519.sig", "rsa2048-sha512-key.pub", " The file is signed with a different PGP certificate"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(VerifyDetached(ReadFixture(c.key), ReadFixture(c.signature), Data(), &message), InvalidSignature)
            << c.signature;
        EXPECT_EQ(message, c.message) << c.signature;
    }
    // Other data: the hash prefix no longer matches.
    Bytes other = Data();
    other.back() ^= 0x01;
    for (const char* signature : {"data.txt.sha256.sig", "data.txt.ed25519.sig"}) {
        const char* key = std::string(signature).find("ed25519") != std::string::npos ? "ed25519-key.pub"
                                                                                      : "rsa2048-sha512-key.pub";
        std::string message;
        EXPECT_EQ(VerifyDetached(ReadFixture(key), ReadFixture(signature), other, &message), InvalidSignature);
        EXPECT_EQ(message, " The signature does not verify with the PGP certificate");
    }
}

// A version 4 signature re-wrapped as version 3 of type 0xFF, over data that ends in the octets of
// the version 4 trailer, has the digest input of the genuine signature; no type but a binary
// document's verifies, with RSA and with EdDSA.
TEST(PgpKeyring, SignaturesOfAnotherTypeThanABinaryDocumentNeverVerify) {
    const std::pair<const char*, const char*> cases[] = {
        {"data.txt.v4.sig", "gpg2-key.pub"},
        {"data.txt.sha256.sig", "rsa2048-sha512-key.pub"},
        {"data.txt.rsa4096.sig", "rsa4096-key.asc"},
        {"data.txt.ed25519.sig", "ed25519-key.pub"},
        {"data.txt.ed25519-subkey.sig", "ed25519-subkey-key.asc"},
    };
    for (const auto& [signature, key] : cases) {
        const ReframedSignature reframed = ReframedAsVersion3(ReadFixture(signature));
        std::string message;
        EXPECT_EQ(VerifyDetached(ReadFixture(key), reframed.packet, Data() + reframed.movedOctets, &message),
                  InvalidSignature)
            << signature;
        EXPECT_EQ(message, PgpSignatureData::NotBinaryDocumentReason) << signature;
    }
}

TEST(PgpKeyring, RefusesTamperedSignatureValues) {
    struct Case {
        const char* signature;
        const char* key;
    };
    for (const Case& c : {Case{"data.txt.sha256.sig", "rsa2048-sha512-key.pub"},
                          Case{"data.txt.rsa4096.sig", "rsa4096-key.pub"}, Case{"data.txt.ed25519.sig", "ed25519-key.pub"},
                          Case{"data.txt.v3-sha256.sig", "gpg1-sha256-key.pub"}}) {
        const Bytes original = ReadFixture(c.signature);
        // The last octet of the value (s for EdDSA), and one in the middle of it.
        for (std::size_t back : {1u, 20u}) {
            Bytes tampered = original;
            tampered[tampered.size() - back] ^= 0x40;
            EXPECT_EQ(VerifyDetached(ReadFixture(c.key), tampered, Data()), InvalidSignature) << c.signature << back;
        }
    }
}

// A revoked key, and a key whose only signing subkey is revoked, leave nothing to verify with.
TEST(PgpKeyring, RevokedKeysVerifyNothing) {
    for (const auto& [signature, key] : {std::pair{"data.txt.revoked.sig", "revoked-key.asc"},
                                         std::pair{"data.txt.revoked-subkey.sig", "revoked-subkey-key.asc"}}) {
        EXPECT_EQ(::ErrorOf<DataFormatException>([&] { VerifyDetached(ReadFixture(key), ReadFixture(signature), Data()); }),
                  "Invalid format of data: No key of the PGP public key file can verify signatures")
            << key;
    }
}

// A revocation revokes wherever it stands: gpg exports it right after the key (or the subkey), but
// one appended to the key file, published as a block of its own (cat key.asc revoke.asc) or
// following the user IDs, bindings or another key, counts as well. gpg takes all of these as revoked.
TEST(PgpKeyring, RevocationsCountWhereverTheyStand) {
    const Bytes revokedKey = ReadFixture("revoked-key.pub");
    const PacketSpan key = Nth(revokedKey, 6), revocation = Nth(revokedKey, 2, 0), userId = Nth(revokedKey, 13),
                     selfSignature = Nth(revokedKey, 2, 1);
    const Bytes unrevoked = Join(revokedKey, {key, userId, selfSignature});
    const Bytes keyRevocation = Join(revokedKey, {revocation});

    const Bytes revokedSubkeyKey = ReadFixture("revoked-subkey-key.pub");
    const PacketSpan primary = Nth(revokedSubkeyKey, 6), primaryUserId = Nth(revokedSubkeyKey, 13),
                     primarySelfSignature = Nth(revokedSubkeyKey, 2, 0), subkey = Nth(revokedSubkeyKey, 14),
                     subkeyRevocation = Nth(revokedSubkeyKey, 2, 1), binding = Nth(revokedSubkeyKey, 2, 2);
    const Bytes head = Join(revokedSubkeyKey, {primary, primaryUserId, primarySelfSignature});
    const Bytes boundSubkey = Join(revokedSubkeyKey, {subkey, binding});
    const Bytes unrevokedSubkey = head + boundSubkey;
    const Bytes subkeyRevoked = Join(revokedSubkeyKey, {subkeyRevocation});

    // Packets of other keys for the revocations to follow: a whole key, and a subkey with its binding.
    const Bytes otherKey = ReadFixture("rsa2048-sha512-key.pub");
    const Bytes subkeyKey = ReadFixture("subkey-key.pub");
    const Bytes otherSubkey = Join(subkeyKey, {Nth(subkeyKey, 14), Nth(subkeyKey, 2, 1)});
    const Bytes userAttribute = Packet(17, Bytes{0x05, 0x01, 0x10, 0x00, 0x01});

    // Without their revocations both keys verify: what refuses below is the revocation alone.
    EXPECT_EQ(VerifyDetached(unrevoked, ReadFixture("data.txt.revoked.sig"), Data()), Signed);
    EXPECT_EQ(VerifyDetached(unrevokedSubkey, ReadFixture("data.txt.revoked-subkey.sig"), Data()), Signed);

    struct Case {
        const char* placement;
        Bytes file;
        bool subkey;
    };
    const Case cases[] = {
        {"right after the key, as gpg exports it", revokedKey, false},
        {"after the user ID and its self-signature", unrevoked + keyRevocation, false},
        {"between the user ID and its self-signature", Join(revokedKey, {key, userId, revocation, selfSignature}), false},
        {"after a user attribute", unrevoked + userAttribute + keyRevocation, false},
        {"after a subkey and its binding", unrevoked + otherSubkey + keyRevocation, false},
        {"after the packets of another key (cat key.pub other.pub revoke)", unrevoked + otherKey + keyRevocation, false},
        {"in a second armored block (cat key.asc revoke.asc)", Armored(unrevoked) + Armored(keyRevocation), false},
        {"in a third armored block, after another key's", Armored(unrevoked) + Armored(otherKey) + Armored(keyRevocation),
         false},
        {"in an armored block before the key's", Armored(keyRevocation) + Armored(unrevoked), false},
        {"right after the subkey, as gpg exports it", revokedSubkeyKey, true},
        {"after the subkey's binding", unrevokedSubkey + subkeyRevoked, true},
        {"after another subkey and its binding", unrevokedSubkey + otherSubkey + subkeyRevoked, true},
        {"among the primary key's packets, before the subkey", head + subkeyRevoked + boundSubkey, true},
        {"in a second armored block, after the subkey's binding", Armored(unrevokedSubkey) + Armored(subkeyRevoked), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placement);
        const PgpKeyring keyring = KeyringOf(c.file);
        EXPECT_EQ(keyring.Entries().at(c.subkey ? 1 : 0)._Reason, c.subkey ? "The subkey is revoked" : "The key is revoked");
        const char* signature = c.subkey ? "data.txt.revoked-subkey.sig" : "data.txt.revoked.sig";
        if (keyring.HasCandidates()) {
            // The other key of the file is left, and did not make the signature.
            std::string message;
            EXPECT_EQ(VerifyDetached(c.file, ReadFixture(signature), Data(), &message), InvalidSignature);
            EXPECT_EQ(message, " The file is signed with a different PGP certificate");
        } else {
            EXPECT_EQ(::ErrorOf<DataFormatException>([&] { VerifyDetached(c.file, ReadFixture(signature), Data()); }),
                      "Invalid format of data: No key of the PGP public key file can verify signatures");
        }
    }

    // A revocation that does not verify over the key, or that another key made, revokes nothing.
    Bytes forgedValue = keyRevocation;
    forgedValue.back() ^= 0x01;
    Bytes otherCreationTime = keyRevocation;
    otherCreationTime[3 + 6 + 3] ^= 0x01;  // header, the six octets before the hashed area, the time's subpacket head
    const Bytes twoRevokedSubkeys = subkeyKey + subkeyRevoked;
    struct Kept {
        const char* what;
        Bytes file;
        const char* signature;
    };
    const Kept kept[] = {
        {"a revocation whose value is damaged", unrevoked + forgedValue, "data.txt.revoked.sig"},
        {"a revocation with another creation time", Armored(unrevoked) + Armored(otherCreationTime),
         "data.txt.revoked.sig"},
        {"another key's revocation after the key", otherKey + keyRevocation, "data.txt.sha256.sig"},
        {"another key's subkey revocation after a subkey's binding", twoRevokedSubkeys, "data.txt.v4.sig"},
        {"a subkey revocation where the primary key is revoked", unrevoked + subkeyRevoked, "data.txt.revoked.sig"},
    };
    for (const Kept& k : kept) {
        SCOPED_TRACE(k.what);
        const PgpKeyring keyring = KeyringOf(k.file);
        for (const PgpKeyringEntry& entry : keyring.Entries()) EXPECT_FALSE(entry._Revoked);
    }
    for (const Kept& k : {kept[0], kept[1], kept[2], kept[4]}) {
        EXPECT_EQ(VerifyDetached(k.file, ReadFixture(k.signature), Data()), Signed) << k.what;
    }
    // The subkey of subkey-key, untouched by the other key's subkey revocation, stays a candidate.
    EXPECT_TRUE(KeyringOf(twoRevokedSubkeys).Entries().at(1)._IsCandidate);
}

// Bindings and back-signatures are checked, not just present.
TEST(PgpKeyring, SubkeyNeedsAVerifyingBindingAndBackSignature) {
    const Bytes original = ReadFixture("ed25519-subkey-key.pub");
    const PacketSpan binding = Nth(original, 2, 1);
    // The binding's own value ends the packet; the back-signature is the last subpacket of its
    // unhashed area, just before the binding's hash prefix and value.
    Bytes badBinding = original;
    badBinding[binding.end - 1] ^= 0x01;
    EXPECT_EQ(KeyringOf(badBinding).Entries()[1]._Reason, "No binding signature of the subkey verifies");

    const auto parsed = PgpSignatureData::ReadModern(std::span(original).subspan(binding.offset, binding.end - binding.offset));
    const std::size_t valueLength = 2 + 2 + parsed->_Signature->GetLengthInBytes();
    Bytes badBack = original;
    badBack[binding.end - valueLength - 1] ^= 0x01;
    EXPECT_EQ(KeyringOf(badBack).Entries()[1]._Reason, "The back-signature of the signing subkey does not verify");

    // Without the subkey's binding at all.
    Bytes unbound(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(binding.offset));
    EXPECT_EQ(KeyringOf(unbound).Entries()[1]._Reason, "No binding signature of the subkey verifies");
    EXPECT_FALSE(KeyringOf(unbound).HasCandidates());
}

TEST(PgpKeyring, PrimaryKeyNeedsAVerifyingSelfSignature) {
    Bytes key = ReadFixture("rsa2048-sha512-key.pub");
    const PacketSpan selfSignature = Nth(key, 2);
    key[selfSignature.end - 1] ^= 0x01;
    const PgpKeyring keyring = KeyringOf(key);
    EXPECT_FALSE(keyring.Entries()[0]._IsCandidate);
    EXPECT_FALSE(keyring.Entries()[0]._UserIDVerified[0]);
    EXPECT_EQ(keyring.Entries()[0]._Reason, "No self-signature of the key verifies");
    // A user ID changed after it was certified.
    Bytes renamed = ReadFixture("rsa2048-sha512-key.pub");
    renamed[Nth(renamed, 13).end - 2] ^= 0x20;
    EXPECT_FALSE(KeyringOf(renamed).HasCandidates());
}

// A key packet whose contents are damaged, inside sound framing, is kept with the reason; the
// other keys of the file still count.
TEST(PgpKeyring, KeepsAnUnreadableKeyWithItsReason) {
    const Bytes sound = ReadFixture("rsa2048-sha512-key.pub");
    // A key packet whose modulus claims more octets than the packet holds.
    const Bytes keyBody = Bytes{4, 0x5F, 0, 0, 1, 1} + Mpi(2048);
    const Bytes cut = Packet(6, Bytes(keyBody.begin(), keyBody.begin() + 37));
    const Bytes file = cut + Packet(13, Text("someone")) + sound;
    const PgpKeyring keyring = KeyringOf(file);
    ASSERT_EQ(keyring.Entries().size(), 2u);
    EXPECT_EQ(keyring.Entries()[0]._Key, nullptr);
    EXPECT_EQ(keyring.Entries()[0]._Reason, "Size of the multiprecision integers is grater than the buffer length");
    EXPECT_TRUE(keyring.Entries()[1]._IsCandidate);
    EXPECT_EQ(VerifyDetached(file, ReadFixture("data.txt.sha256.sig"), Data()), Signed);
}

TEST(PgpKeyring, RefusesDamagedKeyFiles) {
    const Bytes armored = ReadFixture("rsa2048-sha512-key.asc");
    const std::string text(armored.begin(), armored.end());
    const std::size_t checksum = text.rfind("\n=") + 2;
    Bytes badChecksum = armored;
    badChecksum[checksum] = badChecksum[checksum] == 'A' ? 'B' : 'A';
    const Bytes noEnd(armored.begin(), armored.begin() + static_cast<std::ptrdiff_t>(text.find("-----END")));
    Bytes badBase64 = armored;
    badBase64[text.find("\n\n") + 5] = '*';
    const Bytes raw = ReadFixture("rsa2048-sha512-key.pub");
    const Bytes truncated(raw.begin(), raw.end() - 1);
    const std::pair<Bytes, const char*> cases[] = {
        {badChecksum, "Invalid format of data: Armor checksum of PGP public key does not match"},
        {noEnd, "Invalid format of data: Armored PGP public key block has no end line"},
        {badBase64, "Invalid format of data: base64 encoding of PGP public key is corrupted"},
        {Text("no key here\n"), "Invalid format of data: PGP public key is not found"},
        {Bytes{}, "Invalid format of data: PGP public key is not found"},
        {truncated, "Invalid format of data: OpenPGP packet runs past the end of the data"},
    };
    for (const auto& [file, text] : cases) {
        EXPECT_EQ(::ErrorOf<DataFormatException>([&] { KeyringOf(file); }), text);
    }
}

// DSA, the post-quantum algorithms and anything else is refused by name, before any key is looked for.
TEST(PgpKeyring, UnsupportedAlgorithmsAreNamed) {
    const Bytes original = ReadFixture("data.txt.sha256.sig");
    // Old-format header of three octets, then version, type, public key and hash algorithm.
    constexpr std::size_t PublicKeyAlgorithmAt = 3 + 2;
    constexpr std::size_t HashAlgorithmAt = 3 + 3;
    // A version 4 signature: where OpenSSL verifies them (3.5 on), the post-quantum algorithms stand
    // in version 6 signatures only.
    const std::string postQuantum = VerificationLibrary::VerifiesPostQuantum() ? " in a version 4 signature" : "";
    const std::string mlDsa = "Signature public key algorithm ML-DSA-87+Ed448 is not supported" + postQuantum;
    const std::string slhDsa = "Signature public key algorithm SLH-DSA-SHAKE-128s is not supported" + postQuantum;
    const std::tuple<std::size_t, std::uint8_t, const char*> cases[] = {
        {PublicKeyAlgorithmAt, 31, mlDsa.c_str()},
        {PublicKeyAlgorithmAt, 17, "Signature public key algorithm DSA is not supported"},
        {PublicKeyAlgorithmAt, 32, slhDsa.c_str()},
        {PublicKeyAlgorithmAt, 99, "Signature public key algorithm 99 is not supported"},
        {HashAlgorithmAt, 1, "Signature hash algorithm MD5 is not supported"},
        {HashAlgorithmAt, 3, "Signature hash algorithm RIPEMD160 is not supported"},
        {HashAlgorithmAt, 13, "Signature hash algorithm 13 is not supported"},
        {HashAlgorithmAt, 99, "Signature hash algorithm 99 is not supported"},
    };
    const PgpKeyring keyring = KeyringOf(ReadFixture("rsa2048-sha512-key.pub"));
    for (const auto& [at, value, text] : cases) {
        Bytes tampered = original;
        tampered[at] = value;
        const auto signature = PgpSignatureData::ReadModern(tampered);
        EXPECT_EQ(signature->_Unsupported, text);
        std::string message;
        EXPECT_EQ(::ErrorOf<DataFormatException>([&] { keyring.Verify(*signature, *CreatePgpHashDigest(8), message); }),
                  std::string("Invalid format of data: ") + text);
    }
}

// One keyring, shared by several threads that verify at once (as concurrent package checks would):
// every answer is the one a single thread gets. Run under ThreadSanitizer too.
TEST(PgpKeyring, ConcurrentVerificationsShareOneKeyring) {
    const Bytes keys = ReadFixture("two-keys.pub");
    const PgpKeyring keyring(keys);
    const auto rsa = PgpSignatureData::ReadModern(ReadFixture("data.txt.sha512.sig"));
    const auto ed = PgpSignatureData::ReadModern(ReadFixture("data.txt.ed25519.sig"));
    const auto rsaDigest = DataDigest(*rsa, Data());
    const auto edDigest = DataDigest(*ed, Data());
    std::atomic<int> signedCount{0};
    std::vector<std::thread> threads;
    constexpr int Threads = 4, Rounds = 25;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < Rounds; ++round) {
                std::string message;
                if (keyring.Verify(*rsa, *rsaDigest, message) == Signed) ++signedCount;
                if (keyring.Verify(*ed, *edDigest, message) == Signed) ++signedCount;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(signedCount.load(), Threads * Rounds * 2);
}

// The rules a package signature is checked with beside verifying: a SHA-1 cut-off judged at the
// signature's creation time, a minimum RSA size, and liveness at the rules' clock. data.txt.v4.sig
// is a SHA-1 signature by the RSA 2048 key of gpg2-key.pub.
TEST(PgpKeyringRules, CutOffsAndTheClock) {
    const PgpKeyring keyring = KeyringOf(ReadFixture("gpg2-key.pub"));
    const std::shared_ptr<const PgpSignatureData> signature = PgpSignatureData::ReadModern(ReadFixture("data.txt.v4.sig"));
    ASSERT_TRUE(signature->_CreationTime);
    const std::uint32_t made = *signature->_CreationTime;
    const auto digest = DataDigest(*signature, ReadFixture("data.txt"));
    const auto rules = [made](std::uint32_t sha1From, std::uint32_t minimumBits, std::uint64_t now) {
        PgpSignatureRules r;
        r._RequiresLive = true;
        r._FutureSkewSeconds = 300;
        r._Cutoffs = {sha1From, minimumBits};
        r._Now = now;
        return r;
    };
    struct Case {
        const char* name;
        PgpSignatureRules rules;
        PgpSignatureStatus status;
        bool refusedByRules;
        std::string reason;
    };
    const Case cases[] = {
        {"no rules", {}, PgpSignatureStatus::Verified, false, ""},
        {"SHA-1 cut off a second after it was made", rules(made + 1, 0, made), PgpSignatureStatus::Verified, false, ""},
        {"SHA-1 cut off the second it was made", rules(made, 0, made), PgpSignatureStatus::Bad, true,
         "Signature hash algorithm SHA1 is not taken in a signature made on or after"},
        {"2048 bits and more", rules(0, 2048, made), PgpSignatureStatus::Verified, false, ""},
        {"3072 bits and more", rules(0, 3072, made), PgpSignatureStatus::Ignored, false,
         "is a key of 2048 bits (RSA): the policy takes RSA and DSA keys of 3072 bits and more"},
        {"made 300 s ahead of the clock", rules(0, 0, made - 300), PgpSignatureStatus::Verified, false, ""},
        {"made 301 s ahead of the clock", rules(0, 0, made - 301), PgpSignatureStatus::Ignored, false, "in the future"},
    };
    for (const Case& c : cases) {
        const PgpSignatureCheck check = keyring.Check(signature, *digest, c.rules);
        EXPECT_EQ(check._Status, c.status) << c.name << ": " << check._Reason;
        EXPECT_EQ(check._RefusedByRules, c.refusedByRules) << c.name;
        EXPECT_NE(check._Reason.find(c.reason), std::string::npos) << c.name << ": " << check._Reason;
    }
}
