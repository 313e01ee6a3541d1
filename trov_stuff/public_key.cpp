// Where the public key comes from: the file named in the session, or a download from the key
// service with wget or curl.

#include "signing_internal.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

extern char** environ;

namespace {

constexpr int kDownloadAttempts = 3;
constexpr std::size_t kLongestCommand = 4095;
constexpr std::size_t kProbeReadSize = 64;

// Logged beside each attempt, never applied: these protocol versions are broken.
const char* const kWgetProtocols[kDownloadAttempts] = {
    "--secure-protocol=SSLv3", "--secure-protocol=SSLv2", "--secure-protocol=TLSv1"};
const char* const kCurlProtocols[kDownloadAttempts] = {"--sslv3", "--sslv2", "--tlsv1"};

struct probe_closer {
    void operator()(std::FILE* probe) const { pclose(probe); }
};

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

enum class probe_answer { present, absent, failed };

// Runs a fixed probe command through the shell and tells whether it ended with status 0.
probe_answer probe(const char* probe_command) {
    std::unique_ptr<std::FILE, probe_closer> output(popen(probe_command, "r"));
    if (!output) {
        SIGNING_LOG("_signing_get_command: unable to validate command to existance");
        return probe_answer::failed;
    }
    char discarded[kProbeReadSize];
    while (true) {
        ssize_t count = read(fileno(output.get()), discarded, sizeof discarded);
        if (count == 0) break;
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            SIGNING_LOG("_signing_get_command: unable to read command output");
            return probe_answer::failed;
        }
    }
    int status = pclose(output.release());
    if (status != -1 && WIFSIGNALED(status)) {
        SIGNING_LOG("_signing_get_command: signing command check failed by signal %d - %s.\n", WTERMSIG(status),
            strsignal(WTERMSIG(status)));
        return probe_answer::failed;
    }
    return status == 0 ? probe_answer::present : probe_answer::absent;
}

// The process environment with LD_LIBRARY_PATH set to the empty text.
std::vector<std::string> tool_environment() {
    std::vector<std::string> variables;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "LD_LIBRARY_PATH=", 16) != 0) variables.emplace_back(*variable);
    }
    variables.emplace_back("LD_LIBRARY_PATH=");
    return variables;
}

std::vector<char*> pointers_of(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

struct spawn_actions {
    posix_spawn_file_actions_t actions;
    bool ready;
    spawn_actions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
    ~spawn_actions() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
    spawn_actions(const spawn_actions&) = delete;
    spawn_actions& operator=(const spawn_actions&) = delete;
};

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
    std::vector<std::string> variables = tool_environment();
    std::vector<char*> argv = pointers_of(arguments);
    std::vector<char*> envp = pointers_of(variables);

    // Only the exit status counts: standard output and standard error go nowhere.
    spawn_actions quiet;
    if (!quiet.ready || posix_spawn_file_actions_addopen(&quiet.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(&quiet.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        SIGNING_LOG("_signing_call_webservice: unable to execute command");
        return -1;
    }
    pid_t child;
    if (posix_spawnp(&child, argv.front(), &quiet.actions, nullptr, argv.data(), envp.data()) != 0) {
        SIGNING_LOG("_signing_call_webservice: unable to execute command");
        return -1;
    }

    int status;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited == -1 && errno == EINTR);
    if (waited == -1) status = -1;

    if (status != -1 && WIFSIGNALED(status)) {
        SIGNING_LOG("_signing_call_webservice: signing web service call failed by signal %d - %s.\n", WTERMSIG(status),
            strsignal(WTERMSIG(status)));
    } else if (status != 0) {
        SIGNING_LOG("_signing_call_webservice: web service call failed with status %d", status);
    }
    return status;
}

std::string _signing_get_public_key(session_t* session) {
    std::string default_url = session_value(session, "SIGNING_DEFAULT_URL");
    std::string signing_url = session_value(session, "signing_url");
    std::string signature = session_value(session, "signature");
    std::string temp_folder = session_value(session, "TEMP_FOLDER");

    if (!signature.empty()) {
        SIGNING_LOG("signing_get_public_key: public key specified by user %s", signature.c_str());
        return signature;
    }
    SIGNING_LOG("signing_get_public_key: public key will be downloaded from Orvex");

    const std::string& service_url = signing_url.empty() ? default_url : signing_url;

    // The first record, in product order and within a product itself before its components, whose
    // "phonehome" map holds a non-empty update identifier.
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

    std::string request_url = service_url + "?id=" + update_id;
    SIGNING_LOG("signing_get_public_key: request value [%s]", request_url.c_str());
    std::string output_path = temp_folder + "/PUBLIC_KEY.PUB";

    download_command command = _signing_get_command(request_url, output_path);
    if (command.text.empty()) return {};
    SIGNING_LOG("signing_get_public_key: command value [%s]", command.text.c_str());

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

        if (_signing_call_webservice(command) == 0) {
            SIGNING_LOG("signing_get_public_key: public key obtained successfully [%s]", output_path.c_str());
            return output_path;
        }
    }
    return {};
}
