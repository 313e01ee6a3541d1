// The verify set's own work, beside its verdicts (which ModernPolicyTest and BothPoliciesTest
// check through the entry point): what a package whose signature header is the attacker's costs.

#include "rpm/VerifySet.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PackageMap.h"
#include "Reframing.h"
#include "TestFiles.h"
#include "openpgp/PgpKeyring.h"
#include "openpgp/TrustedKey.h"
#include "rpm/RpmOpenPgpEntry.h"
#include "rpm/RpmPackage.h"
#include "rpm/VerifyPolicy.h"
#include "support/Base64.h"
#include "support/FileHelper.h"

namespace {

std::string V6(const std::string& name) { return FixturePath("v6/" + name); }

// The elements of 278, decoded.
std::vector<std::vector<std::uint8_t>> SignatureElements(const std::vector<std::uint8_t>& package) {
    std::uint32_t count = 0;
    const std::size_t at = PackageMap(package).EntryData(package, 278, &count);
    std::vector<std::vector<std::uint8_t>> elements;
    for (const RpmOpenPgpElement& element : SplitOpenPgpEntry(std::span(package).subspan(at), count)) {
        elements.push_back(element._Packet);
    }
    return elements;
}

// The package with 278 holding these packets, each as its base64 text.
void PutSignatureElements(std::vector<std::uint8_t>& package, const std::vector<std::vector<std::uint8_t>>& packets) {
    std::vector<std::uint8_t> texts;
    for (const std::vector<std::uint8_t>& packet : packets) {
        std::uint32_t length = 0;
        const auto text = Base64::Encode(packet.data(), static_cast<std::uint32_t>(packet.size()), length);
        texts.insert(texts.end(), text.get(), text.get() + length);
        texts.push_back(0);
    }
    package = WithSignatureEntry(package, 278, 8, static_cast<std::uint32_t>(packets.size()), texts);
}

// A version 6 signature packet (new-format header) with every octet of its salt changed: a
// signature of its own, whose digest cannot be shared with another's.
std::vector<std::uint8_t> WithOtherSalt(std::vector<std::uint8_t> packet, std::uint8_t change) {
    std::size_t body = packet.at(1) < 192 ? 2 : packet.at(1) < 224 ? 3 : 6;
    EXPECT_EQ(packet.at(body), 6) << "not a version 6 signature";
    std::size_t at = body + 4;
    at += 4 + BigEndian32(packet, at);  // the hashed area
    at += 4 + BigEndian32(packet, at);  // the unhashed area
    at += 2;                            // the left 16 bits of the hash
    const std::size_t salt = packet.at(at);
    for (std::size_t i = 0; i < salt; ++i) packet.at(at + 1 + i) ^= change;
    return packet;
}

// What the verify set of the package comes to under the modern policy with the key file, and how
// many digests it made.
struct Weighed {
    ProcessingResult result;
    std::size_t digests;
};
Weighed RunVerifySet(const std::string& path, const std::string& key) {
    FileHelper file(path);
    RpmPackage package(file, RpmPackage::Reading::Verification);
    package.Read();
    const PgpKeyring keyring(TrustedKey::ReadFile(key, KeyFileReading::Modern()));
    const std::function<const PgpKeyring&()> keyringOf = [&keyring]() -> const PgpKeyring& { return keyring; };
    VerifySet set(package, VerifyPolicy::Modern(), keyringOf, static_cast<std::uint64_t>(std::time(nullptr)));
    const Verdict verdict = set.Run();
    return {verdict._Result, set.DigestsMade()};
}

}  // namespace

// The signature header is the attacker's: a salted signature that no trusted key can judge costs
// no digest, however many there are, and the verdict is the one that the strangers alone, or the
// trusted signature after them, come to.
TEST(VerifySet, SignaturesThatNoTrustedKeyCanJudgeCostNoDigest) {
    const std::vector<std::uint8_t> original = ReadBytes(V6("v6-stranger-and-trusted.rpm"));
    const std::vector<std::vector<std::uint8_t>> elements = SignatureElements(original);
    ASSERT_EQ(elements.size(), 2u);
    std::vector<std::uint8_t> strangers = original;
    std::vector<std::vector<std::uint8_t>> packets;
    for (std::uint8_t change = 1; change <= 16; ++change) packets.push_back(WithOtherSalt(elements[0], change));
    packets.push_back(elements[1]);
    PutSignatureElements(strangers, packets);
    const std::string path = WriteTemporary("v6-sixteen-strangers.rpm", strangers);
    const struct {
        const char* key;
        ProcessingResult result;
    } cases[] = {{"v6-ed25519", Signed}, {"v4-rsa2048", InvalidSignature}};
    for (const auto& c : cases) {
        const std::string key = V6(std::string(c.key) + ".asc");
        const Weighed weighed = RunVerifySet(path, key);
        EXPECT_EQ(weighed.result, c.result) << c.key;
        // As many as for the package of one stranger: the digests of the package, and one for the
        // trusted signature where its key is the file's.
        EXPECT_EQ(weighed.digests, RunVerifySet(V6("v6-stranger-and-trusted.rpm"), key).digests) << c.key;
    }
    // The stranger's own key judges all sixteen: each costs its digest (all are fed in the one
    // pass), and the first one, which does not verify with its salt changed, refuses the package.
    const Weighed judged = RunVerifySet(path, V6("v6-stranger.asc"));
    EXPECT_EQ(judged.result, InvalidSignature);
    EXPECT_EQ(judged.digests, RunVerifySet(path, V6("v4-rsa2048.asc")).digests + 16);

    // A signature that cannot be read answers first: the trusted one after it is not digested.
    std::vector<std::uint8_t> unreadableFirst = original;
    PutSignatureElements(unreadableFirst, {{0xC2, 0x05, 0x06, 0x00}, elements[1]});
    const std::string unreadable = WriteTemporary("v6-unreadable-then-trusted.rpm", unreadableFirst);
    const Weighed cut = RunVerifySet(unreadable, V6("v6-ed25519.asc"));
    EXPECT_EQ(cut.result, InternalError);
    EXPECT_EQ(cut.digests, RunVerifySet(unreadable, V6("v4-rsa2048.asc")).digests);
}
