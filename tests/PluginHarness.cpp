/*
 * Supports tests that drive a loaded plug-in or start separate programs. One part runs a check on
 * a session and hands back its result and log; another swaps the process's PATH for a folder of
 * chosen tools for the lifetime of an object. Loopback helpers either answer HTTP requests from a
 * planned list on a background thread or hold a port that refuses connections. The program runners
 * send a child's output to files, wait for it to end and only then read them back, since they
 * differ just in what they change in the child before it runs. Failed setup is mostly reported as
 * std::runtime_error.
 */
#include "PluginHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

// Handed to the programs started below, so a PATH that ToolPath has set reaches them as well.
extern char** environ;

namespace harness {
namespace fs = std::filesystem;

const host::Plugin& LoadedPlugin() {
    // Constructed on the first call and kept until the process exits; later calls, from whichever
    // thread, get the same object.
    static const host::Plugin plugin(SIGNING_PLUGIN);
    return plugin;
}

CheckRun RunCheck(host::Session& session) {
    // The check has to finish before the log is taken, because the log is what it wrote. An
    // exception from the check passes through, and then there is no CheckRun.
    int result = LoadedPlugin().ValidatePackageList(&session);
    return {result, session.Log()};
}

std::string ValueOf(const host::Session& session, const std::string& key) {
    auto found = session.Environment().find(key);
    return found == session.Environment().end() ? "<unset>" : found->second;
}

namespace {

// The first folder with an executable match wins, as in a shell. With the path "/opt/x::/bin" and
// the tool "sh", it tries /opt/x/sh, skips the empty entry, which would otherwise become "/sh",
// and then tries /bin/sh.
std::string FindOnPath(const std::string& tool, const std::string& path) {
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/" + tool;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error("tool not found on PATH: " + tool);
}

}  // namespace

ToolPath::ToolPath(const std::vector<std::string>& tools) {
    const char* path = std::getenv("PATH");
    // Saved before anything changes, because the links are looked up on the old PATH and the
    // destructor puts this value back.
    savedPath_ = path != nullptr ? path : "/usr/bin:/bin";
    for (const std::string& tool : tools) {
        fs::create_symlink(FindOnPath(tool, savedPath_), fs::path(folder_.Path()) / tool);
    }
    // Comes last: if a tool is missing, the constructor throws and no destructor runs, so PATH
    // must still be untouched at that point.
    setenv("PATH", folder_.Path().c_str(), 1);
}

ToolPath::~ToolPath() { setenv("PATH", savedPath_.c_str(), 1); }

void ToolPath::AddScript(const std::string& name, const std::string& body) const {
    // The interpreter is named by its absolute path, so the script starts even when sh is not
    // among the linked tools.
    folder_.Write(name, "#!/bin/sh\n" + body + "\n", true);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    // The iterator leaves out "." and ".." and gives no particular order, so callers should sort
    // before comparing whole lists.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

int ListenOnLoopback(int& port) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname then writes the chosen port back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return listener;
}

std::string ReceiveRequestHead(int connection) {
    timeval limit{2, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request;
    char block[1024];
    // The whole text is searched each time, since the blank line that ends the head may be split
    // between two reads.
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t count = recv(connection, block, sizeof block, 0);
        // Zero means the peer closed, a negative count an error or the expired time limit; what
        // has arrived so far is still returned.
        if (count <= 0) break;
        request.append(block, static_cast<std::size_t>(count));
    }
    return request;
}

KeyService::KeyService(std::vector<Response> plan) : plan_(std::move(plan)) {
    // The socket must be listening before the thread starts, because Serve polls it at once.
    // Clients can connect as soon as the constructor returns.
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
}

KeyService::~KeyService() {
    // The order matters: the flag ends the loop, join waits for a request in progress, and only
    // then is the descriptor closed, so the thread never polls a closed or reused number.
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::string KeyService::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::vector<std::string> KeyService::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void KeyService::Serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms limit bounds how long an idle service takes to notice stopping_.
        if (poll(&waiting, 1, 50) <= 0) continue;
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        const std::string request = ReceiveRequestHead(connection);
        Response response;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the reply goes out, so a client that has its answer will find its
            // request in Requests().
            requests_.push_back(request.substr(0, request.find("\r\n")));
            // The size already counts this request. With a plan of two responses, requests 1, 2
            // and 3 take indexes 0, 1 and 1. The plan must hold at least one response.
            response = plan_[std::min(requests_.size(), plan_.size()) - 1];
        }
        std::string reply = "HTTP/1.1 " + std::to_string(response.status) + (response.status == 200 ? " OK" : " Not Found") +
            "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(response.body.size()) +
            "\r\nConnection: close\r\n\r\n" + response.body;
        // MSG_NOSIGNAL turns a client that has already hung up into an error return instead of a
        // SIGPIPE that would end the test program.
        send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(connection);
    }
}

