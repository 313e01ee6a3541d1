#include "Plugin.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace host {
namespace {

void* Resolve(void* library, const std::string& path, const char* name) {
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        const char* reason = dlerror();
        throw PluginError(path + ": no entry point " + name + (reason != nullptr ? std::string(" (") + reason + ")" : ""));
    }
    return symbol;
}

}  // namespace

Plugin::Plugin(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        throw PluginError("cannot load the plug-in " + path + ": " + (reason != nullptr ? reason : "unknown reason"));
    }
    validate_ = reinterpret_cast<int (*)(session_t*)>(Resolve(library, path, "signing_validate_package_list"));
    verify_ = reinterpret_cast<RPM_RESULT (*)(const char*, const char*)>(Resolve(library, path, "rpm_verify"));
    // Optional: a library without it offers the legacy policy alone.
    verifyPolicy_ = reinterpret_cast<RPM_RESULT (*)(const char*, const char*, int)>(dlsym(library, "rpm_verify_policy"));
}

std::string Plugin::DefaultPath() {
    char program[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) return "trov_stuff/signing.so";
    std::string path(program, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + "trov_stuff/signing.so";
}

}  // namespace host
