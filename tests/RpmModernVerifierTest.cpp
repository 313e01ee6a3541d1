// Package signatures that must be alive and well formed under the modern and the strict policy,
// and the strict policy's cut-offs: the alive-* packages of tests/fixtures (GnuPG with a faked
// clock, see make-fixtures.sh alive) and copies of real packages tampered with here.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PackageMap.h"
#include "RpmTags.h"
#include "TestFiles.h"
#include "Verdicts.h"
#include "crypto/Signature.h"
#include "entry/rpmutil.h"
#include "rpm/RpmModernVerifier.h"
#include "support/FileHelper.h"

namespace {

std::string Key(const char* name) { return FixturePath(std::string(name) + ".asc"); }

// alive-expiring.rpm: made 2021-01-01 00:00:00 UTC, expires 50 years of 365 days later.
constexpr std::uint64_t ExpiringMadeAt = 1609459200;
constexpr std::uint64_t ExpiringExpiresAt = ExpiringMadeAt + 50ull * 365 * 86400;
constexpr const char* Sha1Refusal =
    "Refused by the policy: Signature hash algorithm SHA1 is not taken in a signature made on or after 2013-02-01 "
    "00:00:00 UTC (made at ";

// The answer of the modern verifier at the clock now, worded as rpm_verify words it.
Verdict VerifyAt(const std::string& package, const std::string& key, std::uint64_t now) {
    FileHelper file(package);
    RpmModernVerifier verifier(file, key, VerifyPolicy::Modern());
    verifier.SetClock(now);
    std::string message;
    const ProcessingResult result = verifier.Verify(message);
    return {AnswerStatus(result), message};
}

// Offset in the package of the type octet of the first subpacket of that type in the hashed area
// of the version 4 signature packet (old-format header of 3 octets) of the signature-header tag.
std::size_t HashedSubpacket(const std::vector<std::uint8_t>& bytes, std::uint32_t tag, std::uint8_t type) {
    const std::size_t body = PackageMap(bytes).EntryData(bytes, tag) + 3;
    const std::size_t end = body + 6 + ((std::size_t{bytes.at(body + 4)} << 8) | bytes.at(body + 5));
    for (std::size_t at = body + 6; at < end; at += 1 + bytes.at(at)) {
        if ((bytes.at(at + 1) & 0x7F) == type) return at + 1;
    }
    ADD_FAILURE() << "no hashed subpacket " << int{type};
    return 0;
}

// Rewrites in place the subpacket whose type octet is at typeAt into the given subpackets (type
// octet and data each), followed by an unknown, non-critical one that fills the octets left, so
// that no length around the signature changes.
void SplitSubpacket(std::vector<std::uint8_t>& bytes, std::size_t typeAt,
                    const std::vector<std::vector<std::uint8_t>>& pieces) {
    std::size_t at = typeAt - 1;
    const std::size_t end = at + 1 + bytes.at(at);
    for (const std::vector<std::uint8_t>& piece : pieces) {
        bytes.at(at) = static_cast<std::uint8_t>(piece.size());
        std::copy(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 1));
        at += 1 + piece.size();
    }
    ASSERT_GE(end, at + 2) << "no room for the filler";
    bytes.at(at) = static_cast<std::uint8_t>(end - at - 1);
    bytes.at(at + 1) = 100;
}

// Offset of the type octet of the unhashed issuer key ID, the last subpacket before the hash
// prefix and the 2048-bit RSA value of modern-rsa2048.rpm.
std::size_t UnhashedKeyId(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t count = 0;
    const std::size_t at = PackageMap(bytes).EntryData(bytes, rpmtag::Rsa, &count);
    return at + count - 2 - 258 - 9;
}

}  // namespace

