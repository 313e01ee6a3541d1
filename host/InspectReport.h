#pragma once
// signing-host inspect: what a package or a key file holds, as one JSON object per file, and the
// same object as indented text.

#include <nlohmann/json.hpp>

#include <string>

#include "report/KeyInspection.h"

namespace host {

// The key file of inspect --key, read once for every package: each signature of a package is
// judged against it.
struct InspectionKey {
    explicit InspectionKey(const std::string& path) : _Path(path), _Reading(path) {}
    std::string _Path;
    KeyInspection _Reading;
};

// A package when the file starts with the RPM lead's magic, else a key file. Never raises for
// what the file holds: a part that cannot be read is reported in the object ("problem"). With a
// key, a package's signatures say what each comes to against it.
nlohmann::ordered_json InspectFile(const std::string& path, const InspectionKey* key = nullptr);

// Whether the object reports the file as readable at all (used for the exit status).
bool InspectionReadable(const nlohmann::ordered_json& report);

// "name: value" lines, nested objects and lists indented below their name.
std::string InspectionText(const nlohmann::ordered_json& report);

}  // namespace host
