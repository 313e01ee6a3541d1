/*
 * Raises each listed exception and catches it as EngineException, comparing the complete message,
 * prefix included.
 */
#include "support/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>

// Every refusal of the engine reaches a handler of the one common parent, with its text intact.
TEST(Exceptions, EveryMemberIsAnEngineException) {
    // Each callable throws its own concrete type, so the pair ties a type to the prefix it puts
    // before "x".
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[] { throw FileIoException("x"); }, "File operation error: x"},
        {[] { throw FileNotFoundException("x"); }, "File operation error: File not found: x"},
        {[] { throw ArgumentException("x"); }, "Invalid argument: x"},
        {[] { throw DataFormatException("x"); }, "Invalid format of data: x"},
        {[] { throw OutOfRangeException("x"); }, "Out of range: x"},
        {[] { throw DigestException("x"); }, "Digest calculation error: x"},
        {[] { throw NotImplementedException("x"); }, "Not implemented: x"},
        {[] { throw MpiSizeException(); }, "Size of the multiprecision integers is grater than the buffer length"},
    };
    for (const auto& [raise, text] : cases) {
        try {
            raise();
            // Ends the whole test, so later cases are not tried. An exception outside the
            // hierarchy is not caught here and fails the test as uncaught.
            FAIL() << "no exception";
        } catch (const EngineException& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}