// Under the modern policy a signature that is not alive at the system clock is ignored with its
// reason, as one made after its key expired is: a package whose only signature is not alive is
// not validly signed (2). The strict policy refuses what the modern one does, and its cut-offs on
// top. rpm 4.18 calls alive-before-key.rpm and alive-future.rpm signed (it does not judge
// liveness) and refuses alive-expired.rpm and alive-expiring.rpm for GnuPG's critical expiration
// subpacket, which it does not know; rpm 6 refuses the three that are not alive.
TEST(RpmModernVerifierLiveSignatures, FixturesUnderTheModernAndTheStrictPolicy) {
    struct Case {
        const char* package;
        const char* key;
        Answer modern;
        Answer strict;
    };
    const Case cases[] = {
        {"alive-expiring.rpm", "alive-key", {0}, {0}},
        {"alive-expired.rpm", "alive-key", {2}, {2}},
        {"alive-before-key.rpm", "alive-key", {2}, {2}},
        {"alive-future.rpm", "alive-key", {2}, {2}},
        // SHA-1 before 2013-02-01 is not past its cut-off, but the key is under 2048 bits.
        {"alive-sha1-2012.rpm", "rsa1024-key", {0}, {2}},
        {"alive-sha1-2021.rpm", "alive-key", {0}, {5, std::string(Sha1Refusal) + "2021-01-01 00:00:00 UTC) under the strict policy"}},
        {"modern-rsa2048.rpm", "rsa2048-sha512-key", {0}, {0}},
        {"modern-ed25519.rpm", "ed25519-key", {0}, {0}},
        // DSA and RSA by size, as rpm 6.1 judges them (scripts/signing-matrix): under 2048 bits
        // the key's signatures are ignored, a DSA 1024 one of SHA-1 too; 2048 and 3072 bits verify.
        {"modern-dsa1024-sha1.rpm", "dsa1024-key", {0}, {2}},
        {"modern-dsa2048.rpm", "dsa2048-key", {0}, {0}},
        {"matrix-dsa3072.rpm", "matrix-dsa3072-key", {0}, {0}},
        {"matrix-rsa1024.rpm", "matrix-rsa1024-key", {0}, {2}},
        {"matrix-nistp384-rpmsign6.rpm", "matrix-nistp384-key", {0}, {0}},
    };
    for (const Case& c : cases) {
        const std::string package = FixturePath(c.package);
        const std::string key = Key(c.key);
        for (const auto& [policy, answer] : {std::pair{RPM_POLICY_MODERN, c.modern}, std::pair{RPM_POLICY_STRICT, c.strict}}) {
            const Verdict v = Verify(package, key, policy);
            EXPECT_EQ(v.status, answer.status) << c.package << ", policy " << policy << ": " << v.message;
            EXPECT_EQ(v.message, MessageOf(answer, package, key)) << c.package << ", policy " << policy;
        }
    }
}

