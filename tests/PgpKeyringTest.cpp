#include "openpgp/PgpKeyring.h"

#include <gtest/gtest.h>

#include "crypto/VerificationLibrary.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "crypto/Digest.h"
#include "support/Exceptions.h"
#include "openpgp/PgpPacketReader.h"
#include "openpgp/PgpPostQuantumAlgorithm.h"
#include "support/Base.h"
#include "support/Base64.h"
#include "ErrorOf.h"
#include "FuzzEntries.h"
#include "PackageMap.h"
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
        {PublicKeyAlgorithmAt, 16, "Signature public key algorithm Elgamal is not supported"},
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

// A key is judged (its self-signatures verified) only when a signature names it as its issuer, or
// when the entries are asked for; first the keys up to the first candidate, to know that there is one.
TEST(PgpKeyring, KeysAreJudgedWhenASignatureNamesThem) {
    Bytes keys;
    for (const char* key : {"rsa4096-key.pub", "gpg1-key.pub", "gpg2-key.pub", "ed25519-key.pub"}) {
        const Bytes file = ReadFixture(key);
        keys.insert(keys.end(), file.begin(), file.end());
    }
    const PgpKeyring keyring(keys);
    EXPECT_EQ(keyring.JudgedKeys(), 0u);
    const auto signature = PgpSignatureData::ReadModern(ReadFixture("data.txt.ed25519.sig"));
    std::string message;
    EXPECT_EQ(keyring.Verify(*signature, *DataDigest(*signature, Data()), message), Signed);
    // The first key, a candidate, and the issuer.
    EXPECT_EQ(keyring.JudgedKeys(), 2u);
    EXPECT_GT(keyring.Entries().size(), 2u);
    EXPECT_EQ(keyring.JudgedKeys(), keyring.Entries().size());
}

// A key repeated packet for packet is one entry of a verification's keyring (an inspection's shows
// every copy), and a signature that one copy does not verify is not tried with the others.
TEST(PgpKeyring, ARepeatedKeyIsReadAndTriedOnce) {
    const Bytes one = ReadFixture("gpg1-key.pub");
    Bytes copies;
    for (int i = 0; i < 50; ++i) copies.insert(copies.end(), one.begin(), one.end());
    const std::size_t entries = PgpKeyring(one).Entries().size();
    EXPECT_EQ(PgpKeyring(copies).Entries().size(), entries);
    EXPECT_EQ(PgpKeyring(copies, PgpKeyring::Repeats::Kept).Entries().size(), 50 * entries);

    Bytes other = Data();
    other.back() ^= 0x01;
    const std::shared_ptr<const PgpSignatureData> signature = PgpSignatureData::ReadModern(ReadFixture("data.txt.v3.sig"));
    for (const PgpKeyring::Repeats repeats : {PgpKeyring::Repeats::Collapsed, PgpKeyring::Repeats::Kept}) {
        const PgpKeyring keyring(copies, repeats);
        std::string message;
        EXPECT_EQ(keyring.Verify(*signature, *DataDigest(*signature, other), message), InvalidSignature);
        EXPECT_EQ(message, " The signature does not verify with the PGP certificate");
        const PgpSignatureCheck check = keyring.Check(signature, *DataDigest(*signature, other));
        EXPECT_EQ(check._Status, PgpSignatureStatus::Bad);
        EXPECT_EQ(check._Reason, PgpKeyring::NotVerifiedReason);
        // Only the first copy was judged: no other was tried.
        EXPECT_EQ(keyring.JudgedKeys(), 1u);
    }
    // A copy that differs (here: without its self-signature) is an entry of its own.
    const PacketSpan key = Nth(one, 6), userId = Nth(one, 13);
    Bytes differing = one;
    const Bytes bare = Join(one, {key, userId});
    differing.insert(differing.end(), bare.begin(), bare.end());
    EXPECT_EQ(PgpKeyring(differing).Entries().size(), 2 * entries);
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

// OpenPGP version 6 keys and signatures (RFC 9580), ECDSA, Ed25519, Ed448 and SHA-3, key expiry, and
// PgpKeyring::Check, over the real packages and keys of tests/fixtures/v6 (GnuPG and OpenPGP.js
// output, see its README) and rpm's public v6 test keys (tests/fixtures/rpm-keys).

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
TEST(PgpKeyringVersion6Keys, FingerprintsAndKeyIdsAreTheOnesTheToolsPrint) {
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
TEST(PgpKeyringVersion6Keys, SelfSignaturesAndBindingsVerify) {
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
TEST(PgpKeyringVersion6Signatures, EachKindVerifiesWithItsKeyOnly) {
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
TEST(PgpKeyringVersion6Signatures, CompatibilityCopiesVerifyAsTheirElement) {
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
        // Where OpenSSL verifies it (3.5 on), PostQuantumCspTest.cpp has it.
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
TEST(PgpKeyringVersion6Signatures, RefusesWhatVersion6Forbids) {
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

// Verify is a wording of what Check finds: the same answer, and for a refusal Check's reason (a
// signature that does not verify) or the words of a key that is not the issuer. The reason codes
// that a mend reads stay those of the words.
TEST(PgpKeyringCheck, VerifyWordsWhatCheckFound) {
    Bytes other = Data();
    other.back() ^= 0x01;
    Bytes unsigned_ = ReadFixture("rsa2048-sha512-key.pub");
    unsigned_[Nth(unsigned_, 2).end - 1] ^= 0x01;
    const struct {
        const char* name;
        Bytes key;
        const char* signature;
        const Bytes* data;
        PgpSignatureReason why;
        std::string message;
    } cases[] = {
        {"verifies", ReadFixture("rsa2048-sha512-key.pub"), "data.txt.sha256.sig", &Data(), PgpSignatureReason::None, ""},
        {"other data", ReadFixture("rsa2048-sha512-key.pub"), "data.txt.sha256.sig", &other,
         PgpSignatureReason::NotVerified, " The signature does not verify with the PGP certificate"},
        {"another key", ReadFixture("rsa4096-key.pub"), "data.txt.sha256.sig", &Data(), PgpSignatureReason::IssuerNotInFile,
         " The file is signed with a different PGP certificate"},
        {"an issuer that cannot verify", std::move(unsigned_), "data.txt.sha256.sig", &Data(),
         PgpSignatureReason::IssuerCannotVerify, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PgpKeyring keyring = KeyringOf(c.key);
        const std::shared_ptr<const PgpSignatureData> signature = PgpSignatureData::ReadModern(ReadFixture(c.signature));
        const PgpSignatureCheck check = keyring.Check(signature, *DataDigest(*signature, *c.data));
        EXPECT_EQ(check._Why, c.why);
        EXPECT_EQ(check._Why == PgpSignatureReason::None, check._Reason.empty());
        if (!keyring.HasCandidates()) {
            EXPECT_EQ(ErrorOf<DataFormatException>([&] {
                          std::string message;
                          keyring.Verify(*signature, *DataDigest(*signature, *c.data), message);
                      }),
                      "Invalid format of data: No key of the PGP public key file can verify signatures");
            continue;
        }
        std::string message;
        const ProcessingResult result = keyring.Verify(*signature, *DataDigest(*signature, *c.data), message);
        EXPECT_EQ(result == Signed, check._Status == PgpSignatureStatus::Verified);
        EXPECT_EQ(message, c.message);
    }
}
