#pragma once
// An OpenPGP multiprecision integer: a 16-bit bit count, then the value octets, big-endian.

#include <cstdint>
#include <memory>

#include "support/ByteReader.h"

class MPI {
public:
    // Reads the integer at the reader's position and moves past exactly its octets. A bit count
    // that is not all there raises DataFormatException; value octets beyond the reader's end raise
    // MpiSizeException.
    explicit MPI(ByteReader& reader);
    // Reads the integer at data, of which the caller holds available bytes. A bit count that is not
    // all there raises DataFormatException; value octets beyond the available bytes raise
    // MpiSizeException.
    MPI(const std::uint8_t* data, std::uint64_t available);
    MPI(const MPI&) = delete;
    MPI& operator=(const MPI&) = delete;

    const std::uint8_t* GetValue() const { return _Value.get(); }
    std::uint64_t GetLengthInBits() const { return _LengthInBits; }
    std::uint64_t GetLengthInBytes() const { return _LengthInBytes; }
    // Whether the bit count is that of the value: from its most significant set bit, 0 for zero
    // (RFC 9580 3.2). Leading zero bits are read here all the same.
    bool IsCanonical() const;

private:
    void Read(ByteReader& reader);

    // As stored on the wire; not checked against the value's leading zero bits.
    std::uint64_t _LengthInBits = 0;
    std::uint64_t _LengthInBytes = 0;
    std::unique_ptr<std::uint8_t[]> _Value;
};

// The integer at the reader's position; the reader moves past it.
inline std::unique_ptr<MPI> ReadMpi(ByteReader& reader) { return std::make_unique<MPI>(reader); }
