#pragma once
// The text of the exception that a call raises, for tests that compare it exactly.

#include <string>

// The what() of the Exception that callable raises, or "no exception" when it returns. An
// exception of any other type leaves the helper, and the test fails on it as on any uncaught one.
template <typename Exception, typename Callable>
std::string ErrorOf(Callable&& callable) {
    try {
        callable();
    } catch (const Exception& e) {
        return e.what();
    }
    return "no exception";
}
