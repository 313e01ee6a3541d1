#pragma once
// What the plug-in's entry point answered for one package (rpm_verify or rpm_verify_policy): its
// status, and its message copied and released. Not the engine's verdict of a verify set (Verdict
// in rpm/VerifySet.h), which names the item that decided it.

#include <cstdlib>
#include <string>

#include "entry/rpmutil.h"

struct PluginAnswer {
    int status;
    std::string message;
    bool operator==(const PluginAnswer&) const = default;
};

// Takes the result over: its message is copied (absent where it is null) and released.
inline PluginAnswer TakeAnswer(RPM_RESULT result, const char* absent) {
    PluginAnswer answer{static_cast<int>(result.status), result.message != nullptr ? result.message : absent};
    std::free(result.message);
    return answer;
}
