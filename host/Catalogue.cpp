/*
 * Turns message keys and significance codes into display text and splits an outcome value into its
 * elements. The functions share no state and do not call each other. Both lookups match whole
 * strings only, so a value has to be split before one of its elements can be looked up. Unknown
 * input gives empty text, not an error.
 */
#include "Catalogue.h"

#include <map>

namespace host {

std::string MessageText(const std::string& messageKey) {
    // Built on the first call and only read afterwards.
    static const std::map<std::string, std::string> texts = {
        {"SIGNING_prereq_war_signing_check_validate_short_desc", "The public key for the package signature check cannot be used."},
        {"SIGNING_prereq_war_signing_check_validate_full_desc",
         "The public key file for the package signature check could not be opened, or it holds an address "
         "instead of a key. The packages were not checked."},
        {"SIGNING_prereq_war_signing_check_download_short_desc", "No public key for the package signature check could be obtained."},
        {"SIGNING_prereq_war_signing_check_download_full_desc",
         "The public key could not be downloaded from the key service, and no local public key file is set. "
         "The packages were not checked."},
        {"SIGNING_prereq_war_signing_check_file_short_desc", "The public key file for the package signature check is missing."},
        {"SIGNING_prereq_war_signing_check_file_full_desc",
         "The public key file for the package signature check does not exist. The packages were not checked."},
        {"SIGNING_prereq_err_signing_check_short_desc", "A package failed the signature check."},
        {"SIGNING_prereq_err_signing_check_full_desc",
         "At least one package is not signed with the trusted key, or its signature or digests do not verify. "
         "The log names each package and its result."},
    };
    auto found = texts.find(messageKey);
    return found == texts.end() ? std::string() : found->second;
}

std::string SignificanceText(const std::string& significance) {
    if (significance == "0") return "warning: an optional prerequisite is not met";
    if (significance == "1") return "error: a prerequisite failed";
    return {};
}

std::vector<std::string> OutcomeElements(const std::string& value) {
    std::vector<std::string> elements;
    if (value.empty()) return elements;
    // A leading separator opens the first element, so "0;1" gives the same two elements as ";0;1".
    std::size_t start = value.front() == ';' ? 1 : 0;
    while (true) {
        std::size_t end = value.find(';', start);
        // Empty elements are kept so that positions do not shift: ";0;;1" gives "0", "" and "1".
        // After a trailing separator start equals the size, which substr accepts.
        elements.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return elements;
}

}  // namespace host
