// Where the public key comes from: the file named in the session, or a download from the key
// service with wget or curl.

#include "signing_internal.h"

#include "support/Cancellation.h"
#include "support/FileHelper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace {

constexpr int kDownloadAttempts = 3;
constexpr std::size_t kLongestCommand = 4095;
constexpr std::size_t kProbeReadSize = 64;

// The tools' own limits bound idle time only, so a service that sends a byte now and then would
// keep an attempt alive for hours: each attempt ends after this much wall-clock time. Tests build
// the acquisition with a shorter limit.
#ifndef SIGNING_DOWNLOAD_TIME_LIMIT_SECONDS
#define SIGNING_DOWNLOAD_TIME_LIMIT_SECONDS 30
#endif
constexpr std::chrono::seconds kDownloadTimeLimit{SIGNING_DOWNLOAD_TIME_LIMIT_SECONDS};

// The largest answer of the key service that is kept: a key file is far smaller, and the modern
// reading refuses larger ones. The tool cannot write a longer file (its file size limit), so an
// answer of any size costs no more disk or memory than this.
constexpr rlim_t kLargestDownload = rlim_t{16} << 20;

// A wait whose child is gone without a status: the host ignores SIGCHLD, sets SA_NOCLDWAIT or
// reaps every child itself, and waitpid answers ECHILD.
constexpr int kStatusNotAvailable = -2;

// Where a search without PATH looks, as the C library's own search does.
constexpr char kDefaultSearchPath[] = "/bin:/usr/bin";
constexpr char kDownloadedName[] = "PUBLIC_KEY.PUB";

// Logged beside each attempt, never applied: these protocol versions are broken.
const char* const kWgetProtocols[kDownloadAttempts] = {
    "--secure-protocol=SSLv3", "--secure-protocol=SSLv2", "--secure-protocol=TLSv1"};
const char* const kCurlProtocols[kDownloadAttempts] = {"--sslv3", "--sslv2", "--tlsv1"};

// One word of a shell command line that the shell takes literally.
std::string shell_word(const std::string& text) {
    std::string word = "'";
    for (char c : text) {
        if (c == '\'') {
            word += "'\\''";
        } else {
            word += c;
        }
    }
    return word + "'";
}

download_command make_command(std::vector<std::string> arguments) {
    download_command command;
    command.text = "LD_LIBRARY_PATH= " + arguments.front();
    for (std::size_t i = 1; i < arguments.size(); ++i) command.text += " " + shell_word(arguments[i]);
    command.text += " >/dev/null 2>/dev/null";
    command.arguments = std::move(arguments);
    return command;
}

// Closes a descriptor on every way out.
class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor() { reset(); }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        // close is a cancellation point, and a cancellation taking effect in a destructor ends
        // the process.
        const CancellationDeferred deferred;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The entries of PATH that name a folder from the root. An empty or relative entry stands for the
// current folder or one below it, which whoever chose the working directory may have filled with
// a program of any name: such entries are skipped. No PATH at all: no value.
std::optional<std::string> absolute_search_path() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string kept;
    std::istringstream entries(path);
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        if (entry.empty() || entry.front() != '/') continue;
        if (!kept.empty()) kept += ':';
        kept += entry;
    }
    return kept;
}

// The process environment for a child: PATH reduced to its absolute entries, so that neither a
// probe's shell nor anything the tool starts finds a program in the current folder, and, for the
// tool, LD_LIBRARY_PATH set to the empty text.
std::vector<std::string> child_environment(bool empty_library_path) {
    const std::optional<std::string> search_path = absolute_search_path();
    std::vector<std::string> variables;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        if (empty_library_path && std::strncmp(*variable, "LD_LIBRARY_PATH=", 16) == 0) continue;
        if (search_path && std::strncmp(*variable, "PATH=", 5) == 0) continue;
        variables.emplace_back(*variable);
    }
    if (search_path) variables.push_back("PATH=" + *search_path);
    if (empty_library_path) variables.emplace_back("LD_LIBRARY_PATH=");
    return variables;
}

