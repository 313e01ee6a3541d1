/*
 * Pins down how a PgpCertificate is built from a parsed PgpMessage: it takes over that very
 * message object, and it refuses a null message or one lacking a key packet or a signature packet,
 * each with its own error text.
 */
#include "openpgp/PgpCertificate.h"

#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "PgpTestPackets.h"

using namespace pgptest;

namespace {

std::unique_ptr<PgpMessage> Read(const Bytes& data) {
    return std::make_unique<PgpMessage>(data.data(), static_cast<std::uint32_t>(data.size()));
}

}  // namespace

TEST(PgpCertificate, TakesOverAKeyFileMessage) {
    auto message = Read(ReadFixture("gpg1-key.pub"));
    // Taken before the move, which leaves message null; the equal address then shows that the
    // object was handed over, not copied.
    const PgpMessage* parsed = message.get();
    PgpCertificate certificate(std::move(message));
    EXPECT_EQ(certificate._Message.get(), parsed);
    EXPECT_NE(certificate._Csp, nullptr);
}

TEST(PgpCertificate, RefusesWhatGivesNoKeyOrNoKeyId) {
    const Bytes key = ReadFixture("gpg1-key.pub");
    // One tag octet and a two-octet big-endian length precede the body, so length octets 01 0D
    // would give 3 + 269 = 272. Cutting there drops the user ID and self-signature.
    const std::size_t keyPacketLength = 3 + ((std::size_t{key[1]} << 8) | key[2]);
    struct {
        const char* name;
        std::unique_ptr<PgpMessage> message;
        std::string error;
    } cases[] = {
        {"null", nullptr, "Invalid argument: Function PgpCertificate::PgpCertificate does not allows NULL value as argument"},
        {"no packet", Read({}), "Invalid format of data: PGP public key packet is missing"},
        {"signature only", Read(ReadFixture("data.txt.v3.sig")), "Invalid format of data: PGP public key packet is missing"},
        {"public key only", Read(Bytes(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(keyPacketLength))),
         "Invalid format of data: PGP signature packet is missing"},
    };
    // Not const, because each message is moved out of its case. Parsing already happened while the
    // table was built, so the error caught comes from the constructor.
    for (auto& c : cases) {
        EXPECT_EQ(ErrorOf<EngineException>([&] { PgpCertificate certificate(std::move(c.message)); }), c.error) << c.name;
    }
}
