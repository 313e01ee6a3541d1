// The entry point: one whole signing prerequisite check of the session's packages.

#include "rpmutil.h"
#include "signing_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct message_releaser {
    void operator()(char* message) const { std::free(message); }
};

// The key file for reading, or null. A FIFO or a device is refused without waiting on it: the
// open of a FIFO would wait for a writer, and /dev/zero would be read for ever. A folder opens
// (and reads as empty), as it always has.
std::FILE* open_key_file(const std::string& key_path) {
    const int descriptor = open(key_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat status;
    const int flags = fcntl(descriptor, F_GETFL);
    std::FILE* file = nullptr;
    if (fstat(descriptor, &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) && flags != -1 &&
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        file = fdopen(descriptor, "r");
    }
    if (file == nullptr) close(descriptor);
    return file;
}

void append_outcome(session_t* session, const char* key, const char* element) {
    set_session_value(session, key, session_value(session, key) + element);
}

// Records the outcome of a failed package check.
void set_check_failed(session_t* session) {
    std::string significance = session_value(session, "SIGNIFICANCE") + ";1";
    SIGNING_LOG("signing_validate_package_list: %s", significance.c_str());
    set_session_value(session, "SIGNIFICANCE", significance);
    append_outcome(session, "SHORT_DESC", ";SIGNING_prereq_err_signing_check_short_desc");
    append_outcome(session, "FULL_DESC", ";SIGNING_prereq_err_signing_check_full_desc");
}

int validate_package_list(session_t* session) {
    SIGNING_LOG("signing_validate_package_list: started");

    // Only a session that names a policy gets a line about it: the default check logs as it
    // always has. A name that is not known fails the check before any key is fetched.
    RPM_POLICY policy = RPM_POLICY_LEGACY;
    const std::string policy_name = session_value(session, "SIGNING_POLICY");
    if (policy_name == "modern") {
        policy = RPM_POLICY_MODERN;
    } else if (!policy_name.empty() && policy_name != "legacy") {
        SIGNING_LOG("signing_validate_package_list: unknown verification policy '%s', no package is verified",
            policy_name.c_str());
        set_check_failed(session);
        SIGNING_LOG("signing_validate_package_list: finished");
        return 1;
    }
    if (!policy_name.empty()) {
        SIGNING_LOG("signing_validate_package_list: verification policy %s", policy_name.c_str());
    }

    std::string key_path = _signing_get_public_key(session);
    if (key_path.empty()) {
        std::string local_key = session_value(session, "SIGNING_LOCAL_PUBLIC_KEY");
        std::string expanded = host_call([&] { return expand_operand(session, local_key); });
        set_session_value(session, "signature", expanded);
        key_path = _signing_get_public_key(session);
        if (key_path.empty()) {
            SIGNING_LOG("signing_validate_package_list: unable to obtain public key location");
            _signing_set_optional_prerequisite_status(session, kStatusNoKeyLocation);
            return 1;
        }
    }

    if (_signing_is_valid_key(key_path) == 1) {
        SIGNING_LOG("signing_validate_package_list: public key is not valid");
        _signing_set_optional_prerequisite_status(session, kStatusKeyRejected);
        return 1;
    }

    bool failed = false;
    const std::vector<product_t>& products = host_call([&]() -> const std::vector<product_t>& { return session->tsd.products(); });
    for (const product_t& product : products) {
        for (const component_t& component : product.components) {
            std::string package_path = component.package_dir + "/" + component.package_file;
            std::string probed_path = package_path;
            if (host_call([&] { return file_exists(std::move(probed_path)); }) == 0) {
                SIGNING_LOG("signing_validate_package_list: component '%s' is not verified because it is not available",
                    component.name.c_str());
                continue;
            }
            RPM_RESULT result = rpm_verify_policy(package_path.c_str(), key_path.c_str(), policy);
            std::unique_ptr<char, message_releaser> message(result.message);
            SIGNING_LOG("_signing_validate_file: signing validation result %d (0 is success) for %s package [%s]",
                static_cast<int>(result.status), package_path.c_str(), message ? message.get() : "");
            if (result.status != RPM_STATUS_SIGNED) failed = true;
        }
    }

    if (failed) set_check_failed(session);
    SIGNING_LOG("signing_validate_package_list: finished");
    return failed ? 1 : 0;
}

}  // namespace

int _signing_is_valid_key(const std::string& key_path) {
    std::unique_ptr<std::FILE, file_closer> file(open_key_file(key_path));
    if (!file) {
        SIGNING_LOG("_signing_is_valid_key: unable to open file");
        return 1;
    }
    // Pieces of at most 79 characters: a longer line arrives in several, each tested alone.
    char piece[80];
    while (std::fgets(piece, sizeof piece, file.get()) != nullptr) {
        if (std::strstr(piece, "http://") != nullptr) {
            SIGNING_LOG("_signing_is_valid_key: public key contains incorrect value");
            return 1;
        }
    }
    return 0;
}

// What the host operations raise goes on into the host unchanged; a failure of the plug-in's own
// (no memory for a text, say) is logged and ends the check as failed.
int signing_validate_package_list(session_t* session) {
    try {
        return validate_package_list(session);
    } catch (const host_failure& failure) {
        std::rethrow_exception(failure.raised);
    } catch (const std::exception& error) {
        print_log("signing_validate_package_list: internal error [%s]", error.what());
        return 1;
    }
}
