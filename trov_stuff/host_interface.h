#pragma once
// What the installer offers the plug-in: its session, the product and component records, and the
// operations below. The installer defines the operations; the plug-in leaves them undefined and
// finds them in the program that loads it when it first calls one. They are all functions (no
// data, no virtual tables), so that lazy binding resolves each on its first call and a program
// that uses only rpm_verify needs none of them.
//
// The operations may raise exceptions of their own; the plug-in lets them pass.

#include <string>
#include <vector>

#define SIGNING_HOST_API __attribute__((visibility("default")))

// An environment map of the installer: text keys to text values. Its layout is the installer's;
// the plug-in reads one through env_get_string_internal.
struct env_t;

struct component_t {
    std::string name;
    std::string package_dir;
    std::string package_file;
    const env_t* environment;
};

struct product_t {
    const env_t* environment;
    std::vector<component_t> components;
};

namespace host {
class Session;
}

// Target-system description: the products of the session.
class SIGNING_HOST_API TSD {
public:
    // The same list on every call.
    const std::vector<product_t>& products() const;

private:
    friend class host::Session;
    std::vector<product_t> products_;
};

// The installer's session. The plug-in reaches the products through tsd and the session
// environment through the operations; the installer keeps the rest in a derived type.
struct session_t {
    TSD tsd;
};

// One line in the installer's log.
extern "C" SIGNING_HOST_API void print_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The session value of key; the empty text when the key is not set.
SIGNING_HOST_API std::string env_get_string(session_t* session, const char* key);
SIGNING_HOST_API void env_set_string(session_t* session, const char* key, const std::string& value);
// The text with the installer's operands expanded.
SIGNING_HOST_API std::string expand_operand(session_t* session, const std::string& text);
// Nonzero when a file exists at path.
SIGNING_HOST_API int file_exists(std::string path);
// The value of key in an environment map; the empty text when the key is not set.
SIGNING_HOST_API std::string env_get_string_internal(const env_t* environment, const char* key);
// The environment map that text refers to, or null.
SIGNING_HOST_API const env_t* castStringToEnvPointer(const std::string& text);

// The plug-in's entry point, which the installer looks up by this name: 0 when nothing failed,
// 1 otherwise.
extern "C" __attribute__((visibility("default"))) int signing_validate_package_list(session_t* session);
