// The wall-clock limit of a download attempt. This program carries the key acquisition itself,
// built with a limit of one second instead of the plug-in's thirty: a key service that sends one
// byte a second keeps real wget and curl busy far longer, and every attempt is cut off at the
// limit, together with whatever the tool started.

#include "PluginHarness.h"
#include "signing_internal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using harness::FolderEntries;
using harness::ToolPath;

const std::string kKilled =
    "_signing_call_webservice: web service call did not end within the time limit of 1 seconds and was stopped";

// A key service on 127.0.0.1 that answers every request with a long body sent one byte a
// second, each connection on a thread of its own, and counts the clients that hung up.
class DrippingService {
public:
    DrippingService() : listener_(harness::ListenOnLoopback(port_)) { thread_ = std::thread([this] { Serve(); }); }
    ~DrippingService() {
        stopping_ = true;
        thread_.join();
        for (std::thread& drip : drips_) drip.join();
        close(listener_);
    }
    DrippingService(const DrippingService&) = delete;
    DrippingService& operator=(const DrippingService&) = delete;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int Connections() const { return connections_; }
    int HungUp() const { return hungUp_; }

private:
    void Serve() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0) continue;
            int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            ++connections_;
            drips_.emplace_back([this, connection] { Drip(connection); });
        }
    }

    void Drip(int connection) {
        harness::ReceiveRequestHead(connection);
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n";
        bool open = send(connection, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
        while (open && !stopping_) {
            open = send(connection, "A", 1, MSG_NOSIGNAL) == 1;
            // A second between bytes, in short waits that notice a client that hung up.
            for (int wait = 0; open && wait < 20 && !stopping_; ++wait) {
                pollfd watching{connection, POLLRDHUP, 0};
                if (poll(&watching, 1, 50) > 0) open = false;
            }
        }
        if (!open) ++hungUp_;
        close(connection);
    }

    int port_ = 0;
    int listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> hungUp_{0};
    std::vector<std::thread> drips_;  // touched by the serving thread only, joined after it
    std::thread thread_;
};

// Whether the process runs (a zombie has ended and only waits to be reaped).
bool Running(const std::string& pid) {
    const std::string path = "/proc/" + pid + "/stat";
    std::string stat;
    try {
        stat = ReadText(path);
    } catch (const std::runtime_error&) {
        return false;  // reaped
    }
    std::size_t name_end = stat.rfind(") ");
    return name_end != std::string::npos && stat.size() > name_end + 2 && stat[name_end + 2] != 'Z';
}

