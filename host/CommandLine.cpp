#include "CommandLine.h"

#include <algorithm>
#include <array>

#include "rpm/VerifyPolicy.h"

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
    {"--key", true, {"verify", "inspect"}},
    {"--policy", true, {"verify"}},
    {"--jobs", true, {"verify"}},
    {"--help", false, {"check", "verify", "inspect"}},
}};

const std::vector<std::string> kCommands = {"check", "verify", "inspect"};

bool IsCommand(const std::string& name) {
    return std::find(kCommands.begin(), kCommands.end(), name) != kCommands.end();
}

// Beyond this many packages at a time, more workers only cost memory.
constexpr std::size_t kMostJobs = 64;

const char kCheckUsage[] =
    "signing-host check [--plugin PATH] [--json] [--strict] SESSION.json\n"
    "    Runs signing_validate_package_list on the session that the file describes, prints its log\n"
    "    lines, the outcome keys, a summary line and why each component not verified was not.\n"
    "    Exit status: the check's result (0 passed, 1 failed); with --strict also 1 when a\n"
    "    component's package is not available or was not checked, which a last line then says.\n";

const char kVerifyUsage[] =
    "signing-host verify [--plugin PATH] [--json] [--policy legacy|modern|strict] [--jobs N] --key KEY PACKAGE...\n"
    "    Runs rpm_verify for each package with the key file and prints its status and message,\n"
    "    then a line that explains the verdict, and for several packages a summary line.\n"
    "    Exit status 0 when every package is signed, else 1.\n";

const char kInspectUsage[] =
    "signing-host inspect [--json] [--key KEY] FILE...\n"
    "    Shows what a package (lead, signature header, signatures, digests) or a key file (keys,\n"
    "    subkeys, user IDs, self-signatures) holds, and names any other file for what it is; with\n"
    "    --key, what each signature of a package comes to against that key file.\n"
    "    Exit status 0 when every file could be read as a package or a key file.\n";

const char kHelpUsage[] =
    "signing-host help [COMMAND]    this text, or that of one command (also: COMMAND --help)\n"
    "signing-host --version\n";

struct OptionHelp {
    const char* name;
    const char* value;  // empty for an option without a value
    // Its lines after the first are indented to the column where the first one's text starts.
    std::vector<const char*> lines;
};

const OptionHelp kOptionHelp[] = {
    {"--plugin", "PATH", {"the plug-in to load (default: trov_stuff/signing.so beside this program, else",
                          SIGNING_PLUGIN_FROM_BINDIR " from its folder, as installed)"}},
    {"--json", "", {"write one JSON object to standard output instead of text"}},
    {"--strict", "", {"fail also when a component is not available or was not checked"}},
    {"--key", "KEY", {"the trusted public key file"}},
    {"--policy", "NAME", {"the verification policy: legacy (the default) or modern"}},
    {"--jobs", "N", {"check up to N packages at a time, 1 to 64 (default: the online",
                     "processors, up to 8); the results come in the order given all the same"}},
};

const char kStatusUsage[] =
    "Statuses of rpm_verify:\n"
    "  0 signed             signed by the trusted key, digests and signatures match\n"
    "  1 not_signed         a signature that the policy needs is missing\n"
    "  2 invalid_signature  a signature names another key or does not verify with the trusted key\n"
    "  3 invalid_hash       a stored digest differs from the package's content\n"
    "  4 invalid_structure  a digest that the policy needs is missing, or the package has no payload\n"
    "  5 error              the package or the key file cannot be read or used: missing, unreadable,\n"
    "                       not a package, damaged or cut short, or a hash or key that the policy\n"
    "                       refuses\n";

const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& option : kOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

bool Accepts(const OptionSpec& option, const std::string& command) {
    return std::find(option.commands.begin(), option.commands.end(), command) != option.commands.end();
}

