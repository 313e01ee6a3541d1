#include "CommandLine.h"

#include <algorithm>
#include <array>

namespace host {
namespace {

struct OptionSpec {
    const char* name;
    bool takesValue;
    // The commands that accept the option.
    std::vector<std::string> commands;
};

const std::array<OptionSpec, 7> kOptions = {{
    {"--plugin", true, {"check", "verify"}},
    {"--json", false, {"check", "verify", "inspect"}},
    {"--strict", false, {"check"}},
    {"--key", true, {"verify"}},
    {"--policy", true, {"verify"}},
    {"--jobs", true, {"verify"}},
    {"--help", false, {"check", "verify", "inspect"}},
}};

const std::vector<std::string> kCommands = {"check", "verify", "inspect"};

const char kCheckUsage[] =
    "signing-host check [--plugin PATH] [--json] [--strict] SESSION.json\n"
    "    Runs signing_validate_package_list on the session that the file describes, prints its log\n"
    "    lines, the outcome keys and a summary line. Exit status: the check's result (0 passed,\n"
    "    1 failed); with --strict also 1 when a component's package is not available.\n";

const char kVerifyUsage[] =
    "signing-host verify [--plugin PATH] [--json] [--policy legacy|modern] [--jobs N] --key KEY PACKAGE...\n"
    "    Runs rpm_verify for each package with the key file and prints its status and message,\n"
    "    then a line that explains the verdict. Exit status 0 when every package is signed, else 1.\n"
    "    --jobs N checks up to N packages at a time (default: the online processors, up to 8);\n"
    "    the results come in the order of the packages all the same.\n";

const char kInspectUsage[] =
    "signing-host inspect [--json] FILE...\n"
    "    Shows what a package (lead, signature header, signatures, digests) or a key file (keys,\n"
    "    subkeys, user IDs, self-signatures) holds. Exit status 0 when every file could be read.\n";

const char kCommonUsage[] =
    "signing-host help [COMMAND]    this text, or that of one command (also: COMMAND --help)\n"
    "signing-host --version\n"
    "\n"
    "--plugin PATH  the plug-in to load (default: trov_stuff/signing.so beside this program, else\n"
    "               " SIGNING_PLUGIN_FROM_BINDIR " from its folder, as installed)\n"
    "--json         write one JSON object to standard output instead of text\n"
    "--key=KEY, --plugin=PATH, --policy=NAME and --jobs=N work too; \"--\" ends the options.\n"
    "\n"
    "Statuses of rpm_verify:\n"
    "  0 signed             signed by the trusted key, digests and signatures match\n"
    "  1 not_signed         no signature that the policy checks\n"
    "  2 invalid_signature  a signature does not verify with the trusted key\n"
    "  3 invalid_hash       a stored digest differs from the package's content\n"
    "  4 invalid_structure  the file is not a well-formed package\n"
    "  5 error              the package or the key file could not be used\n"
    "\n"
    "Exit status 2: usage error, unreadable or malformed session file, or the plug-in cannot be\n"
    "run; the reason goes to standard error (with --json: {\"error\": ...} on standard output).\n";

const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& option : kOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

bool Accepts(const OptionSpec& option, const std::string& command) {
    return std::find(option.commands.begin(), option.commands.end(), command) != option.commands.end();
}

}  // namespace

bool AsksForJson(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") return false;
        if (argument == "--json") return true;
    }
    return false;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    if (arguments.empty()) throw UsageError("no command given");
    const std::string& first = arguments.front();
    if (first == "--version") {
        if (arguments.size() > 1) throw UsageError("--version takes nothing else");
        line.command = "version";
        return line;
    }
    if (first == "help" || first == "--help" || first == "-h") {
        if (arguments.size() > 2) throw UsageError("help takes at most one command");
        line.command = "help";
        if (arguments.size() == 2) {
            line.helpTopic = arguments[1];
            if (std::find(kCommands.begin(), kCommands.end(), line.helpTopic) == kCommands.end()) {
                throw UsageError("no help for unknown command '" + line.helpTopic + "'");
            }
        }
        return line;
    }
    if (std::find(kCommands.begin(), kCommands.end(), first) == kCommands.end()) {
        throw UsageError("unknown command '" + first + "'");
    }
    line.command = first;

    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
            line.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const OptionSpec* option = FindOption(name);
        if (option == nullptr || !Accepts(*option, line.command)) {
            throw UsageError("unknown option '" + name + "' for " + line.command);
        }
        std::string value;
        if (equals != std::string::npos) {
            if (!option->takesValue) throw UsageError(name + " takes no value");
            value = argument.substr(equals + 1);
        } else if (option->takesValue) {
            if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
            value = arguments[++i];
        }
        if (option->takesValue && value.empty()) throw UsageError(name + " needs a value");

        if (name == "--help") {
            line.helpTopic = line.command;
            line.command = "help";
            return line;
        } else if (name == "--plugin") {
            line.plugin = value;
        } else if (name == "--json") {
            line.json = true;
        } else if (name == "--strict") {
            line.strict = true;
        } else if (name == "--key") {
            line.key = value;
            line.keyGiven = true;
        } else if (name == "--policy") {
            if (value != "legacy" && value != "modern") {
                throw UsageError("unknown policy '" + value + "' (legacy or modern)");
            }
            line.policy = value;
        } else if (name == "--jobs") {
            if (value.find_first_not_of("0123456789") != std::string::npos || value.find_first_not_of('0') == std::string::npos) {
                throw UsageError("--jobs needs a positive number, not '" + value + "'");
            }
            // Beyond this many, more workers only cost memory.
            constexpr std::size_t kMostJobs = 64;
            line.jobs = value.size() > 2 ? kMostJobs : std::min<std::size_t>(std::stoul(value), kMostJobs);
        }
    }

    if (line.command == "check" && line.operands.size() != 1) throw UsageError("check takes exactly one session file");
    if (line.command == "verify" && !line.keyGiven) throw UsageError("verify needs --key KEY");
    if (line.command == "verify" && line.operands.empty()) throw UsageError("verify needs at least one package");
    if (line.command == "inspect" && line.operands.empty()) throw UsageError("inspect needs at least one file");
    return line;
}

std::string UsageText(const std::string& command) {
    if (command == "check") return std::string("usage: ") + kCheckUsage + "\n" + kCommonUsage;
    if (command == "verify") return std::string("usage: ") + kVerifyUsage + "\n" + kCommonUsage;
    if (command == "inspect") return std::string("usage: ") + kInspectUsage + "\n" + kCommonUsage;
    return std::string("usage:\n") + kCheckUsage + kVerifyUsage + kInspectUsage + kCommonUsage;
}

std::string StatusName(int status) {
    static const char* const names[] = {"signed", "not_signed", "invalid_signature", "invalid_hash",
                                        "invalid_structure", "error"};
    return status >= 0 && status <= 5 ? names[status] : "unknown";
}

}  // namespace host