TEST(DownloadLimitTest, DrippingServiceIsCutOffAtTheLimit) {
    for (const char* tool : {"wget", "curl"}) {
        ToolPath tools({"which", tool});
        DrippingService service;
        TempDir temp;
        host::Session session;
        session.Environment()["TEMP_FOLDER"] = temp.Path();
        session.Environment()["signing_url"] = service.Url("/key");
        key_download download;

        EXPECT_EQ(_signing_get_public_key(&session, download), "") << tool;

        EXPECT_EQ(std::count(session.Log().begin(), session.Log().end(), kKilled), 3) << tool;
        EXPECT_EQ(service.Connections(), 3) << tool;
        for (int wait = 0; wait < 100 && service.HungUp() < 3; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(service.HungUp(), 3) << tool << ": every cut-off client hangs up";
        EXPECT_TRUE(FolderEntries(temp.Path()).empty()) << tool << ": neither a partial key nor a download folder stays";
    }
}

// A tool that started helpers of its own: the whole process group ends at the limit.
TEST(DownloadLimitTest, WholeProcessGroupOfTheToolEndsAtTheLimit) {
    TempDir work;
    const std::string pids = work.Path() + "/helpers";
    ToolPath tools({"which", "sleep"});
    tools.AddScript("wget", "sleep 600 &\necho $! >> '" + pids + "'\nwait");
    host::Session session;
    session.Environment()["TEMP_FOLDER"] = work.Path();
    key_download download;

    EXPECT_EQ(_signing_get_public_key(&session, download), "");

    EXPECT_EQ(std::count(session.Log().begin(), session.Log().end(), kKilled), 3);
    std::stringstream helpers(ReadText(pids));
    std::string pid;
    int count = 0;
    while (std::getline(helpers, pid)) {
        ++count;
        // A killed process may take a moment to be gone from a busy machine.
        for (int wait = 0; wait < 100 && Running(pid); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(Running(pid)) << "helper " << pid << " outlived its tool";
    }
    EXPECT_EQ(count, 3);
}

// A key acquisition on a thread of its own, as a host thread that may be cancelled runs it.
struct Attempt {
    host::Session session;
    key_download download;
};

int StartAttempt(pthread_t& thread, Attempt& attempt) {
    return pthread_create(
        &thread, nullptr,
        [](void* argument) -> void* {
            auto* attempt = static_cast<Attempt*>(argument);
            _signing_get_public_key(&attempt->session, attempt->download);
            return nullptr;
        },
        &attempt);
}

// A host thread cancelled while the tool runs: the tool's group is killed and reaped, the download
// folder is removed, and the thread ends cancelled instead of the process aborting.
TEST(DownloadLimitTest, CancelledWhileTheToolRunsLeavesNoToolBehind) {
    TempDir work;
    const std::string pids = work.Path() + "/helpers";
    TempDir temp;
    ToolPath tools({"which", "sleep"});
    tools.AddScript("wget", "sleep 600 &\necho $! >> '" + pids + "'\nwait");
    Attempt attempt;
    attempt.session.Environment()["TEMP_FOLDER"] = temp.Path();
    pthread_t thread;
    ASSERT_EQ(StartAttempt(thread, attempt), 0);
    // The script makes the file before it writes the helper's process ID.
    const auto started = [&] { return PathExists(pids) && !ReadText(pids).empty(); };
    for (int wait = 0; wait < 500 && !started(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(started()) << "the tool never started";
    pthread_cancel(thread);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);

    std::string pid = ReadText(pids);
    pid.erase(pid.find('\n'));
    for (int wait = 0; wait < 100 && Running(pid); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Running(pid)) << "the tool's helper outlived the cancelled check";
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the tool is left unreaped";
    EXPECT_TRUE(FolderEntries(temp.Path()).empty()) << "the download folder stays";
}

// A host thread cancelled at any moment of the first attempt, the tool's start among them: no
// tool is left running or unreaped, and no download folder stays.
TEST(DownloadLimitTest, CancelledAtAnyMomentLeavesNoChild) {
    TempDir work;
    const std::string pids = work.Path() + "/tools";
    TempDir temp;
    ToolPath tools({"which", "sleep"});
    tools.AddScript("wget", "echo $$ >> '" + pids + "'\nexec sleep 600");
    std::mt19937 moments(20270102);
    std::uniform_int_distribution<int> moment(0, 30000);
    for (int round = 0; round < 60; ++round) {
        Attempt attempt;
        attempt.session.Environment()["TEMP_FOLDER"] = temp.Path();
        pthread_t thread;
        ASSERT_EQ(StartAttempt(thread, attempt), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(moments)));
        pthread_cancel(thread);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "round " << round << ": a child is left running or unreaped";
        EXPECT_TRUE(FolderEntries(temp.Path()).empty()) << "round " << round << ": the download folder stays";
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    // What a failure left behind ends with the test.
    if (PathExists(pids)) {
        std::stringstream started(ReadText(pids));
        for (std::string pid; std::getline(started, pid);) {
            if (Running(pid)) kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
        }
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// A `which` that never answers holds the check no longer than an attempt, and says so.
TEST(DownloadLimitTest, ProbeThatNeverEndsIsCutAtTheLimit) {
    ToolPath tools({"sleep"});
    tools.AddScript("which", "sleep 600");
    TempDir temp;
    host::Session session;
    session.Environment()["TEMP_FOLDER"] = temp.Path();
    key_download download;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(_signing_get_public_key(&session, download), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    const std::vector<std::string>& log = session.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "_signing_get_command: command check did not end within the time limit of 1 seconds and was stopped");
}

// The host killed in the middle of a download takes the tool with it: the tool does not run on,
// adopted by another process, and its download folder is not written any further. The host is a
// child of the test, which adopts the orphaned tool in its place so that it can reap it.
TEST(DownloadLimitTest, ToolEndsWithItsHost) {
    TempDir work;
    const std::string pid_file = work.Path() + "/tool";
    TempDir temp;
    ToolPath tools({"which", "sleep"});
    // The tool's own process, which stays the same through exec.
    tools.AddScript("wget", "echo $$ > '" + pid_file + "'\nexec sleep 600");
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::fflush(nullptr);
    const pid_t host_process = fork();
    ASSERT_GE(host_process, 0);
    if (host_process == 0) {
        alarm(60);
        host::Session session;
        session.Environment()["TEMP_FOLDER"] = temp.Path();
        key_download download;
        _signing_get_public_key(&session, download);
        _exit(0);
    }
    const auto started = [&] { return PathExists(pid_file) && ReadText(pid_file).find('\n') != std::string::npos; };
    for (int wait = 0; wait < 500 && !started(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool tool_started = started();
    kill(host_process, SIGKILL);
    ASSERT_EQ(waitpid(host_process, nullptr, 0), host_process);
    ASSERT_TRUE(tool_started) << "the tool never started";
    std::string pid = ReadText(pid_file);
    pid.erase(pid.find('\n'));
    for (int wait = 0; wait < 250 && Running(pid); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool outlived = Running(pid);
    if (outlived) kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    // Adopted here: reaped here.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_FALSE(outlived) << "the tool outlived its host";
}

}  // namespace