std::vector<char*> pointers_of(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The file that runs for a tool name: the first executable regular file of that name in the
// absolute PATH entries; the empty text when there is none.
std::string find_tool(const std::string& name) {
    std::istringstream entries(absolute_search_path().value_or(kDefaultSearchPath));
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        if (entry.empty() || entry.front() != '/') continue;
        std::string candidate = entry + "/" + name;
        struct stat status;
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// How a child is started: where its standard output goes (-1: to /dev/null), whether its standard
// error goes to /dev/null too, and whether its file size is bounded.
struct child_setup {
    int output = -1;
    bool quiet_errors = true;
    bool bounded_files = false;
};

// Starts program as a child that leads a process group of its own (so that killing the group ends
// everything it started), inherits no descriptor beyond 0-2, starts with SIGCHLD and SIGXFSZ at
// their defaults, and ends when the thread that started it, and waits for it, ends: the host
// killed in the middle of a check takes the tool with it. The child's pid, or -1 with errno set
// when it cannot be started (the program cannot be run among the causes).
pid_t start_child(const char* program, char* const argv[], char* const envp[], const child_setup& setup) {
    // A cancellation between fork and the caller's running_child would leave a child that nobody
    // kills or reaps; the wait below lasts only until execve.
    const CancellationDeferred deferred;
    // The child reports a failure before or in execve through this pipe, which execve closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        errno = error;
        return -1;
    }
    if (child == 0) {
        // Only calls that are safe in the child of a threaded process, up to execve.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        const rlimit bound{kLargestDownload, kLargestDownload};
        const int null_output = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const bool ready = setpgid(0, 0) == 0 && prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 &&
            // The parent may have ended before the death signal was asked for: then nobody waits.
            getppid() == parent && sigaction(SIGCHLD, &defaults, nullptr) == 0 &&
            sigaction(SIGXFSZ, &defaults, nullptr) == 0 && null_output >= 0 &&
            dup2(setup.output >= 0 ? setup.output : null_output, STDOUT_FILENO) == STDOUT_FILENO &&
            (!setup.quiet_errors || dup2(null_output, STDERR_FILENO) == STDERR_FILENO) &&
            (!setup.bounded_files || setrlimit(RLIMIT_FSIZE, &bound) == 0);
        if (ready) {
            // The report pipe is close-on-exec and stays open until execve succeeds.
            if (report[1] > STDERR_FILENO + 1) close_range(STDERR_FILENO + 1, static_cast<unsigned>(report[1]) - 1, 0);
            close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
            execve(program, argv, envp);
        }
        const int error = errno != 0 ? errno : ECHILD;
        ssize_t written = write(report[1], &error, sizeof error);
        static_cast<void>(written);
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t count;
    do {
        count = read(report[0], &error, sizeof error);
    } while (count < 0 && errno == EINTR);
    close(report[0]);
    if (count == static_cast<ssize_t>(sizeof error)) {
        // Not started: reaped here, unless the host takes every child itself.
        while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
        }
        errno = error;
        return -1;
    }
    return child;
}

// A child that a cancellation of this thread left running is killed and reaped on the way out, so
// that no tool outlives the check as a zombie or keeps writing. A host that reaps children itself
// may take its status first; the wait then simply fails.
class running_child {
public:
    running_child(pid_t child, bool own_group) : child_(child), own_group_(own_group) {}
    ~running_child() {
        if (child_ <= 0) return;
        const CancellationDeferred deferred;
        kill(own_group_ ? -child_ : child_, SIGKILL);
        while (waitpid(child_, nullptr, 0) == -1 && errno == EINTR) {
        }
    }
    running_child(const running_child&) = delete;
    running_child& operator=(const running_child&) = delete;
    void ended() { child_ = -1; }

private:
    pid_t child_;
    bool own_group_;
};

// The wait status of a child once it has ended; kStatusNotAvailable when it ended unseen, -1 when
// it cannot be waited for.
int wait_for_end(pid_t child) {
    int status;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited == -1 && errno == EINTR);
    if (waited == -1) return errno == ECHILD ? kStatusNotAvailable : -1;
    return status;
}

// The wait status of a child that leads its own process group. When the time limit passes first,
// the whole group (the child and whatever it started) is killed, and cut says so.
int wait_within_limit(pid_t child, bool& cut) {
    using clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds longest_pause{20};
    const clock::time_point deadline = clock::now() + kDownloadTimeLimit;
    std::chrono::milliseconds pause{1};
    cut = false;
    while (true) {
        int status;
        const pid_t waited = waitpid(child, &status, WNOHANG);
        if (waited == child) return status;
        if (waited == -1 && errno != EINTR) return errno == ECHILD ? kStatusNotAvailable : -1;
        const clock::time_point now = clock::now();
        if (now >= deadline) {
            // Not reaped yet, so the group still bears the child's number and no other group can.
            kill(-child, SIGKILL);
            cut = true;
            const int status = wait_for_end(child);
            // Killed here: whatever it left is cut short, even when the host took its status.
            return status == kStatusNotAvailable ? SIGKILL : status;
        }
        std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, longest_pause);
    }
}

