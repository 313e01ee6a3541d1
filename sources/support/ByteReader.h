#pragma once
// A bounded reader over bytes that come from outside. Every parser reads through one, so no read
// can go past what the caller holds: a read that would raises DataFormatException naming what ran
// short, and nothing is read.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "support/Exceptions.h"

class ByteReader {
public:
    ByteReader(const void* data, std::size_t size) : _Data(static_cast<const std::uint8_t*>(data)), _Size(size) {}

    std::size_t Size() const { return _Size; }
    std::size_t Position() const { return _Position; }
    std::size_t Remaining() const { return _Size - _Position; }
    bool AtEnd() const { return _Position == _Size; }
    // The byte at the current position, for callers that hold their own bound.
    const std::uint8_t* Current() const { return _Data + _Position; }

    // Fails unless n more bytes are there.
    void Require(std::size_t n, const char* what) const {
        if (n > Remaining()) {
            throw DataFormatException(std::string(what) + " runs past the end of the data");
        }
    }

    std::uint8_t U8(const char* what) { return *Bytes(1, what); }

    std::uint16_t U16(const char* what) {
        const std::uint8_t* p = Bytes(2, what);
        return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    }

    std::uint32_t U32(const char* what) {
        const std::uint8_t* p = Bytes(4, what);
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }

    // n bytes from the current position; the reader moves past them.
    const std::uint8_t* Bytes(std::size_t n, const char* what) {
        Require(n, what);
        const std::uint8_t* p = _Data + _Position;
        _Position += n;
        return p;
    }

    void Skip(std::size_t n, const char* what) { Bytes(n, what); }

    // Fills a fixed-size field from the next target.size() bytes; the reader moves past them.
    void CopyInto(std::span<std::uint8_t> target, const char* what) {
        const std::uint8_t* p = Bytes(target.size(), what);
        std::copy(p, p + target.size(), target.begin());
    }

    // The next n bytes as a reader of their own; this reader moves past them.
    ByteReader Take(std::size_t n, const char* what) { return ByteReader(Bytes(n, what), n); }

    // A one- or two-octet length, then that many bytes as a reader of their own: the slice cannot
    // disagree with its length. lengthWhat names the length, what the bytes. When the bytes run
    // short nothing is read, the length included.
    ByteReader TakeU8LengthPrefixed(const char* lengthWhat, const char* what) {
        ByteReader probe = *this;
        ByteReader slice = probe.Take(probe.U8(lengthWhat), what);
        *this = probe;
        return slice;
    }
    ByteReader TakeU16LengthPrefixed(const char* lengthWhat, const char* what) {
        ByteReader probe = *this;
        ByteReader slice = probe.Take(probe.U16(lengthWhat), what);
        *this = probe;
        return slice;
    }

    // The bytes before the next terminator as a reader of their own; this reader moves to the
    // terminator, not past it (the caller reads it, or reads on from it). Raises, reading nothing,
    // when no terminator remains.
    ByteReader TakeUntil(std::uint8_t terminator, const char* what) {
        const std::uint8_t* start = _Data + _Position;
        const std::uint8_t* found = std::find(start, _Data + _Size, terminator);
        if (found == _Data + _Size) {
            throw DataFormatException(std::string(what) + " has no terminator before the end of the data");
        }
        return Take(static_cast<std::size_t>(found - start), what);
    }
    // Whether the terminator occurs in what remains, for a caller whose last run may end the data.
    bool Holds(std::uint8_t terminator) const {
        return std::find(_Data + _Position, _Data + _Size, terminator) != _Data + _Size;
    }

    // n bytes at an absolute offset as a reader of their own; the position is unchanged.
    ByteReader Slice(std::size_t offset, std::size_t n, const char* what) const {
        if (offset > _Size || n > _Size - offset) {
            throw DataFormatException(std::string(what) + " lies outside the data");
        }
        return ByteReader(_Data + offset, n);
    }

    // The bytes from the current position to the end; the position is unchanged.
    std::span<const std::uint8_t> Rest() const { return {_Data + _Position, Remaining()}; }

private:
    const std::uint8_t* _Data;
    std::size_t _Size;
    std::size_t _Position = 0;
};
