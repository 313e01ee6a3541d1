#include "openpgp/MPI.h"

#include <algorithm>

#include "support/Exceptions.h"

MPI::MPI(ByteReader& reader) { Read(reader); }

void MPI::Read(ByteReader& reader) {
    _LengthInBits = reader.U16("Bit count of a multiprecision integer");
    // Rounds up to whole octets: 9 bits give 16 / 8 = 2, 0 bits give 0, and the largest count,
    // 65535, gives 8192.
    _LengthInBytes = (_LengthInBits + 7) / 8;
    if (_LengthInBytes > reader.Remaining()) {
        throw MpiSizeException();
    }
    const auto length = static_cast<std::size_t>(_LengthInBytes);
    _Value = std::make_unique<std::uint8_t[]>(length);
    reader.CopyInto(std::span(_Value.get(), length), "Multiprecision integer");
}

namespace {

// What a size_t cannot count cannot be held either.
ByteReader ReaderOver(const std::uint8_t* data, std::uint64_t available) {
    return ByteReader(data, static_cast<std::size_t>(std::min<std::uint64_t>(available, SIZE_MAX)));
}

}  // namespace

MPI::MPI(const std::uint8_t* data, std::uint64_t available) {
    ByteReader reader = ReaderOver(data, available);
    Read(reader);
}

bool MPI::IsCanonical() const {
    if (_LengthInBits == 0) return true;
    const unsigned topBits = static_cast<unsigned>((_LengthInBits - 1) % 8) + 1;
    // The first octet holds the top bits; its highest of them must be set.
    return (_Value[0] >> (topBits - 1)) == 1;
}