// Makes the folder that pattern names (its XXXXXX replaced); 0, or the errno of the failure.
// glibc declares mkdtemp not to throw, yet it may wait in getrandom, a cancellation point: a
// cancellation taking effect there cannot unwind through the call and ends the process.
int make_folder_from_pattern(std::string& pattern) {
    const CancellationDeferred deferred;
    return mkdtemp(pattern.data()) != nullptr ? 0 : errno;
}

// Removes a download folder with whatever a tool left in it, on every way out of an attempt.
class download_folder {
public:
    explicit download_folder(std::string path) : path_(std::move(path)) {}
    ~download_folder() {
        const CancellationDeferred deferred;
        try {
            FileHelper::DeleteFolder(path_);
        } catch (const std::exception&) {
            // Left behind, it is a folder that only this process can enter, and nothing reads it.
        }
    }
    download_folder(const download_folder&) = delete;
    download_folder& operator=(const download_folder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Whether what the tool wrote can be a key file: empty (the key check refuses that with its own
// line), an armored block, or binary OpenPGP packets that start with a public key packet. An HTML
// error page, a text of the service, is none of these.
bool looks_like_a_key(int key_file) {
    char start[64];
    const ssize_t count = pread(key_file, start, sizeof start, 0);
    if (count <= 0) return count == 0;
    const std::string_view text(start, static_cast<std::size_t>(count));
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    constexpr std::string_view armor = "-----BEGIN PGP ";
    if (text.substr(first, armor.size()) == armor.substr(0, std::min(armor.size(), text.size() - first))) return true;
    const auto octet = static_cast<unsigned char>(start[0]);
    if ((octet & 0x80) == 0) return false;
    // The tag of the first packet, in the new format and in the old one.
    const unsigned tag = (octet & 0x40) != 0 ? (octet & 0x3Fu) : ((octet >> 2) & 0x0Fu);
    return tag == 6;
}

// One download attempt. The tool writes into a fresh folder that only this process can enter,
// and what it wrote is then renamed onto the output path: whatever stood there (a planted link,
// the key of an earlier run) is replaced, never written through. The file is opened before the
// rename and kept open in download: the check reads that file, whatever is put at the output path
// afterwards (another session's key, another user's file).
int download_attempt(const download_command& command, const std::string& temp_folder, const std::string& output_path,
                     key_download& download) {
    std::string pattern = temp_folder + "/signing-download-XXXXXX";
    if (const int error = make_folder_from_pattern(pattern); error != 0) {
        SIGNING_LOG("_signing_call_webservice: unable to execute command");
        SIGNING_LOG("_signing_call_webservice: no download folder can be made in TEMP_FOLDER [%s] - %s",
            temp_folder.c_str(), std::strerror(error));
        return -1;
    }
    const download_folder folder(pattern);
    const std::string downloaded = folder.path() + "/" + kDownloadedName;
    download_command into_folder = command;
    into_folder.arguments.back() = downloaded;  // both tools take the output path last

    const int status = _signing_call_webservice(into_folder);
    if (status != 0) return status;

    descriptor key_file(open(downloaded.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    int error = errno;
    if (key_file.get() < 0 && error == ENOENT) {
        // The tool reported success and left nothing. That stays a success, for the key check to
        // refuse the missing file; a file of an earlier run must not stand in for the key.
        if (unlink(output_path.c_str()) == 0 || errno == ENOENT) {
            download.set_downloaded(-1);
            return status;
        }
        error = errno;
    } else if (key_file.get() >= 0) {
        if (!looks_like_a_key(key_file.get())) {
            // An error page or another answer of the service, with exit status 0 from the tool.
            SIGNING_LOG("_signing_call_webservice: the downloaded file is no OpenPGP public key, the attempt failed");
            return -1;
        }
        // Readable by all, writable by this user alone, whatever mode the tool's umask gave it.
        if (fchmod(key_file.get(), 0644) == 0 && std::rename(downloaded.c_str(), output_path.c_str()) == 0) {
            download.set_downloaded(key_file.release());
            return status;
        }
        error = errno;
    }
    // What stands at the key path cannot be replaced (a folder, or an entry of another user in a
    // shared folder): it is not the downloaded key, and the key check must not read it.
    SIGNING_LOG("signing_get_public_key: downloaded key cannot be placed at [%s] - %s", output_path.c_str(),
        std::strerror(error));
    return -1;
}

enum class probe_answer { present, absent, failed };

// What reading a probe's output came to: whether it printed anything, whether its output could
// not be read, whether the time limit passed first.
struct probe_output {
    bool printed = false;
    bool read_failed = false;
    bool cut = false;
};

// Reads and drops what the probe prints, until it closes its output or the deadline passes.
probe_output drain_output(int output, std::chrono::steady_clock::time_point deadline) {
    using clock = std::chrono::steady_clock;
    char discarded[kProbeReadSize];
    probe_output read_out;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            read_out.cut = true;
            return read_out;
        }
        pollfd readable{output, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            read_out.read_failed = true;
            return read_out;
        }
        if (ready == 0) continue;
        ssize_t count = read(output, discarded, sizeof discarded);
        if (count == 0) return read_out;
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            read_out.read_failed = true;
            return read_out;
        }
        read_out.printed = true;
    }
}

// The probe's answer from what it printed and its wait status, with the log line of any answer
// that is not its plain exit status.
probe_answer judge_probe(const probe_output& read_out, int status) {
    if (read_out.cut) {
        SIGNING_LOG("_signing_get_command: command check did not end within the time limit of %d seconds and was "
                    "stopped",
            static_cast<int>(kDownloadTimeLimit.count()));
        return probe_answer::failed;
    }
    if (read_out.read_failed) {
        SIGNING_LOG("_signing_get_command: unable to read command output");
        return probe_answer::failed;
    }
    if (status == kStatusNotAvailable) {
        // `which` prints the path of what it finds, and nothing when it finds nothing.
        SIGNING_LOG("_signing_get_command: command check status is not available (the host reaps child processes), "
                    "judged by its output: %s",
            read_out.printed ? "present" : "absent");
        return read_out.printed ? probe_answer::present : probe_answer::absent;
    }
    if (status != -1 && WIFSIGNALED(status)) {
        SIGNING_LOG("_signing_get_command: signing command check failed by signal %d - %s.\n", WTERMSIG(status),
            strsignal(WTERMSIG(status)));
        return probe_answer::failed;
    }
    return status == 0 ? probe_answer::present : probe_answer::absent;
}

// Runs a fixed probe command through the shell and tells whether it ended with status 0. The probe
// has the time limit of a download attempt: a probe that has not ended by then is killed with
// everything it started.
probe_answer probe(const char* probe_command) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        SIGNING_LOG("_signing_get_command: unable to validate command to existance");
        return probe_answer::failed;
    }
    descriptor output(ends[0]);
    descriptor output_end(ends[1]);
    std::vector<std::string> variables = child_environment(false);
    std::vector<char*> envp = pointers_of(variables);
    std::vector<std::string> arguments = {"sh", "-c", probe_command};
    std::vector<char*> argv = pointers_of(arguments);
    child_setup setup;
    setup.output = output_end.get();
    setup.quiet_errors = false;
    const pid_t child = start_child("/bin/sh", argv.data(), envp.data(), setup);
    if (child < 0) {
        SIGNING_LOG("_signing_get_command: unable to validate command to existance");
        return probe_answer::failed;
    }
    running_child shell(child, true);
    output_end.reset();

