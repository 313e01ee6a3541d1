/*
 * Turns the arguments after the program name into a CommandLine, and builds the help texts from
 * the same option table. ParseCommandLine first tries the requests that take no command, then
 * fixes the command, reads options and operands from left to right, and finally checks the
 * combination as a whole. Each option is looked up in Options(), checked against the command and
 * carried out by its own apply function, so parser, help and completion all draw on one table. The
 * command must be set before an option is read, because it decides which options are accepted. A
 * refused line leaves as a UsageError.
 */
#include "CommandLine.h"

#include <algorithm>

#include "crypto/Signature.h"
#include "rpm/VerifyPolicy.h"

namespace host {
namespace {

// Beyond this many packages at a time, more workers only cost memory.
constexpr std::size_t kMostJobs = 64;

// What an option sets in the command line from its value (empty for an option without one).
using Apply = void (*)(CommandLine& line, const std::string& value);

// One row of the table behind parsing, help and OptionNames. A new option needs a row here and a
// field in CommandLine that its apply function sets; the parsing functions name no single option.
struct Option {
    // Holds the leading dashes, because FindLong compares it with the argument as typed, up to any
    // "=".
    const char* name;
    char shortName;     // '\0': none
    // Must not be null: TakesValue reads its first character to tell whether the option has a
    // value.
    const char* value;  // the value's name in the help; empty for an option without a value
    // The commands that accept the option.
    std::vector<std::string> commands;
    // Its help; lines after the first are indented to the column where the first one's text starts.
    std::vector<const char*> help;
    // A plain function pointer, so the table's lambdas can't capture anything and must work
    // through their two parameters. It may throw UsageError to refuse a value.
    Apply apply;
};

// Accepts decimal digits only, with leading zeros allowed: "007" has its first other digit at
// index 2 and gives 7. Empty text, "0" and "000" have no such digit and are refused, as are "-1"
// and "4x". The result is therefore never 0, which CommandLine::jobs keeps for "not given".
std::size_t JobsValue(const std::string& value) {
    const std::size_t digits = value.find_first_not_of('0');
    if (value.find_first_not_of("0123456789") != std::string::npos || digits == std::string::npos) {
        throw UsageError("--jobs needs a positive number, not '" + value + "'");
    }
    // The length is tested before std::stoul runs, so a very long number is refused here instead
    // of making stoul throw std::out_of_range. "100" fails on its three digits, "65" on its value,
    // and "64" passes.
    if (value.size() - digits > 2 || std::stoul(value.substr(digits)) > kMostJobs) {
        throw UsageError("--jobs takes at most " + std::to_string(kMostJobs) + ", not '" + value + "'");
    }
    return std::stoul(value.substr(digits));
}

// Built on the first call and never changed afterwards, so the pointers and references that
// FindLong, FindShort and Accepted hand out stay valid. The order of the rows is the order in the
// help and in OptionNames.
const std::vector<Option>& Options() {
    static const std::vector<Option> options = {
        {"--plugin", '\0', "PATH", {"check", "verify"},
         {"the plug-in to load (default: trov_stuff/signing.so beside this program, else",
          SIGNING_PLUGIN_FROM_BINDIR " from its folder, as installed)"},
         [](CommandLine& line, const std::string& value) { line.plugin = value; }},
        {"--json", '\0', "", {"check", "verify", "inspect"}, {"write one JSON object to standard output instead of text"},
         [](CommandLine& line, const std::string&) { line.json = true; }},
        {"--strict", '\0', "", {"check"}, {"fail also when a component is not available or was not checked"},
         [](CommandLine& line, const std::string&) { line.strict = true; }},
        {"--key", 'k', "KEY", {"verify", "inspect"}, {"the trusted public key file"},
         [](CommandLine& line, const std::string& value) {
             line.key = value;
             // A separate flag, which CheckOperands tests to require a key for verify.
             line.keyGiven = true;
         }},
        {"--policy", 'p', "NAME", {"verify"},
         {"the verification policy: legacy (the default) or modern; without it, the",
          "SIGNING_POLICY environment variable when set, as in a session"},
         [](CommandLine& line, const std::string& value) {
             // The name is tested while parsing, so an unknown policy is refused as a usage error
             // and line.policy is either empty or a name that VerifyPolicy knows.
             if (VerifyPolicy::Named(value) == nullptr) throw UsageError("unknown policy '" + value + "' (legacy, modern or strict)");
             line.policy = value;
         }},
        {"--jobs", 'j', "N", {"verify"},
         {"check up to N packages at a time, 1 to 64 (default: the online",
          "processors, up to 8); the results come in the order given all the same"},
         [](CommandLine& line, const std::string& value) { line.jobs = JobsValue(value); }},
        {"--quiet", 'q', "", {"verify"}, {"print only the packages that are not signed, and the summary"},
         [](CommandLine& line, const std::string&) { line.quiet = true; }},
        {"--verbose", 'v', "", {"verify"}, {"print each package's message and full reason below its line"},
         [](CommandLine& line, const std::string&) { line.verbose = true; }},
        {"--help", 'h', "", {"check", "verify", "inspect"}, {"this command's help"},
         [](CommandLine& line, const std::string&) {
             // The topic must be saved before the command is overwritten. The new command "help"
             // then stops both parsing loops and skips CheckOperands, so "verify --help" works
             // without a key or packages.
             line.helpTopic = line.command;
             line.command = "help";
         }},
    };
    return options;
}

// Only the commands that take options and operands. "help" and "version" are missing because
// ReadProgramRequest deals with them, so IsCommand is false for both.
const std::vector<std::string> kCommands = {"check", "verify", "inspect"};

bool IsCommand(const std::string& name) {
    return std::find(kCommands.begin(), kCommands.end(), name) != kCommands.end();
}

const char kCheckUsage[] =
    "signing-host check [--plugin PATH] [--json] [--strict] SESSION.json\n"
    "    Runs signing_validate_package_list on the session that the file describes, prints its log\n"
    "    lines, the outcome keys, a summary line and why each component not verified was not.\n"
    "    Exit status: the check's result (0 passed, 1 failed); with --strict also 1 when a\n"
    "    component's package is not available or was not checked, which a last line then says.\n";

const char kVerifyUsage[] =
    "signing-host verify [--quiet|--verbose] [--plugin PATH] [--json] [--policy NAME] [--jobs N] --key KEY PACKAGE...\n"
    "    Runs rpm_verify for each package with the key file and prints one line per package: its\n"
    "    path, its verdict and the signer's key ID or what is wrong; with several packages, a\n"
    "    summary line. A PACKAGE of \"-\" reads package paths from standard input, one a line.\n"
    "    Exit status 0 when every package is signed, else 1.\n";

const char kInspectUsage[] =
    "signing-host inspect [--json] [--key KEY] FILE...\n"
    "    Shows what a package (lead, signature header, signatures, digests) or a key file (keys,\n"
    "    subkeys, user IDs, self-signatures) holds, and names any other file for what it is; with\n"
    "    --key, what each signature of a package comes to against that key file.\n"
    "    Exit status 0 when every file could be read as a package or a key file.\n";

const char kHelpUsage[] =
    "signing-host help [COMMAND]    this text, or that of one command (also: COMMAND --help)\n"
    "signing-host --version         this program's version, the plug-in's and OpenSSL's\n";

const char kStatusUsage[] =
    "Statuses of rpm_verify:\n"
    "  0 signed             signed by the trusted key, digests and signatures match\n"
    "  1 not_signed         a signature that the policy needs is missing\n"
    "  2 invalid_signature  a signature names another key or does not verify with the trusted key\n"
    "                       (verify says unknown_key when the signer's key is not in the key file)\n"
    "  3 invalid_hash       a stored digest differs from the package's content\n"
    "  4 invalid_structure  a digest that the policy needs is missing, or the package has no payload\n"
    "  5 error              the package or the key file cannot be read or used: missing, unreadable,\n"
    "                       not a package, damaged or cut short, or a hash or key that the policy\n"
    "                       refuses\n";

bool Accepts(const Option& option, const std::string& command) {
    return std::find(option.commands.begin(), option.commands.end(), command) != option.commands.end();
}

bool TakesValue(const Option& option) { return *option.value != '\0'; }

const Option* FindLong(const std::string& name) {
    for (const Option& option : Options()) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

const Option* FindShort(char name) {
    for (const Option& option : Options()) {
        if (option.shortName != '\0' && name == option.shortName) return &option;
    }
    return nullptr;
}

// "--key KEY (-k)" as the help shows it.
std::string OptionTitle(const Option& option) {
    // The value's name is added only when there is one: "--json" stays bare, while the row for
    // --jobs gives "--jobs N (-j)".
    std::string title = option.name + (TakesValue(option) ? std::string(" ") + option.value : std::string());
    return title + (option.shortName != '\0' ? std::string(" (-") + option.shortName + ")" : std::string());
}

// The options that command accepts (all of them for an empty command), their value forms and "--".
std::string OptionsUsage(const std::string& command) {
    // One more than the widest title, "--policy NAME (-p)" with 18 characters. A longer title
    // would still get one space before its text, but would push that line out of the column.
    constexpr std::size_t kTextColumn = 19;
    std::string text;
    std::vector<std::string> valued;
    for (const Option& option : Options()) {
        // --help is left out of the list here, since kHelpUsage mentions it; OptionNames does
        // include it.
        if (std::string(option.name) == "--help" || (!command.empty() && !Accepts(option, command))) continue;
        std::string line = OptionTitle(option);
        // Pads with spaces and can't cut the title, because the new length is at least one more
        // than the old.
        line.resize(std::max(kTextColumn, line.size() + 1), ' ');
        // In the help of all commands, an option of one command only says which.
        if (command.empty() && option.commands.size() == 1) line += "(" + option.commands.front() + ") ";
        for (std::size_t i = 0; i < option.help.size(); ++i) {
            text += (i == 0 ? line : std::string(kTextColumn, ' ')) + option.help[i] + "\n";
        }
        if (TakesValue(option)) valued.push_back(std::string(option.name) + "=" + option.value);
    }
    std::string forms;
    for (std::size_t i = 0; i < valued.size(); ++i) {
        // Joins the forms as a sentence would. For verify the result is "--plugin=PATH, --key=KEY,
        // --policy=NAME and --jobs=N", followed by "work too"; inspect has one form and gets
        // "works".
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
        return "Exit status 2: a usage error, a key file that cannot serve (missing, unreadable, not a\n"
               "public key, no key that the policy can use; then no package is checked), or the plug-in\n"
               "cannot be run; the reason goes to standard error (with --json: {\"error\": ...} on\n"
               "standard output).\n";
    }
    // Serves check and also an empty topic, the help of all commands.
    return "Exit status 2: a usage error, an unreadable or malformed session file, or the plug-in\n"
           "cannot be run; the reason goes to standard error (with --json: {\"error\": ...} on\n"
           "standard output).\n";
}

// The value of option, whose name was spelled at arguments[i] with attached ("" when none); takes
// the next argument when the option needs a value and none is attached.
std::string OptionValue(const Option& option, const std::string& spelled, const std::string* attached,
                        const std::vector<std::string>& arguments, std::size_t& i) {
    if (!TakesValue(option)) {
        // A null attached means that no value was joined to the name, while a pointer to an empty
        // string means that "=" was there with nothing after it. So "--json=" is refused although
        // its value is empty.
        if (attached != nullptr) throw UsageError(spelled + " takes no value");
        return {};
    }
    std::string value;
    if (attached != nullptr) {
        value = *attached;
    } else {
        if (i + 1 >= arguments.size()) throw UsageError(spelled + " needs a value");
        // Moves the caller's index onto the value, so that the loop in ParseCommandLine doesn't
        // read it again as an operand or option. The next argument is taken whatever it looks
        // like, even when it starts with "-".
        value = arguments[++i];
    }
    // Covers both "--key=" and an empty next argument, so an apply function of an option with a
    // value never sees an empty one.
    if (value.empty()) throw UsageError(spelled + " needs a value");
    return value;
}

// An option that doesn't exist and one that belongs to another command get the same answer:
// "--strict" with verify is an unknown option for verify. FindLong and FindShort may therefore
// pass their null straight in.
const Option& Accepted(const Option* option, const std::string& spelled, const std::string& command) {
    if (option == nullptr || !Accepts(*option, command)) {
        throw UsageError("unknown option '" + spelled + "' for " + command);
    }
    return *option;
}

// "--name", "--name=VALUE", or "--name VALUE".
void ReadLongOption(CommandLine& line, const std::vector<std::string>& arguments, std::size_t& i) {
    const std::string& argument = arguments[i];
    const std::size_t equals = argument.find('=');
    // Only the first "=" divides name and value, so "--key=a=b" gives the value "a=b". Without
    // "=", find returns npos and substr takes the whole argument.
    const std::string name = argument.substr(0, equals);
    const Option& option = Accepted(FindLong(name), name, line.command);
    const std::string attached = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
    option.apply(line, OptionValue(option, name, equals == std::string::npos ? nullptr : &attached, arguments, i));
}

// "-q", "-qv", "-k KEY", "-kKEY", "-qk KEY".
void ReadShortOptions(CommandLine& line, const std::vector<std::string>& arguments, std::size_t& i) {
    const std::string argument = arguments[i];
    // Starts after the dash. The test for "help" is needed because -h changes line.command, and a
    // later letter, as in "-hq", would then be looked up for a command that accepts no options.
    for (std::size_t at = 1; at < argument.size() && line.command != "help"; ++at) {
        const std::string spelled = std::string("-") + argument[at];
        const Option& option = Accepted(FindShort(argument[at]), spelled, line.command);
        // The rest of the argument is the value, even if its letters are options too: "-kq" is the
        // key "q". An "=" isn't skipped, so "-k=x" gives "=x".
        if (TakesValue(option) && at + 1 < argument.size()) {
            const std::string attached = argument.substr(at + 1);
            option.apply(line, OptionValue(option, spelled, &attached, arguments, i));
            return;
        }
        // Reached by options without a value and by one with a value that ends the group. In "-qk
        // KEY", q is applied first, then k finds nothing attached and takes the next argument.
        option.apply(line, OptionValue(option, spelled, nullptr, arguments, i));
    }
}

// help, --help, -h and --version, which take no command before them.
bool ReadProgramRequest(const std::vector<std::string>& arguments, CommandLine& line) {
    // Needs at least one argument; ParseCommandLine refuses an empty list before it calls this.
    const std::string& first = arguments.front();
    if (first == "--version") {
        if (arguments.size() > 1) throw UsageError("--version takes nothing else");
        line.command = "version";
        return true;
    }
    if (first != "help" && first != "--help" && first != "-h") return false;
    if (arguments.size() > 2) throw UsageError("help takes at most one command");
    line.command = "help";
    if (arguments.size() == 2) {
        line.helpTopic = arguments[1];
        if (!IsCommand(line.helpTopic)) throw UsageError("no help for unknown command '" + line.helpTopic + "'");
    }
    return true;
}

// Runs after the whole line is read, since options and operands may come in any order and these
// rules concern their combination. When several are broken, the first in this order is reported.
void CheckOperands(const CommandLine& line) {
    if (line.command == "check" && line.operands.size() != 1) throw UsageError("check takes exactly one session file");
    if (line.command == "verify" && !line.keyGiven) throw UsageError("verify needs --key KEY");
    if (line.command == "verify" && line.operands.empty()) throw UsageError("verify needs at least one package");
    if (line.command == "verify" && line.quiet && line.verbose) throw UsageError("--quiet and --verbose exclude each other");
    if (line.command == "inspect" && line.operands.empty()) throw UsageError("inspect needs at least one file");
}

}  // namespace

// Looks at the raw arguments without parsing them, so it gives an answer even for a line on which
// ParseCommandLine throws. Only the exact word "--json" counts.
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
    if (ReadProgramRequest(arguments, line)) return line;
    if (!IsCommand(arguments.front())) throw UsageError("unknown command '" + arguments.front() + "'");
    line.command = arguments.front();