// The options that command accepts (all of them for an empty command), their value forms and "--".
std::string OptionsUsage(const std::string& command) {
    constexpr std::size_t kTextColumn = 15;
    std::string text;
    std::vector<std::string> valued;
    for (const OptionHelp& help : kOptionHelp) {
        const OptionSpec& option = *FindOption(help.name);
        if (!command.empty() && !Accepts(option, command)) continue;
        std::string line = std::string(help.name) + (*help.value != '\0' ? std::string(" ") + help.value : "");
        line.resize(std::max(kTextColumn, line.size() + 1), ' ');
        // In the help of all commands, an option of one command only says which.
        if (command.empty() && option.commands.size() == 1) line += "(" + option.commands.front() + ") ";
        for (std::size_t i = 0; i < help.lines.size(); ++i) {
            text += (i == 0 ? line : std::string(kTextColumn, ' ')) + help.lines[i] + "\n";
        }
        if (option.takesValue) valued.push_back(std::string(help.name) + "=" + help.value);
    }
    std::string forms;
    for (std::size_t i = 0; i < valued.size(); ++i) {
        forms += (i == 0 ? "" : i + 1 == valued.size() ? " and " : ", ") + valued[i];
    }
    text += (forms.empty() ? std::string() : forms + (valued.size() > 1 ? " work" : " works") + " too; ") +
            "\"--\" ends the options.\n";
    return text;
}

// When a command exits with status 2.
std::string ExitUsage(const std::string& command) {
    if (command == "inspect") {
        return "Exit status 2: a usage error; the reason goes to standard error (with --json:\n"
               "{\"error\": ...} on standard output).\n";
    }
    if (command == "verify") {
        return "Exit status 2: a usage error, or the plug-in cannot be run; the reason goes to standard\n"
               "error (with --json: {\"error\": ...} on standard output).\n";
    }
    return "Exit status 2: a usage error, an unreadable or malformed session file, or the plug-in\n"
           "cannot be run; the reason goes to standard error (with --json: {\"error\": ...} on\n"
           "standard output).\n";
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
            if (!IsCommand(line.helpTopic)) {
                throw UsageError("no help for unknown command '" + line.helpTopic + "'");
            }
        }
        return line;
    }
    if (!IsCommand(first)) {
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
            if (VerifyPolicy::Named(value) == nullptr) {
                throw UsageError("unknown policy '" + value + "' (legacy, modern or strict)");
            }
            line.policy = value;
        } else if (name == "--jobs") {
            if (value.find_first_not_of("0123456789") != std::string::npos || value.find_first_not_of('0') == std::string::npos) {
                throw UsageError("--jobs needs a positive number, not '" + value + "'");
            }
            const std::size_t digits = value.find_first_not_of('0');
            if (value.size() - digits > 2 || std::stoul(value.substr(digits)) > kMostJobs) {
                throw UsageError("--jobs takes at most " + std::to_string(kMostJobs) + ", not '" + value + "'");
            }
            line.jobs = std::stoul(value.substr(digits));
        }
    }

    if (line.command == "check" && line.operands.size() != 1) throw UsageError("check takes exactly one session file");
    if (line.command == "verify" && !line.keyGiven) throw UsageError("verify needs --key KEY");
    if (line.command == "verify" && line.operands.empty()) throw UsageError("verify needs at least one package");
    if (line.command == "inspect" && line.operands.empty()) throw UsageError("inspect needs at least one file");
    return line;
}

std::string UsageText(const std::string& command) {
    const std::string topic = IsCommand(command) ? command : std::string();
    std::string text;
    if (topic == "check") text = std::string("usage: ") + kCheckUsage;
    if (topic == "verify") text = std::string("usage: ") + kVerifyUsage;
    if (topic == "inspect") text = std::string("usage: ") + kInspectUsage;
    if (topic.empty()) text = std::string("usage:\n") + kCheckUsage + kVerifyUsage + kInspectUsage + kHelpUsage;
    text += "\n" + OptionsUsage(topic);
    // The statuses are what check and verify report; inspect reports none.
    if (topic != "inspect") text += std::string("\n") + kStatusUsage;
    text += "\n" + ExitUsage(topic);
    return text;
}

std::string HelpPointer(const std::string& command) {
    return "see 'signing-host help" + (IsCommand(command) ? " " + command : std::string()) + "' for the usage";
}

std::string StatusName(int status) {
    static const char* const names[] = {"signed", "not_signed", "invalid_signature", "invalid_hash",
                                        "invalid_structure", "error"};
    return status >= 0 && status <= 5 ? names[status] : "unknown";
}

}  // namespace host