    probe_output read_out = drain_output(output.get(), std::chrono::steady_clock::now() + kDownloadTimeLimit);
    output.reset();
    int status;
    if (read_out.cut) {
        // The probe's whole group: the shell and the command it started.
        kill(-child, SIGKILL);
        status = wait_for_end(child);
    } else {
        status = wait_within_limit(child, read_out.cut);
    }
    shell.ended();
    return judge_probe(read_out, status);
}

}  // namespace

download_command _signing_get_command(const std::string& request_url, const std::string& output_path) {
    struct tool {
        const char* probe;
        std::vector<std::string> arguments;
    };
    const tool tools[] = {
        {"which wget 2>/dev/null", {"wget", "--timeout=3", "--tries=3", "--quiet", request_url, "-O", output_path}},
        {"which curl 2>/dev/null", {"curl", "--max-time", "3", "--retry", "3", "--location", "--silent", request_url, "-o", output_path}},
    };
    for (const tool& candidate : tools) {
        probe_answer answer = probe(candidate.probe);
        if (answer == probe_answer::failed) return {};
        if (answer == probe_answer::absent) continue;
        download_command command = make_command(candidate.arguments);
        if (command.text.size() > kLongestCommand) {
            SIGNING_LOG("_signing_get_command: download command of %d characters is longer than 4095 and is not run",
                static_cast<int>(command.text.size()));
            return {};
        }
        // The tool would take such a request URL for one of its options, some of which run
        // programs; no URL begins so.
        if (!request_url.empty() && request_url.front() == '-') {
            SIGNING_LOG("_signing_get_command: request value that begins with '-' is not run [%s]", request_url.c_str());
            return {};
        }
        return command;
    }
    return {};
}

