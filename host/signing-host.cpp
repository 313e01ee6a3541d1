// signing-host: loads the plug-in as the installer does and runs it on a session described in a
// file, or verifies single packages with rpm_verify.

#include "Catalogue.h"
#include "Plugin.h"
#include "SessionFile.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr int kUsageError = 2;

const char kUsage[] =
    "usage: signing-host check [--plugin PATH] [--json] SESSION.json\n"
    "       signing-host verify [--plugin PATH] [--json] --key KEY PACKAGE...\n"
    "\n"
    "check   runs signing_validate_package_list on the session; exit status is its result (0 or 1)\n"
    "verify  runs rpm_verify for each package; exit status 0 when every package is signed, else 1\n"
    "--plugin PATH  the plug-in to load (default: trov_stuff/signing.so beside this program)\n"
    "--json         write one JSON object to standard output instead of text\n"
    "Exit status 2: usage error, unreadable or malformed session file, or the plug-in cannot be run.\n";

struct Options {
    std::string command;
    std::string plugin;
    std::string key;
    bool keyGiven = false;
    bool json = false;
    std::vector<std::string> operands;
};

[[noreturn]] void Fail(const std::string& message, bool showUsage = false) {
    std::fprintf(stderr, "signing-host: %s\n", message.c_str());
    if (showUsage) std::fputs(kUsage, stderr);
    std::exit(kUsageError);
}

Options Parse(int argc, char** argv) {
    Options options;
    if (argc < 2) Fail("no command given", true);
    options.command = argv[1];
    if (options.command == "--help" || options.command == "-h") {
        std::fputs(kUsage, stdout);
        std::exit(0);
    }
    if (options.command != "check" && options.command != "verify") Fail("unknown command '" + options.command + "'", true);
    bool pluginGiven = false;
    for (int i = 2; i < argc; ++i) {
        std::string argument = argv[i];
        auto value = [&](const char* option) {
            if (i + 1 >= argc) Fail(std::string(option) + " needs a value", true);
            return std::string(argv[++i]);
        };
        if (argument == "--plugin") {
            options.plugin = value("--plugin");
            pluginGiven = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--key" && options.command == "verify") {
            options.key = value("--key");
            options.keyGiven = true;
        } else if (argument.size() > 1 && argument.front() == '-') {
            Fail("unknown option '" + argument + "' for " + options.command, true);
        } else {
            options.operands.push_back(argument);
        }
    }
    if (options.command == "check" && options.operands.size() != 1) Fail("check takes exactly one session file", true);
    if (options.command == "verify" && !options.keyGiven) Fail("verify needs --key KEY", true);
    if (options.command == "verify" && options.operands.empty()) Fail("verify needs at least one package", true);
    if (!pluginGiven) options.plugin = host::Plugin::DefaultPath();
    return options;
}

host::Plugin Load(const std::string& path) {
    try {
        return host::Plugin(path);
    } catch (const host::PluginError& error) {
        Fail(error.what());
    }
}

// Texts from packages and sessions need not be UTF-8: such bytes are replaced in the JSON output.
void PrintJson(const json& document) {
    std::string text = document.dump(-1, ' ', false, json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

void PrintOutcome(const host::Session& session, int result) {
    std::printf("\nresult: %d\n", result);
    for (const char* key : {"SIGNIFICANCE", "SHORT_DESC", "FULL_DESC"}) {
        auto found = session.Environment().find(key);
        std::string value = found == session.Environment().end() ? std::string() : found->second;
        std::printf("%s = \"%s\"\n", key, value.c_str());
        bool significance = std::string(key) == "SIGNIFICANCE";
        for (const std::string& element : host::OutcomeElements(value)) {
            std::string text = significance ? host::SignificanceText(element) : host::MessageText(element);
            std::printf("    %s: %s\n", element.c_str(), text.empty() ? "(not in the catalogue)" : text.c_str());
        }
    }
}

int Check(const Options& options) {
    std::unique_ptr<host::Session> session;
    try {
        session = host::LoadSessionFile(options.operands.front());
    } catch (const host::SessionFileError& error) {
        Fail(error.what());
    }
    host::Plugin plugin = Load(options.plugin);
    if (!options.json) session->EchoLogTo(stdout);

    int result;
    try {
        result = plugin.ValidatePackageList(session.get());
    } catch (const std::exception& error) {
        Fail(std::string("the check ended with an exception: ") + error.what());
    } catch (...) {
        Fail("the check ended with an exception");
    }

    if (options.json) {
        PrintJson({{"result", result}, {"log", session->Log()}, {"environment", session->Environment()}});
    } else {
        PrintOutcome(*session, result);
    }
    return result == 0 ? 0 : 1;
}

int Verify(const Options& options) {
    host::Plugin plugin = Load(options.plugin);
    bool allSigned = true;
    json results = json::array();
    for (const std::string& package : options.operands) {
        RPM_RESULT outcome = plugin.Verify(package.c_str(), options.key.c_str());
        std::string message = outcome.message != nullptr ? outcome.message : "";
        std::free(outcome.message);
        allSigned = allSigned && outcome.status == RPM_STATUS_SIGNED;
        if (options.json) {
            results.push_back({{"package", package}, {"status", static_cast<int>(outcome.status)}, {"message", message}});
        } else {
            std::printf("%s: status %d [%s]\n", package.c_str(), static_cast<int>(outcome.status), message.c_str());
        }
    }
    if (options.json) PrintJson({{"results", results}});
    return allSigned ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = Parse(argc, argv);
    int status = options.command == "check" ? Check(options) : Verify(options);
    std::fflush(stdout);
    return status;
}
