/*
 * Checks how an OpenPGP multiprecision integer, a two-octet bit count followed by the value, is
 * read from raw bytes. Wire data built by Mpi goes either straight to the MPI constructor with the
 * number of available bytes, or through ReadMpi, which also moves a ByteReader on. Data that is
 * too short must raise an exception instead of being read past its end.
 */
#include "openpgp/MPI.h"

#include <gtest/gtest.h>

#include "ErrorOf.h"
#include "support/Exceptions.h"
#include "PgpTestPackets.h"

using namespace pgptest;

TEST(MPI, ByteCountFollowsTheBitCount) {
    // Bits are rounded up to whole octets: 2047 and 2048 both take 256, 9 takes 2, and 0 has no
    // value octets.
    const std::pair<std::uint16_t, std::uint64_t> cases[] = {{2048, 256}, {2047, 256}, {9, 2}, {1, 1}, {0, 0}};
    for (const auto& [bits, bytes] : cases) {
        const Bytes wire = Mpi(bits, 0x5A);
        MPI mpi(wire.data(), wire.size());
        EXPECT_EQ(mpi.GetLengthInBits(), bits);
        EXPECT_EQ(mpi.GetLengthInBytes(), bytes);
        EXPECT_EQ(Bytes(mpi.GetValue(), mpi.GetValue() + bytes), Bytes(wire.begin() + 2, wire.end())) << bits;
    }
}

TEST(MPI, ValueMustFitTheAvailableBytes) {
    const Bytes wire = Mpi(17) + Bytes{0xEE};
    // Three value octets: exactly the available bytes minus the bit count is enough.
    EXPECT_NO_THROW(MPI(wire.data(), 5));
    // Two octets of bit count and two of value: one short of the three that 17 bits need.
    EXPECT_EQ(ErrorOf<EngineException>([&] { MPI(wire.data(), 4); }), "Size of the multiprecision integers is grater than the buffer length");
    EXPECT_THROW(MPI(wire.data(), 4), MpiSizeException);
}

TEST(MPI, BitCountMustBeThere) {
    const Bytes wire = {0x00};
    for (std::uint64_t available : {0, 1}) {
        EXPECT_EQ(ErrorOf<EngineException>([&] { MPI(wire.data(), available); }),
                  "Invalid format of data: Bit count of a multiprecision integer runs past the end of the data");
    }
}

TEST(MPI, ReadMpiTakesExactlyItsOctets) {
    const Bytes wire = Mpi(9, 0x01) + Mpi(16, 0x02) + Bytes{0x77};
    ByteReader reader(wire.data(), wire.size());
    const auto first = ReadMpi(reader);
    EXPECT_EQ(first->GetLengthInBytes(), 2u);
    // Two octets of bit count plus two for 9 bits; the second integer starts here.
    EXPECT_EQ(reader.Position(), 4u);
    const auto second = ReadMpi(reader);
    EXPECT_EQ(second->GetValue()[0], 0x02);
    EXPECT_EQ(reader.Remaining(), 1u);
    EXPECT_THROW(ReadMpi(reader), DataFormatException);
}