int _signing_call_webservice(const download_command& command) {
    std::vector<std::string> arguments = command.arguments;
    std::vector<std::string> variables = child_environment(true);
    std::vector<char*> argv = pointers_of(arguments);
    std::vector<char*> envp = pointers_of(variables);

    // Only the exit status counts: standard output and standard error go nowhere, and no other
    // descriptor of the host reaches the tool. Whatever it writes stops at kLargestDownload.
    const std::string tool = find_tool(argv.front());
    child_setup setup;
    setup.bounded_files = true;
    const pid_t child = tool.empty() ? -1 : start_child(tool.c_str(), argv.data(), envp.data(), setup);
    if (child < 0) {
        const int error = tool.empty() ? ENOENT : errno;
        SIGNING_LOG("_signing_call_webservice: unable to execute command");
        SIGNING_LOG("_signing_call_webservice: %s cannot be started - %s", arguments.front().c_str(), std::strerror(error));
        return -1;
    }

    running_child running(child, true);
    bool cut = false;
    const int status = wait_within_limit(child, cut);
    running.ended();
    if (cut) {
        SIGNING_LOG("_signing_call_webservice: web service call did not end within the time limit of %d seconds and was "
                    "stopped",
            static_cast<int>(kDownloadTimeLimit.count()));
        return status == 0 ? SIGKILL : status;
    }
    struct stat downloaded;
    const bool written = lstat(command.arguments.back().c_str(), &downloaded) == 0 && S_ISREG(downloaded.st_mode);
    const bool too_large = (status != kStatusNotAvailable && status != -1 && WIFSIGNALED(status) &&
                            WTERMSIG(status) == SIGXFSZ) ||
        (status != 0 && written && static_cast<rlim_t>(downloaded.st_size) >= kLargestDownload);
    if (too_large) {
        SIGNING_LOG("_signing_call_webservice: web service answer is larger than %d MiB, the download was stopped",
            static_cast<int>(kLargestDownload >> 20));
        return status != 0 && status != kStatusNotAvailable ? status : -1;
    }
    if (status == kStatusNotAvailable) {
        // Without the exit status the attempt is judged by its result: the file the tool left.
        const bool present = written && downloaded.st_size > 0;
        SIGNING_LOG("_signing_call_webservice: web service call status is not available (the host reaps child "
                    "processes), judged by the downloaded file: %s",
            present ? "present" : "missing or empty");
        return present ? 0 : -1;
    }
    if (status != -1 && WIFSIGNALED(status)) {
        SIGNING_LOG("_signing_call_webservice: signing web service call failed by signal %d - %s.\n", WTERMSIG(status),
            strsignal(WTERMSIG(status)));
    } else if (status != 0) {
        SIGNING_LOG("_signing_call_webservice: web service call failed with status %d", status);
        if (status != -1 && WIFEXITED(status)) {
            SIGNING_LOG("_signing_call_webservice: %s exited with status %d", arguments.front().c_str(), WEXITSTATUS(status));
        }
    }
    return status;
}

key_download::~key_download() {
    const CancellationDeferred deferred;
    if (key_file_ >= 0) close(key_file_);
    if (!private_folder_.empty()) {
        try {
            FileHelper::DeleteFolder(private_folder_);
        } catch (const std::exception&) {
            // Left behind, it is a folder that only this process can enter, and nothing reads it.
        }
    }
}

