#pragma once
// The plug-in, loaded as the installer loads it: dlopen, then the entry points by their plain names.

#include "host_interface.h"
#include "entry/rpmutil.h"

#include <stdexcept>
#include <string>

namespace host {

class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Plugin {
public:
    // Loads the library at path with every symbol bound at once, so that a missing host
    // operation shows here and not in the middle of a check.
    explicit Plugin(const std::string& path);
    // The library stays loaded: what it creates lives until the process ends.
    ~Plugin() = default;

    // trov_stuff/signing.so in the folder of the running program (a build tree), else where an
    // installed tree has it, relative to that folder (../lib/signing/trov_stuff/signing.so on
    // x86-64). Raises PluginError when neither exists.
    static std::string DefaultPath();

    int ValidatePackageList(session_t* session) const { return validate_(session); }
    RPM_RESULT Verify(const char* packagePath, const char* keyPath) const { return verify_(packagePath, keyPath); }
    // rpm_verify_policy, when the library has it; policy 0 is the legacy policy, 1 the modern one.
    bool HasPolicies() const { return verifyPolicy_ != nullptr; }
    RPM_RESULT VerifyWithPolicy(const char* packagePath, const char* keyPath, int policy) const {
        return verifyPolicy_(packagePath, keyPath, policy);
    }

    // The version that the library says (signing_version), or empty for one that says none: the
    // plug-in exports only its entry points.
    std::string Version() const { return version_ != nullptr ? version_() : std::string(); }

private:
    int (*validate_)(session_t*);
    const char* (*version_)(void) = nullptr;
    RPM_RESULT (*verify_)(const char*, const char*);
    RPM_RESULT (*verifyPolicy_)(const char*, const char*, int) = nullptr;
};

}  // namespace host
