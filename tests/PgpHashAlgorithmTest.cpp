#include "crypto/PgpHashAlgorithm.h"

#include <gtest/gtest.h>

#include <string>

#include "openpgp/PgpPacket.h"

// Both styles of every name come from one table: the explanations' "SHA-256" and the OpenPGP
// layer's "SHA256", where SHA3 keeps the hyphen of its own name.
TEST(PgpHashAlgorithm, BothStylesOfEveryName) {
    const struct {
        int id;
        const char* name;
        std::string compact;
    } cases[] = {
        {1, "MD5", "MD5"},           {2, "SHA-1", "SHA1"},         {3, "RIPEMD-160", "RIPEMD160"},
        {8, "SHA-256", "SHA256"},    {9, "SHA-384", "SHA384"},     {10, "SHA-512", "SHA512"},
        {11, "SHA-224", "SHA224"},   {12, "SHA3-256", "SHA3-256"}, {14, "SHA3-512", "SHA3-512"},
        {0, nullptr, "algorithm 0"}, {13, nullptr, "algorithm 13"}, {255, nullptr, "algorithm 255"},
    };
    for (const auto& c : cases) {
        const auto id = static_cast<std::uint8_t>(c.id);
        const char* name = PgpHashAlgorithmName(id);
        EXPECT_EQ(name == nullptr ? std::string("(none)") : std::string(name),
                  c.name == nullptr ? std::string("(none)") : std::string(c.name))
            << c.id;
        EXPECT_EQ(PgpPacket::HashAlgorithmName(id), c.compact) << c.id;
    }
}