// The signature's own expiration and a creation in the future are judged against the clock of the
// check, with five minutes of skew; nothing else about the signature depends on it.
TEST(RpmModernVerifierLiveSignatures, TheClockOfTheCheckJudgesExpirationAndTheFuture) {
    const std::string package = FixturePath("alive-expiring.rpm");
    const std::string key = Key("alive-key");
    struct Case {
        const char* name;
        std::uint64_t now;
        int status;
    };
    const Case cases[] = {
        {"made five minutes ahead of the clock", ExpiringMadeAt - 300, 0},
        {"made five minutes and a second ahead", ExpiringMadeAt - 301, 2},
        {"the second it was made", ExpiringMadeAt, 0},
        {"a second before it expires", ExpiringExpiresAt - 1, 0},
        {"the second it expires", ExpiringExpiresAt, 2},
        {"long after", ExpiringExpiresAt + 86400, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(VerifyAt(package, key, c.now).status, c.status) << c.name;
}

// Copies of real packages whose signature packet is changed where the modern policy reads to the
// letter: unreadable (5) whatever the signature's value, since nothing of it can be trusted.
TEST(RpmModernVerifierLiveSignatures, MalformedSignaturesAreUnreadable) {
    const std::string key = Key("rsa2048-sha512-key");
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> tamper;
        std::string modern;
    };
    const Case cases[] = {
        // The hashed creation time renamed to an unknown, non-critical subpacket.
        {"no hashed creation time",
         [](std::vector<std::uint8_t>& b) { b.at(HashedSubpacket(b, rpmtag::Rsa, 2)) = 100; },
         "Invalid format of data: OpenPGP signature has no creation time in its hashed area"},
        // The unhashed issuer key ID (the last subpacket before the hash prefix) renamed to a
        // creation time of 8 octets.
        {"unhashed creation time of 8 octets", [](std::vector<std::uint8_t>& b) { b.at(UnhashedKeyId(b)) = 2; },
         "Invalid format of data: Signature creation time subpacket of the unhashed area is 8 octets long, not 4"},
        // Known subpackets with no data at all (the type octet only), made in the room of the
        // hashed fingerprint (the key ID still names the key) or of the unhashed key ID. The
        // first hashed creation time, key expiration time and fingerprint are read at once, so
        // the reader refuses an empty one in its own words.
        {"empty hashed creation time",
         [](std::vector<std::uint8_t>& b) { SplitSubpacket(b, HashedSubpacket(b, rpmtag::Rsa, 33), {{2}}); },
         "Invalid format of data: Signature creation time runs past the end of the data"},
        {"empty unhashed creation time", [](std::vector<std::uint8_t>& b) { SplitSubpacket(b, UnhashedKeyId(b), {{2}}); },
         "Invalid format of data: Signature creation time subpacket of the unhashed area is 0 octets long, not 4"},
        {"empty hashed signature expiration time",
         [](std::vector<std::uint8_t>& b) { SplitSubpacket(b, HashedSubpacket(b, rpmtag::Rsa, 33), {{3}}); },
         "Invalid format of data: Signature expiration time subpacket of the hashed area is 0 octets long, not 4"},
        {"empty unhashed signature expiration time",
         [](std::vector<std::uint8_t>& b) { SplitSubpacket(b, UnhashedKeyId(b), {{3}}); },
         "Invalid format of data: Signature expiration time subpacket of the unhashed area is 0 octets long, not 4"},
        {"empty hashed key expiration time",
         [](std::vector<std::uint8_t>& b) { SplitSubpacket(b, HashedSubpacket(b, rpmtag::Rsa, 33), {{9}}); },
         "Invalid format of data: Key expiration time runs past the end of the data"},
        {"empty unhashed key expiration time", [](std::vector<std::uint8_t>& b) { SplitSubpacket(b, UnhashedKeyId(b), {{9}}); },
         "Invalid format of data: Key expiration time subpacket of the unhashed area is 0 octets long, not 4"},
        {"empty hashed issuer fingerprint",
         [](std::vector<std::uint8_t>& b) { SplitSubpacket(b, HashedSubpacket(b, rpmtag::Rsa, 33), {{33}}); },
         "Invalid format of data: Issuer fingerprint version runs past the end of the data"},
        // After the good hashed fingerprint: every occurrence is checked, not only the first.
        {"empty unhashed issuer fingerprint after a good one",
         [](std::vector<std::uint8_t>& b) { SplitSubpacket(b, UnhashedKeyId(b), {{33}}); },
         "Invalid format of data: Issuer fingerprint subpacket of the unhashed area is 0 octets long, not 21 or 33"},
        {"unhashed version 4 fingerprint of 5 octets after a good one",
         [](std::vector<std::uint8_t>& b) { SplitSubpacket(b, UnhashedKeyId(b), {{33, 4, 1, 2, 3, 4, 5}}); },
         "Invalid format of data: Issuer fingerprint subpacket of the unhashed area holds 5 octets for a version 4 key, "
         "not 20"},
        // Two creation or expiration times in the hashed area: readers differ on which one
        // counts, so two that differ are refused.
        {"two different hashed creation times",
         [](std::vector<std::uint8_t>& b) {
             SplitSubpacket(b, HashedSubpacket(b, rpmtag::Rsa, 33), {{2, 0x6b, 0x2a, 0xd2, 0x24}});
         },
         "Invalid format of data: OpenPGP signature holds two different creation times in its hashed area"},
        {"two different hashed signature expiration times",
         [](std::vector<std::uint8_t>& b) {
             SplitSubpacket(b, HashedSubpacket(b, rpmtag::Rsa, 33), {{3, 0, 0, 1, 0}, {3, 0, 0, 2, 0}});
         },
         "Invalid format of data: OpenPGP signature holds two different signature expiration times in its hashed "
         "area"},
        // The RSA value's bit count (2046, the fixture's) one short of its value's.
        {"bit count of the value one short",
         [](std::vector<std::uint8_t>& b) {
             std::uint32_t count = 0;
             const std::size_t bits = PackageMap(b).EntryData(b, rpmtag::Rsa, &count) + count - 258;
             ASSERT_EQ((b.at(bits) << 8) | b.at(bits + 1), 2046);
             b.at(bits + 1) -= 1;
         },
         "Invalid format of data: RSA signature value has a bit count of 2045 that does not match its value"},
        // The hashed fingerprint's version octet made 5: the key ID still names the trusted key.
        {"key ID and fingerprint name two issuers",
         [](std::vector<std::uint8_t>& b) { b.at(HashedSubpacket(b, rpmtag::Rsa, 33) + 1) = 5; },
         "Invalid format of data: OpenPGP signature names two different issuers"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("modern-rsa2048.rpm"));
        c.tamper(bytes);
        const std::string path = WriteTemporary(std::string("malformed-") + c.name + ".rpm", bytes);
        for (const RPM_POLICY policy : {RPM_POLICY_MODERN, RPM_POLICY_STRICT}) {
            const Verdict v = Verify(path, key, policy);
            EXPECT_EQ(v, (Verdict{5, MessageOf({5, c.modern}, path, key)})) << c.name << ": " << v.message;
        }
    }
}

// A signature made at time 0 was made before any key: ignored, whatever its value (the time is
// signed, so changing it also breaks the signature; the time is judged first).
TEST(RpmModernVerifierLiveSignatures, ASignatureMadeAtTimeZeroIsNotAlive) {
    std::vector<std::uint8_t> bytes = ReadBytes(FixturePath("modern-rsa2048.rpm"));
    const std::size_t type = HashedSubpacket(bytes, rpmtag::Rsa, 2);
    for (std::size_t i = 1; i <= 4; ++i) bytes.at(type + i) = 0;
    const std::string path = WriteTemporary("made-at-time-zero.rpm", bytes);
    const std::string key = Key("rsa2048-sha512-key");
    EXPECT_EQ(Verify(path, key, RPM_POLICY_MODERN), (Verdict{2, MessageOf({2}, path, key)}));
    EXPECT_EQ(Verify(path, key, RPM_POLICY_LEGACY).status, 5);
}
