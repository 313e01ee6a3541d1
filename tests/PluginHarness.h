#pragma once
// What the plug-in and host tests share beyond the files of every test (TestFiles.h): the loaded
// plug-in, a PATH reduced to chosen tools, a key service on 127.0.0.1, and running programs.

#include "Plugin.h"
#include "Session.h"
#include "TestFiles.h"

#include <sys/types.h>

#include <cstdint>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

// signing.so, loaded once into this process, which provides the host layer.
const host::Plugin& LoadedPlugin();

struct CheckRun {
    int result;
    std::vector<std::string> log;
};
CheckRun RunCheck(host::Session& session);

// The environment value of key, or "<unset>" when the session has none.
std::string ValueOf(const host::Session& session, const std::string& key);

// While alive, PATH holds only a folder with links to the named tools and with the scripts added.
class ToolPath {
public:
    explicit ToolPath(const std::vector<std::string>& tools);
    ~ToolPath();
    ToolPath(const ToolPath&) = delete;
    ToolPath& operator=(const ToolPath&) = delete;
    // A /bin/sh script named name; it finds nothing on PATH but the folder's own tools.
    void AddScript(const std::string& name, const std::string& body) const;
    const std::string& Folder() const { return folder_.Path(); }

private:
    TempDir folder_;
    std::string savedPath_;
};

// A tiny HTTP service on 127.0.0.1: answers each request with the next planned response (the
// last one again when the plan is used up) and records the request lines.
class KeyService {
public:
    struct Response {
        int status;
        std::string body;
    };
    explicit KeyService(std::vector<Response> plan);
    ~KeyService();
    KeyService(const KeyService&) = delete;
    KeyService& operator=(const KeyService&) = delete;
    // "http://127.0.0.1:PORT" + path
    std::string Url(const std::string& path) const;
    std::vector<std::string> Requests() const;

private:
    void Serve();
    int listener_;
    int port_;
    std::vector<Response> plan_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A socket that listens on 127.0.0.1, on a port of the system's choice, which goes to port.
int ListenOnLoopback(int& port);

// The names of what a folder holds.
std::vector<std::string> FolderEntries(const std::string& folder);

// What a client sends on connection up to the end of its request head (at most 2 s of waiting for
// each piece), or as much as came.
std::string ReceiveRequestHead(int connection);

// A port on 127.0.0.1 where nothing listens, for as long as this lives: the port stays bound, so
// connections to it are refused and no test running beside this one can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return port_; }

private:
    int socket_;
    int port_ = 0;
};

// This program's allocator, which the loaded plug-in uses too, refuses the next allocation of at
// least size bytes (std::bad_alloc), so that the plug-in's own code can be made to run out of memory.
void RefuseAllocationFrom(std::size_t size);
bool AllocationRefusalPending();

// While refusing, every malloc, calloc and realloc on a thread started from then on fails, the C
// library's own for that thread included (its thread-local blocks, their destructors). Not
// available under a sanitizer (false).
bool CanRefuseAllocationsOnNewThreads();
void RefuseAllocationsOnNewThreads(bool refuse);
// For the thread starter: the new thread takes up the refusal in force.
void TakeAllocationRefusalOfNewThreads();

// Threads of this process, the plug-in's included: how many were started since the program began,
// how many have not finished their work yet; while refusing, no thread starts (EAGAIN).
int ThreadsStarted();
int ThreadsRunning();
void RefuseThreadStarts(bool refuse);

struct ProgramRun {
    int exitStatus;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};
ProgramRun RunProgram(const std::vector<std::string>& arguments);
// The same as the user and group given, with no supplementary groups (needs root). The child only
// changes its identity and runs the program: exit status 126 when the identity cannot be taken,
// 127 when the program cannot be run.
ProgramRun RunProgramAs(uid_t user, gid_t group, const std::vector<std::string>& arguments);
// The same with its data (heap, and every private writable mapping) limited to dataBytes
// (RLIMIT_DATA): an allocation past it fails, as it would on a small machine. Not under the
// sanitizers, whose shadow memory counts as data; there the program runs without the limit.
ProgramRun RunProgramWithDataLimit(std::uint64_t dataBytes, const std::vector<std::string>& arguments);

// True when other users may pass through every folder from / down to path, so that what a test
// copies there is within their reach.
bool ReachableByOthers(const std::string& path);

}  // namespace harness
