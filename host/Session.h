#pragma once
// The reference host's session: environment, named environment maps, products with their
// components, and the log that print_log writes.

#include "host_interface.h"

#include <cstddef>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct env_t {
    std::map<std::string, std::string> values;
};

namespace host {

using Values = std::map<std::string, std::string>;

// What a failing installer operation raises.
class HostOperationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ComponentRecord {
    std::string name;
    std::string package_dir;
    std::string package_file;
    Values environment;
};

// One installation session. The most recently constructed session that is still alive is the
// active one: print_log writes to its log and castStringToEnvPointer looks up its named maps,
// as those two operations take no session.
class Session : public session_t {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static Session* Active();

    Values& Environment() { return environment_.values; }
    const Values& Environment() const { return environment_.values; }

    // The map that castStringToEnvPointer(name) yields; an existing one is replaced.
    void SetMap(const std::string& name, Values values);
    const env_t* FindMap(const std::string& name) const;

    // Products and components keep the order in which they are added. Returns the product's
    // position, which AddComponent takes.
    std::size_t AddProduct(Values environment = {});
    void AddComponent(std::size_t product, ComponentRecord component);

    // From now on env_get_string and env_set_string of key raise HostOperationError, as an
    // installer's operation may; for trying how the plug-in treats that.
    void FailOnKey(std::string key) { failingKey_ = std::move(key); }
    void ThrowIfFailing(const std::string& key) const;

    // From now on file_exists answers yes for path, whatever it is, as it would have for a file
    // swapped for another kind (a FIFO) right after the installer looked.
    void ClaimFileExists(std::string path) { claimedFiles_.insert(std::move(path)); }
    bool ClaimsFileExists(const std::string& path) const { return claimedFiles_.count(path) != 0; }

    const std::vector<std::string>& Log() const { return log_; }
    // Each log line is also written to stream as it arrives (null: not written anywhere else).
    void EchoLogTo(std::FILE* stream) { echo_ = stream; }
    void AppendLog(std::string line);

private:
    const env_t* KeepEnvironment(Values values);

    env_t environment_;
    std::map<std::string, env_t> maps_;          // nodes keep their addresses
    std::deque<env_t> recordEnvironments_;       // so do the elements of a deque
    std::vector<std::string> log_;
    std::FILE* echo_ = nullptr;
    std::optional<std::string> failingKey_;
    std::set<std::string> claimedFiles_;
    Session* previous_;
};

}  // namespace host