RefusingPort::RefusingPort() : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Bound and never listened on: connections are refused.
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no loopback port to refuse connections on");
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { close(socket_); }

ProgramRun RunProgram(const std::vector<std::string>& arguments) {
    TempDir outputs;
    // Files rather than pipes: the child can write any amount without blocking while this process
    // merely waits for it.
    std::string out = outputs.Path() + "/out";
    std::string err = outputs.Path() + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv needs writable, null-terminated strings. The copies stay unchanged from here on, so the
    // pointers into them remain valid.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child;
    // No PATH search takes place: the first argument must be the program's path, and the list must
    // not be empty.
    int failed = posix_spawn(&child, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + arguments.front());
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
}

ProgramRun RunProgramAs(uid_t user, gid_t group, const std::vector<std::string>& arguments) {
    TempDir outputs;
    // Opened here under the runner's own identity, so the child can write to these 0600 files
    // after it has become another user. The duplicates made by dup2 lose the close-on-exec flag;
    // the originals close at execve.
    const int out = open((outputs.Path() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open((outputs.Path() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Everything the child needs is made before fork: this process has threads, so the child makes
    // system calls only, and it never returns into the test runner.
    const pid_t child = out < 0 || err < 0 ? -1 : fork();
    if (child == 0) {
        // Groups are changed before the user, because giving up root first would take away the
        // right to change them.
        if (dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 || setgroups(0, nullptr) != 0 ||
            setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0) {
            // _exit skips the exit handlers and stdio flushing that belong to the parent's copy of
            // the state.
            _exit(126);
        }
        execve(argv.front(), argv.data(), environ);
        _exit(127);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    if (child < 0) throw std::runtime_error("cannot start " + arguments.front());
    int status = 0;
    // A signal may interrupt the wait; without the retry, status would be read before the child
    // has ended.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(outputs.Path() + "/out"), ReadText(outputs.Path() + "/err")};
}

ProgramRun RunProgramWithDataLimit(std::uint64_t dataBytes, const std::vector<std::string>& arguments) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    dataBytes = RLIM_INFINITY;
#endif
    TempDir outputs;
    const int out = open((outputs.Path() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open((outputs.Path() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Soft and hard limit are equal, so an unprivileged program cannot raise its own limit again.
    const struct rlimit limit = {static_cast<rlim_t>(dataBytes), static_cast<rlim_t>(dataBytes)};
    // As in RunProgramAs: the child makes system calls only.
    const pid_t child = out < 0 || err < 0 ? -1 : fork();
    if (child == 0) {
        // Set in the child only, which leaves the test runner's own memory unrestricted.
        if (dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 || setrlimit(RLIMIT_DATA, &limit) != 0) {
            _exit(126);
        }
        execve(argv.front(), argv.data(), environ);
        _exit(127);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    if (child < 0) throw std::runtime_error("cannot start " + arguments.front());
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(outputs.Path() + "/out"), ReadText(outputs.Path() + "/err")};
}

bool ReachableByOthers(const std::string& path) {
    // Starts with path itself, so it too needs the execute bit for others. For /tmp/a it checks
    // /tmp/a, /tmp and /.
    for (fs::path folder = fs::absolute(path);; folder = folder.parent_path()) {
        struct stat status;
        if (stat(folder.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
        // The parent of the root is the root itself, so the loop has to stop here.
        if (folder == folder.root_path()) return true;
    }
}

}  // namespace harness
