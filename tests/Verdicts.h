#pragma once
// What rpm_verify answers for a package, and the answer a test expects of it.

#include <string>

#include "../host/PluginAnswer.h"

using Verdict = PluginAnswer;

// The answer of the legacy entry point, rpm_verify, its message released.
inline Verdict Verify(const std::string& package, const std::string& key) {
    return TakeAnswer(rpm_verify(package.c_str(), key.c_str()), "(null)");
}

// The answer of rpm_verify_policy under the policy.
inline Verdict Verify(const std::string& package, const std::string& key, RPM_POLICY policy) {
    return TakeAnswer(rpm_verify_policy(package.c_str(), key.c_str(), policy), "(null)");
}

// The expected answer: the status, and for status 5 the reason after "Could not verify PACKAGE with
// key KEY - " (none: the package is no RPM file).
struct Answer {
    int status;
    std::string error = "";
};

// The message of that answer for the package and key.
inline std::string MessageOf(const Answer& answer, const std::string& package, const std::string& key) {
    static const char* const suffixes[] = {" is signed.", " is not signed.", " has invalid signature.",
                                           " has invalid hash.", " has invalid structure.", " is not an RPM file."};
    if (answer.status == 5 && !answer.error.empty()) return "Could not verify " + package + " with key " + key + " - " + answer.error;
    return package + suffixes[answer.status];
}
