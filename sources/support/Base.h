#pragma once
// Root of the signer and signature classes, with small text and buffer utilities.

#include <cstddef>
#include <cstdint>
#include <string>

class Base {
public:
    // Upper-cases a NUL-terminated text in place by the current locale.
    static void ToUpper(char* text);
    // Rounds value up to a multiple of 2^alignmentCode; codes 1, 2, 3, 4 and 12 are supported.
    static std::size_t RoundUp(std::size_t value, std::uint8_t alignmentCode);
    // Writes the bytes to standard output as hexadecimal, 16 to a line.
    static void DumpBuffer(const void* buffer, std::uint64_t size);
    // The bytes as hexadecimal digits, two per byte, no separators.
    static std::string DumpBufferToString(const void* buffer, std::uint64_t size, bool upperCase);

protected:
    Base() = default;
    ~Base() = default;
};