const std::string& key_download::private_folder() {
    if (private_folder_.empty()) {
        const char* system_folder = std::getenv("TMPDIR");
        std::string pattern = std::string(system_folder != nullptr && *system_folder != '\0' ? system_folder : "/tmp") +
            "/signing-key-XXXXXX";
        const int error = make_folder_from_pattern(pattern);
        if (error == 0) {
            private_folder_ = pattern;
        } else {
            errno = error;  // the caller says why
        }
    }
    return private_folder_;
}

void key_download::set_downloaded(int key_file) {
    if (key_file_ >= 0) close(key_file_);
    downloaded_ = true;
    key_file_ = key_file;
}

void key_download::set_user_key() {
    if (key_file_ >= 0) close(key_file_);
    downloaded_ = false;
    key_file_ = -1;
}

namespace {

// The update identifier of the first record, in product order and within a product itself before
// its components, whose "phonehome" map holds a non-empty one; empty when none does.
std::string session_update_id(session_t* session) {
    std::string update_id;
    auto identifier_of = [](const env_t* record) {
        std::string phonehome = host_call([&] { return env_get_string_internal(record, "phonehome"); });
        const env_t* map = host_call([&] { return castStringToEnvPointer(phonehome); });
        return map == nullptr ? std::string() : host_call([&] { return env_get_string_internal(map, "VornUpdateId"); });
    };
    const std::vector<product_t>& products = host_call([&]() -> const std::vector<product_t>& { return session->tsd.products(); });
    for (auto product = products.begin(); product != products.end() && update_id.empty(); ++product) {
        update_id = identifier_of(product->environment);
        for (auto component = product->components.begin(); component != product->components.end() && update_id.empty();
             ++component) {
            update_id = identifier_of(component->environment);
        }
    }
    return update_id;
}

// Up to kDownloadAttempts downloads of the key, each logged with the protocols of its attempt: the
// key's path after the first that succeeds, else empty.
std::string download_in_attempts(const download_command& command, const std::string& temp_folder,
                                 const std::string& output_path, key_download& download) {
    for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
        const char* protocol = "";
        if (command.text.find("wget") != std::string::npos) {
            protocol = kWgetProtocols[attempt];
        } else if (command.text.find("curl") != std::string::npos) {
            protocol = kCurlProtocols[attempt];
        }
        std::string secure_command = command.text + " " + protocol;
        SIGNING_LOG("signing_get_public_key: secure command   [%s]", secure_command.c_str());
        SIGNING_LOG("signing_get_public_key: secure protocols [%s]", protocol);

        if (download_attempt(command, temp_folder, output_path, download) == 0) {
            SIGNING_LOG("signing_get_public_key: public key obtained successfully [%s]", output_path.c_str());
            return output_path;
        }
    }
    return {};
}

}  // namespace

std::string _signing_get_public_key(session_t* session, key_download& download) {
    std::string default_url = session_value(session, "SIGNING_DEFAULT_URL");
    std::string signing_url = session_value(session, "signing_url");
    std::string signature = session_value(session, "signature");
    std::string temp_folder = session_value(session, "TEMP_FOLDER");

    if (!signature.empty()) {
        SIGNING_LOG("signing_get_public_key: public key specified by user %s", signature.c_str());
        download.set_user_key();
        return signature;
    }
    SIGNING_LOG("signing_get_public_key: public key will be downloaded from Orvex");

    const std::string& service_url = signing_url.empty() ? default_url : signing_url;

    std::string request_url = service_url + "?id=" + session_update_id(session);
    SIGNING_LOG("signing_get_public_key: request value [%s]", request_url.c_str());
    if (temp_folder.empty()) {
        // Not the root folder: the plug-in's own folder, which no one else can enter.
        temp_folder = download.private_folder();
        if (temp_folder.empty()) {
            const int error = errno;
            SIGNING_LOG("signing_get_public_key: no private folder for the download can be made - %s", std::strerror(error));
            return {};
        }
    }
    std::string output_path = temp_folder + "/" + kDownloadedName;

    download_command command = _signing_get_command(request_url, output_path);
    if (command.text.empty()) return {};
    SIGNING_LOG("signing_get_public_key: command value [%s]", command.text.c_str());

    return download_in_attempts(command, temp_folder, output_path, download);
}
