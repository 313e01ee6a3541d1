// The plug-in's check of a session file as an installer runs it, and nothing else: no explanation
// of the verdicts, no report, the log kept in memory. make bench measures with it what the check
// itself costs, apart from what signing-host does around it.
// Usage: session_bench PLUGIN SESSION.json; the exit status is the check's result (2: it could not
// be run).

#include "Plugin.h"
#include "SessionFile.h"

#include <cstdio>
#include <exception>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: session_bench PLUGIN SESSION.json\n");
        return 2;
    }
    try {
        const host::Plugin plugin(argv[1]);
        const std::unique_ptr<host::Session> session = host::LoadSessionFile(argv[2]);
        return plugin.ValidatePackageList(session.get());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "session_bench: %s\n", error.what());
        return 2;
    }
}
