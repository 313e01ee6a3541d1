#pragma once
// The plug-in's own pieces behind its entry point. None of them is exported.

#include "support/Cancellation.h"
#include "host_interface.h"

#include <cxxabi.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

class TrustedKey;

// What a host operation raised, carried unchanged through the plug-in's own frames. The entry
// point raises it again into the host, and stops everything else that the plug-in raises.
struct host_failure {
    std::exception_ptr raised;
};

// Runs one host operation. Arguments that need copying are best prepared outside, so that only
// the operation itself can raise a host_failure.
template <typename Operation>
SIGNING_LETS_CANCELLATION_PASS decltype(auto) host_call(Operation&& operation) {
    try {
        return operation();
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind as it is
    } catch (...) {
        throw host_failure{std::current_exception()};
    }
}

// One log line through the host; a macro so that the compiler checks each format.
#define SIGNING_LOG(...) host_call([&] { print_log(__VA_ARGS__); })

inline std::string session_value(session_t* session, const char* key) {
    return host_call([&] { return env_get_string(session, key); });
}

inline void set_session_value(session_t* session, const char* key, const std::string& value) {
    host_call([&] { env_set_string(session, key, value); });
}

// Prerequisite status codes.
constexpr int kStatusKeyRejected = 3;
constexpr int kStatusNoKeyLocation = 4;

// What the key acquisition of one check keeps until the check ends: the private folder it
// downloads into when the session names no "TEMP_FOLDER" (removed with the object), and the key
// file it downloaded, open since before it was renamed into place.
class key_download {
public:
    key_download() = default;
    ~key_download();
    key_download(const key_download&) = delete;
    key_download& operator=(const key_download&) = delete;

    // True when the last key path returned is a download's, not the user's key.
    bool downloaded() const { return downloaded_; }
    // The file that download left, open for reading; -1 when the tool left none.
    int key_file() const { return key_file_; }

    // A folder of the system's temporary folder ($TMPDIR, else /tmp) that only this process can
    // enter, made on the first call; the empty text when none can be made (errno says why).
    const std::string& private_folder();
    // Records the outcome of a successful download: the open file (taken over) or -1.
    void set_downloaded(int key_file);
    // Records that the key path returned is the user's.
    void set_user_key();

private:
    std::string private_folder_;
    bool downloaded_ = false;
    int key_file_ = -1;
};

// The key file path: the one named by the session key "signature", else one downloaded into
// "TEMP_FOLDER" (or, when that is empty, into download's private folder); the empty text when no
// key was obtained.
std::string _signing_get_public_key(session_t* session, key_download& download);

// A download command: the tool and its arguments, started without a shell, and the equivalent
// shell command line, which is what the log shows. No tool: both empty.
struct download_command {
    std::vector<std::string> arguments;
    std::string text;
};

// The download command of the first of wget and curl that is present.
download_command _signing_get_command(const std::string& request_url, const std::string& output_path);

// Runs the command once and waits for it, for at most the download time limit (then the tool's
// process group is killed). The wait status: 0 on success, -1 when it could not be started or
// waited for.
int _signing_call_webservice(const download_command& command);

// 0 when the key file may be used, 1 when it may not.
int _signing_is_valid_key(const std::string& key_path);
// The same for the key path that the acquisition returned: the file is read once (a download's
// from the file it left, opened before it was placed at key_path), those bytes are judged, and
// when they may be used key holds them, for every package of the check.
int _signing_is_valid_key(const std::string& key_path, const key_download& download,
                          std::shared_ptr<const TrustedKey>& key);

// Appends a warning outcome: the download row for code 4, the validate row for any other.
void _signing_set_optional_prerequisite_status(session_t* session, int status_code);
