#include "Plugin.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

void* Resolve(void* library, const std::string& path, const char* name) {
    // Clears any earlier loader error, so that the dlerror below can only tell of this dlsym.
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        const char* reason = dlerror();
        throw PluginError(path + ": no entry point " + name + (reason != nullptr ? std::string(" (") + reason + ")" : ""));
    }
    return symbol;
}

// folder (ending in '/') joined with a relative path, its leading "../" taken off the folder's end.
std::string Join(std::string folder, std::string relative) {
    // For "/usr/bin/" the search starts before the final slash, finds the one at 4 and leaves
    // "/usr/". The loop stops at "/", where size() - 2 would wrap around.
    while (relative.rfind("../", 0) == 0 && folder.size() > 1) {
        folder.erase(folder.rfind('/', folder.size() - 2) + 1);
        relative.erase(0, 3);
    }
    return folder + relative;
}

bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// The program's own path. /proc/self/exe first; in a root without /proc, the name the kernel was
// given at exec (which a shell has already searched PATH for), taken against the folder the
// program started in: signing-host never changes folder, so that is still the current one.
std::string ProgramPath() {
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) return std::string(program, static_cast<std::size_t>(length));
    const char* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (name == nullptr || *name == '\0') return "";
    char resolved[PATH_MAX];
    return realpath(name, resolved) != nullptr ? std::string(resolved) : std::string();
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
    version_ = reinterpret_cast<const char* (*)(void)>(dlsym(library, "signing_version"));
}

std::string Plugin::DefaultPath() {
    const std::string path = ProgramPath();
    if (path.empty()) return "trov_stuff/signing.so";
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    // A build tree has the plug-in beside the program; an installed one under the prefix's lib/.
    const std::string beside = folder + "trov_stuff/signing.so";
    const std::string installed = Join(folder, SIGNING_PLUGIN_FROM_BINDIR);
    if (Exists(beside)) return beside;
    if (Exists(installed)) return installed;
    throw PluginError("cannot load the plug-in: there is none at " + beside + " nor at " + installed +
                      " (name one with --plugin)");
}

}  // namespace host
