// The installer operations that the plug-in calls, over host::Session.

#include "Session.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

host::Session& Of(session_t* session) { return *static_cast<host::Session*>(session); }

std::string Format(const char* format, va_list args) {
    va_list measuring;
    va_copy(measuring, args);
    int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

const std::vector<product_t>& TSD::products() const { return products_; }

extern "C" void print_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = Format(format, args);
    va_end(args);
    if (host::Session* session = host::Session::Active()) {
        session->AppendLog(std::move(line));
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::string env_get_string(session_t* session, const char* key) {
    Of(session).ThrowIfFailing(key);
    const host::Values& environment = Of(session).Environment();
    auto found = environment.find(key);
    if (found != environment.end()) return found->second;
    // The pool size of a session that does not set one comes from the process environment, so
    // that signing-host users and test runs can choose it without editing sessions.
    if (std::strcmp(key, "SIGNING_THREADS") == 0) {
        if (const char* threads = std::getenv("SIGNING_THREADS")) return threads;
    }
    return {};
}

void env_set_string(session_t* session, const char* key, const std::string& value) {
    Of(session).ThrowIfFailing(key);
    Of(session).Environment()[key] = value;
}

// "${NAME}" becomes the session value of NAME (empty when it is not set), in one pass: inserted
// values are not expanded again. Everything else, also "${}" and an unclosed "${", stays as it is.
std::string expand_operand(session_t* session, const std::string& text) {
    std::string expanded;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t open = text.find("${", position);
        if (open == std::string::npos) break;
        std::size_t close = text.find('}', open + 2);
        if (close == std::string::npos) break;
        expanded.append(text, position, open - position);
        if (close == open + 2) {
            expanded.append("${}");
        } else {
            expanded.append(env_get_string(session, text.substr(open + 2, close - open - 2).c_str()));
        }
        position = close + 1;
    }
    expanded.append(text, position, std::string::npos);
    return expanded;
}

// A regular file, or a link to one.
int file_exists(std::string path) {
    const host::Session* session = host::Session::Active();
    if (session != nullptr && session->ClaimsFileExists(path)) return 1;
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? 1 : 0;
}

std::string env_get_string_internal(const env_t* environment, const char* key) {
    if (environment == nullptr) return {};
    auto found = environment->values.find(key);
    return found == environment->values.end() ? std::string() : found->second;
}

const env_t* castStringToEnvPointer(const std::string& text) {
    host::Session* session = host::Session::Active();
    return session == nullptr ? nullptr : session->FindMap(text);
}
