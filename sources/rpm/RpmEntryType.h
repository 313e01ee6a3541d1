#pragma once
// The data types of an RPM header index entry. A type read from a package may hold any value:
// convert it with static_cast and compare against these names.

#include <cstdint>

enum class RpmEntryType : std::uint32_t {
    Null = 0,
    Char = 1,
    Int8 = 2,
    Int16 = 3,
    Int32 = 4,
    Int64 = 5,
    String = 6,
    Bin = 7,
    StringArray = 8,
    I18nString = 9,
};
