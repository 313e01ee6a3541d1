// The entry point: one whole signing prerequisite check of the session's packages.

#include "rpmutil.h"
#include "rpmutil_internal.h"
#include "signing_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DigestPipeline.h"
#include "WorkerPool.h"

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

// Workers for the session's packages, from the session value SIGNING_THREADS: unset or empty, the
// online processors up to 8; a positive number, that many up to 64; anything else is logged and
// taken as 1, the calling thread alone.
std::size_t verification_threads(session_t* session) {
    constexpr std::size_t default_cap = 8;
    constexpr std::size_t explicit_cap = 64;
    const std::string value = session_value(session, "SIGNING_THREADS");
    if (value.empty()) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online < 1 ? 1 : std::min(static_cast<std::size_t>(online), default_cap);
    }
    std::size_t threads = 0;
    bool digits_only = true;
    for (char c : value) {
        if (c < '0' || c > '9') {
            digits_only = false;
            break;
        }
        threads = std::min(threads * 10 + static_cast<std::size_t>(c - '0'), explicit_cap);
    }
    if (!digits_only || threads == 0) {
        SIGNING_LOG("signing_validate_package_list: SIGNING_THREADS '%s' is not a positive number, packages are checked one at a time",
            value.c_str());
        return 1;
    }
    return threads;
}

std::string package_path_of(const component_t& component) {
    return component.package_dir + "/" + component.package_file;
}

bool package_present(const std::string& package_path) {
    std::string probed_path = package_path;
    return host_call([&] { return file_exists(std::move(probed_path)); }) != 0;
}

void log_missing(const component_t& component) {
    SIGNING_LOG("signing_validate_package_list: component '%s' is not verified because it is not available",
        component.name.c_str());
}

// What rpm_verify answered, held until its turn in the log comes.
struct package_verdict {
    int status = RPM_STATUS_ERROR;
    std::string message;
};

package_verdict verify_package(const std::string& package_path, const std::string& key_path, RPM_POLICY policy) {
    RPM_RESULT result = rpm_verify_policy(package_path.c_str(), key_path.c_str(), policy);
    std::unique_ptr<char, message_releaser> message(result.message);
    return package_verdict{static_cast<int>(result.status), message ? message.get() : ""};
}

// Logs the verdict; true when the package is not signed.
bool log_verdict(const std::string& package_path, const package_verdict& verdict) {
    SIGNING_LOG("_signing_validate_file: signing validation result %d (0 is success) for %s package [%s]",
        verdict.status, package_path.c_str(), verdict.message.c_str());
    return verdict.status != RPM_STATUS_SIGNED;
}

// The packages one after the other on the calling thread. True when one is not signed.
bool check_packages_in_turn(const std::vector<const component_t*>& components, const std::string& key_path,
                            RPM_POLICY policy) {
    bool failed = false;
    for (const component_t* component : components) {
        const std::string package_path = package_path_of(*component);
        if (!package_present(package_path)) {
            log_missing(*component);
            continue;
        }
        failed = log_verdict(package_path, verify_package(package_path, key_path, policy)) || failed;
    }
    return failed;
}

// The packages on the pool's workers. The calling thread alone talks to the host: it probes each
// package's presence up to a window ahead of the log, hands present packages to the workers and
// logs every verdict in the order of the components, as the check in turn does. So the log lines
// and the order of the probes are the same; only probes move ahead of earlier packages' lines.
// True when one is not signed.
bool check_packages_side_by_side(WorkerPool& pool, const std::vector<const component_t*>& components,
                                 const std::string& key_path, RPM_POLICY policy) {
    struct pending_check {
        const component_t* component;
        std::string package_path;
        std::future<package_verdict> verdict;  // not valid when the package is missing
    };
    const std::size_t window = 2 * pool.Size();
    std::deque<pending_check> pending;
    std::size_t probe_end = components.size();
    std::exception_ptr probe_failure;
    bool failed = false;
    for (std::size_t next_probe = 0;;) {
        while (next_probe < probe_end && pending.size() < window) {
            const component_t* component = components[next_probe];
            pending_check check{component, package_path_of(*component), {}};
            try {
                if (package_present(check.package_path)) {
                    check.verdict = pool.Post(
                        [path = check.package_path, &key_path, policy] { return verify_package(path, key_path, policy); });
                }
            } catch (const host_failure&) {
                // The packages before it are still checked and logged, as in turn; then it goes on.
                probe_failure = std::current_exception();
                probe_end = next_probe;
                break;
            }
            pending.push_back(std::move(check));
            ++next_probe;
        }
        if (pending.empty()) break;
        pending_check& check = pending.front();
        if (!check.verdict.valid()) {
            log_missing(*check.component);
        } else {
            failed = log_verdict(check.package_path, check.verdict.get()) || failed;
        }
        pending.pop_front();
    }
    if (probe_failure) std::rethrow_exception(probe_failure);
    return failed;
}

// A worker of the session's pool keeps its verification state off destructors registered at
// thread end: on a system out of memory, that registration would end the host.
std::thread start_worker(std::function<void()> work) {
    return std::thread([work = std::move(work)] {
        ReleaseThisThreadItself();
        work();
        ReleaseThisThreadState();
    });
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

    const std::size_t threads = verification_threads(session);
    const std::vector<product_t>& products = host_call([&]() -> const std::vector<product_t>& { return session->tsd.products(); });
    std::vector<const component_t*> components;
    for (const product_t& product : products) {
        for (const component_t& component : product.components) components.push_back(&component);
    }

    bool failed = false;
    if (threads > 1 && components.size() > 1) {
        WorkerPool pool(std::min(threads, components.size()), start_worker);
        if (pool.Size() > 0) {
            failed = check_packages_side_by_side(pool, components, key_path, policy);
        } else {
            failed = check_packages_in_turn(components, key_path, policy);
        }
    } else if (threads == 1) {
        // One thread means none besides the caller's, the digests' included.
        DigestThreadsOff calling_thread_only;
        failed = check_packages_in_turn(components, key_path, policy);
    } else {
        failed = check_packages_in_turn(components, key_path, policy);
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
