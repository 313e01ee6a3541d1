#pragma once
// Sessions described in a JSON file:
//   {"environment": {KEY: TEXT}, "maps": {NAME: {KEY: TEXT}},
//    "products": [{"environment": {KEY: TEXT},
//                  "components": [{"name": TEXT, "package_dir": TEXT, "package_file": TEXT,
//                                  "environment": {KEY: TEXT}}]}]}
// Every member is optional; any other member is an error. Every relative path is taken from the
// folder of the session file: a package_dir (an empty one too), and the session values that name
// files (signature, SIGNING_LOCAL_PUBLIC_KEY, TEMP_FOLDER) unless empty or an operand's expansion.

#include "Session.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace host {

// Unreadable or malformed session file; the text names the file and what is wrong.
class SessionFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::unique_ptr<Session> LoadSessionFile(const std::string& path);
std::unique_ptr<Session> ParseSession(const std::string& text, const std::string& folder);

}  // namespace host
