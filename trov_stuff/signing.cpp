// The entry point: one whole signing prerequisite check of the session's packages.

#include "entry/rpmutil.h"
#include "entry/rpmutil_internal.h"
#include "signing_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypto/DigestPipeline.h"
#include "openpgp/TrustedKey.h"
#include "rpm/VerifyPolicy.h"
#include "support/WorkerPool.h"

namespace {

struct message_releaser {
    void operator()(char* message) const { std::free(message); }
};

// The key file open for reading, or -1. A FIFO or a device is refused without waiting on it: the
// open of a FIFO would wait for a writer, and /dev/zero would be read for ever. A folder opens
// (and reads as empty), as it always has.
int open_key_file(const std::string& key_path) {
    const int descriptor = open(key_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return -1;
    struct stat status;
    if (fstat(descriptor, &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) return descriptor;
    close(descriptor);
    return -1;
}

// Whether the key file holds "http://" as a line reader with a buffer of 80 bytes finds it: in
// pieces of at most 79 bytes that end after a line end, each read as a C text (up to its first
// NUL), so that a longer line arrives in several pieces, each tested alone.
bool holds_incorrect_value(std::span<const std::uint8_t> content) {
    constexpr std::size_t longest_piece = 79;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = start;
        while (end < content.size() && end - start < longest_piece) {
            if (content[end++] == '\n') break;
        }
        std::string_view piece(reinterpret_cast<const char*>(content.data()) + start, end - start);
        piece = piece.substr(0, piece.find('\0'));
        if (piece.find("http://") != std::string_view::npos) return true;
        start = end;
    }
    return false;
}

// The key file read once from the open descriptor (-1: it could not be opened) and judged; null
// when it may not be used (the reason is logged).
std::shared_ptr<const TrustedKey> read_valid_key(const std::string& key_path, int descriptor) {
    if (descriptor < 0) {
        SIGNING_LOG("_signing_is_valid_key: unable to open file");
        return nullptr;
    }
    std::shared_ptr<const TrustedKey> key = TrustedKey::FromDescriptor(descriptor, key_path);
    // A file that cannot be read holds nothing to refuse; its packages then answer with the reason.
    if (key->IsRead() && holds_incorrect_value(key->Bytes())) {
        SIGNING_LOG("_signing_is_valid_key: public key contains incorrect value");
        return nullptr;
    }
    return key;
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

package_verdict verify_package(const std::string& package_path, const std::shared_ptr<const TrustedKey>& key,
                               RPM_POLICY policy) {
    RPM_RESULT result = rpm_verify_trusted_key(package_path.c_str(), key, policy);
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
bool check_packages_in_turn(const std::vector<const component_t*>& components,
                            const std::shared_ptr<const TrustedKey>& key, RPM_POLICY policy) {
    bool failed = false;
    for (const component_t* component : components) {
        const std::string package_path = package_path_of(*component);
        if (!package_present(package_path)) {
            log_missing(*component);
            continue;
        }
        failed = log_verdict(package_path, verify_package(package_path, key, policy)) || failed;
    }
    return failed;
}

// A verdict of a package that could not be opened or read for want of descriptors (EMFILE,
// ENFILE): under a low RLIMIT_NOFILE the packages open on the other workers took them. The reason
// is in the message as the system words it.
bool ran_out_of_descriptors(const package_verdict& verdict) {
    return verdict.status == RPM_STATUS_ERROR && (verdict.message.find(std::strerror(EMFILE)) != std::string::npos ||
                                                  verdict.message.find(std::strerror(ENFILE)) != std::string::npos);
}

// The packages on the pool's workers. The calling thread alone talks to the host: it probes each
// package's presence up to a window ahead of the log, hands present packages to the workers and
// logs every verdict in the order of the components, as the check in turn does. So the log lines
// and the order of the probes are the same; only probes move ahead of earlier packages' lines.
// A package that a worker could not open for want of descriptors is checked again on the calling
// thread once the packages handed out before it are done, so that the verdicts are those of the
// check in turn. True when one is not signed.
bool check_packages_side_by_side(WorkerPool& pool, const std::vector<const component_t*>& components,
                                 const std::shared_ptr<const TrustedKey>& key, RPM_POLICY policy) {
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
                    check.verdict =
                        pool.Post([path = check.package_path, &key, policy] { return verify_package(path, key, policy); });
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
            package_verdict verdict = check.verdict.get();
            if (ran_out_of_descriptors(verdict)) {
                for (pending_check& other : pending) {
                    if (other.verdict.valid()) other.verdict.wait();
                }
                verdict = verify_package(check.package_path, key, policy);
            }
            failed = log_verdict(check.package_path, verdict) || failed;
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

// The policy the session names in SIGNING_POLICY, the legacy one when it names none, or null for a
// name that is not known. Only a session that names a policy gets a line about it: the default
// check logs as it always has.
const VerifyPolicy* session_policy(session_t* session) {
    const std::string policy_name = session_value(session, "SIGNING_POLICY");
    const VerifyPolicy* named = policy_name.empty() ? &VerifyPolicy::Legacy() : VerifyPolicy::Named(policy_name);
    if (named == nullptr) {
        SIGNING_LOG("signing_validate_package_list: unknown verification policy '%s', no package is verified",
            policy_name.c_str());
        return nullptr;
    }
    if (!policy_name.empty()) {
        SIGNING_LOG("signing_validate_package_list: verification policy %s", policy_name.c_str());
    }
    return named;
}

// The path of the key file: downloaded, or the user's, else the local one that the session names;
// empty, with the prerequisite's status set, when there is none.
std::string session_key_path(session_t* session, key_download& download) {
    std::string key_path = _signing_get_public_key(session, download);
    if (key_path.empty()) {
        std::string local_key = session_value(session, "SIGNING_LOCAL_PUBLIC_KEY");
        std::string expanded = host_call([&] { return expand_operand(session, local_key); });
        set_session_value(session, "signature", expanded);
        key_path = _signing_get_public_key(session, download);
        if (key_path.empty()) {
            SIGNING_LOG("signing_validate_package_list: unable to obtain public key location");
            _signing_set_optional_prerequisite_status(session, kStatusNoKeyLocation);
        }
    }
    return key_path;
}

// Checks every component's package of the session, on the session's pool when it has more than one
// thread: true when any check failed.
bool check_session_packages(session_t* session, const std::shared_ptr<const TrustedKey>& key, RPM_POLICY policy) {
    const std::size_t threads = verification_threads(session);
    const std::vector<product_t>& products = host_call([&]() -> const std::vector<product_t>& { return session->tsd.products(); });
    std::vector<const component_t*> components;
    for (const product_t& product : products) {
        for (const component_t& component : product.components) components.push_back(&component);
    }
    if (threads > 1 && components.size() > 1) {
        WorkerPool pool(std::min(threads, components.size()), start_worker);
        if (pool.Size() > 0) {
            return check_packages_side_by_side(pool, components, key, policy);
        }
        return check_packages_in_turn(components, key, policy);
    }
    if (threads == 1) {
        // One thread means none besides the caller's, the digests' included.
        DigestThreadsOff calling_thread_only;
        return check_packages_in_turn(components, key, policy);
    }
    return check_packages_in_turn(components, key, policy);
}

int validate_package_list(session_t* session) {
    SIGNING_LOG("signing_validate_package_list: started");

    // A name that is not known fails the check before any key is fetched.
    const VerifyPolicy* named = session_policy(session);
    if (named == nullptr) {
        set_check_failed(session);
        SIGNING_LOG("signing_validate_package_list: finished");
        return 1;
    }
    const RPM_POLICY policy = static_cast<RPM_POLICY>(named->_Code);

    // Kept to the end of the check: a download's private folder goes with it.
    key_download download;
    const std::string key_path = session_key_path(session, download);
    if (key_path.empty()) return 1;

    // Read once, here: what happens to the file from now on changes no verdict of this check.
    std::shared_ptr<const TrustedKey> key;
    if (_signing_is_valid_key(key_path, download, key) == 1) {
        SIGNING_LOG("signing_validate_package_list: public key is not valid");
        _signing_set_optional_prerequisite_status(session, kStatusKeyRejected);
        return 1;
    }

    const bool failed = check_session_packages(session, key, policy);
    if (failed) set_check_failed(session);
    SIGNING_LOG("signing_validate_package_list: finished");
    return failed ? 1 : 0;
}

}  // namespace

int _signing_is_valid_key(const std::string& key_path, const key_download& download,
                          std::shared_ptr<const TrustedKey>& key) {
    if (download.downloaded()) {
        key = read_valid_key(key_path, download.key_file());
    } else {
        const int descriptor = open_key_file(key_path);
        key = read_valid_key(key_path, descriptor);
        if (descriptor >= 0) close(descriptor);
    }
    return key ? 0 : 1;
}

int _signing_is_valid_key(const std::string& key_path) {
    std::shared_ptr<const TrustedKey> key;
    return _signing_is_valid_key(key_path, key_download(), key);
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
