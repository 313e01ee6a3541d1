#pragma once
// The command line of signing-host: its commands, their options and the usage texts.
//
// Options are "--name VALUE" or "--name=VALUE", or in their short forms "-n VALUE" or "-nVALUE";
// short options without a value can be run together ("-qv"). "--" ends the options, so that a file
// whose name starts with "-" can still be given. Each command accepts only its own options. One
// table (CommandLine.cpp) says every option: its names, its value, its commands, its help and what
// it sets.

#include <stdexcept>
#include <string>
#include <vector>

namespace host {

// A command line that cannot be run; the text says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    // "check", "verify", "inspect", "help" or "version".
    std::string command;
    std::string plugin;  // empty: the default plug-in (Plugin::DefaultPath)
    std::string key;
    bool keyGiven = false;
    // Empty until --policy names one: verify then takes SIGNING_POLICY, else the legacy policy.
    std::string policy;
    // verify: packages checked at a time, at most 64; 0 until --jobs says, which means the online
    // processors, up to 8.
    std::size_t jobs = 0;
    bool json = false;
    bool strict = false;
    // verify: only the packages that are not signed, and the summary.
    bool quiet = false;
    // verify: each package's message and full reason below its line.
    bool verbose = false;
    std::vector<std::string> operands;
    // help: the command asked about (empty: all of them).
    std::string helpTopic;
};

// Reads the arguments after the program name. Raises UsageError for a line that cannot be run.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// True when the arguments ask for JSON output (before any "--"), so that even a refused command
// line can answer as one JSON object.
bool AsksForJson(const std::vector<std::string>& arguments);

// The usage text of one command, or of all of them for an empty or unknown name.
std::string UsageText(const std::string& command = std::string());

// Where a refused command line is pointed to: "see 'signing-host help verify' for the usage",
// or the help of all commands when command is not one.
std::string HelpPointer(const std::string& command);

// "signed", "not_signed", ... for the statuses 0 to 5 of rpm_verify; "unknown" for anything else.
std::string StatusName(int status);

// The options of a command as the shell completes them: every long and short name, one per line.
std::vector<std::string> OptionNames(const std::string& command);

}  // namespace host