    bool optionsEnded = false;
    // The readers get i by reference and may advance it past a value. Reading ends as soon as help
    // is asked for, so what follows "--help" isn't checked, but an error before it is still
    // raised.
    for (std::size_t i = 1; i < arguments.size() && line.command != "help"; ++i) {
        const std::string& argument = arguments[i];
        // "-" alone is an operand: verify reads package paths from standard input.
        if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
            // Options and operands may be mixed. The length test comes before front(), which an
            // empty argument doesn't allow; such an argument is kept as an operand. After "--",
            // even "--json" lands here.
            line.operands.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument[1] == '-') {
            ReadLongOption(line, arguments, i);
        } else {
            ReadShortOptions(line, arguments, i);
        }
    }
    if (line.command != "help") CheckOperands(line);
    return line;
}

std::string UsageText(const std::string& command) {
    // An unknown name becomes an empty topic, which selects the help of all commands here, in
    // OptionsUsage and in ExitUsage.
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

// An unknown or empty command is left out of the text, so the user is never pointed to a help
// topic that ReadProgramRequest would refuse.
std::string HelpPointer(const std::string& command) {
    return "see 'signing-host help" + (IsCommand(command) ? " " + command : std::string()) + "' for the usage";
}

std::string StatusName(int status) { return AnswerStatusName(status); }

// Each long name is followed at once by its short form, if it has one: for inspect "--json",
// "--key", "-k", "--help", "-h". A name that isn't a command gives an empty list.
std::vector<std::string> OptionNames(const std::string& command) {
    std::vector<std::string> names;
    for (const Option& option : Options()) {
        if (!Accepts(option, command)) continue;
        names.push_back(option.name);
        if (option.shortName != '\0') names.push_back(std::string("-") + option.shortName);
    }
    return names;
}

}  // namespace host
