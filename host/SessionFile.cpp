/*
 * Builds a Session from a JSON session file and refuses input of the wrong shape. LoadSessionFile
 * reads the content and works out the file's folder; ParseSession parses the text and fills in the
 * environment, the named maps and then the products with their components, in the order of the
 * file. The helpers check one value at a time and carry its place along, such as
 * session.products[0].components[1].name, so that an error says where it is. Syntax and shape
 * errors leave as SessionFileError, and the partly filled session is released on the way.
 */
#include "SessionFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace host {
namespace {

using nlohmann::json;

// Since this does not return, the callers can use the value right after their check without an
// else branch.
[[noreturn]] void Malformed(const std::string& where, const std::string& what) {
    throw SessionFileError("\"" + where + "\" " + what);
}

// members lists what may be there, not what must be: an absent member passes. An unknown one is
// refused, so that a misspelt name is reported instead of being silently ignored.
void ExpectObject(const json& value, const std::string& where, std::initializer_list<const char*> members) {
    if (!value.is_object()) Malformed(where, "must be an object");
    for (const auto& [name, member] : value.items()) {
        bool known = false;
        for (const char* allowed : members) known = known || name == allowed;
        if (!known) Malformed(where + "." + name, "is not a member of the session file");
    }
}

// Nothing is converted: a number such as 5 is refused where a text is expected, and so is null.
std::string Text(const json& value, const std::string& where) {
    if (!value.is_string()) Malformed(where, "must be a text");
    return value.get<std::string>();
}

// Unlike in ExpectObject the names are free here, as they are the keys of the map; just the values
// are checked.
Values TextMap(const json& value, const std::string& where) {
    if (!value.is_object()) Malformed(where, "must be an object of texts");
    Values values;
    for (const auto& [key, member] : value.items()) values[key] = Text(member, where + "." + key);
    return values;
}

// contains comes first because at() raises the JSON library's own exception for an absent name. An
// absent member and {} both give an empty map, but a member that is present must have the right
// type.
Values OptionalTextMap(const json& owner, const char* name, const std::string& where) {
    return owner.contains(name) ? TextMap(owner.at(name), where + "." + name) : Values{};
}

// An absent member and "" look the same to the caller; ParseSession treats both as no package_dir
// given.
std::string OptionalText(const json& owner, const char* name, const std::string& where) {
    return owner.contains(name) ? Text(owner.at(name), where + "." + name) : std::string();
}

// Checks in place rather than passing the value through: a reference returned from a call that also
// took a temporary (the where text) reads to GCC 14 as if it could point into that temporary.
void ExpectArray(const json& value, const std::string& where) {
    if (!value.is_array()) Malformed(where, "must be a list");
}

// "line L, column C" of the 1-based byte position that the JSON parser stopped at.
std::string TextPosition(const std::string& text, std::size_t byte) {
    const std::size_t end = byte == 0 ? 0 : std::min(byte - 1, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The parser's own account without its prefix and position, e.g. "syntax error while parsing
// value - unexpected end of input; expected '[', '{', or a literal".
// The parser's own words from "syntax error" on. Newer parsers (nlohmann-json 3.11.3) say of an
// empty file that the input is empty; it is put as the older ones put it, the same on every release.
std::string SyntaxProblem(const json::parse_error& error) {
    const std::string text = error.what();
    if (text.find("empty input") != std::string::npos) return "syntax error while parsing value - unexpected end of input";
    const std::size_t start = text.find("syntax error");
    // A message without the expected words is passed on whole rather than lost.
    return start == std::string::npos ? text : text.substr(start);
}

}  // namespace

// folder is what a relative package_dir is taken against. It should not end in a slash unless it
// is "/" itself, because a slash is added when joining.
std::unique_ptr<Session> ParseSession(const std::string& text, const std::string& folder) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& error) {
        throw SessionFileError("not valid JSON at " + TextPosition(text, error.byte) + ": " + SyntaxProblem(error));
    }
    const std::string top = "session";
    ExpectObject(document, top, {"environment", "maps", "products"});

    auto session = std::make_unique<Session>();
    session->Environment() = OptionalTextMap(document, "environment", top);
    if (document.contains("maps")) {
        const json& maps = document.at("maps");
        if (!maps.is_object()) Malformed(top + ".maps", "must be an object of maps");
        for (const auto& [name, values] : maps.items()) session->SetMap(name, TextMap(values, top + ".maps." + name));
    }
    if (!document.contains("products")) return session;

    const json& products = document.at("products");
    ExpectArray(products, top + ".products");
    for (std::size_t p = 0; p < products.size(); ++p) {
        const std::string productWhere = top + ".products[" + std::to_string(p) + "]";
        const json& product = products[p];
        ExpectObject(product, productWhere, {"environment", "components"});
        // The product has to be added before its components, as AddComponent takes the position
        // returned here.
        std::size_t position = session->AddProduct(OptionalTextMap(product, "environment", productWhere));
        if (!product.contains("components")) continue;
        const json& components = product.at("components");
        ExpectArray(components, productWhere + ".components");
        for (std::size_t c = 0; c < components.size(); ++c) {
            const std::string where = productWhere + ".components[" + std::to_string(c) + "]";
            const json& component = components[c];
            ExpectObject(component, where, {"name", "package_dir", "package_file", "environment"});
            ComponentRecord record{OptionalText(component, "name", where), OptionalText(component, "package_dir", where),
                OptionalText(component, "package_file", where), OptionalTextMap(component, "environment", where)};
            // The test for empty guards front(). With the folder "/srv/a", "pkgs" becomes
            // "/srv/a/pkgs", an empty value becomes "/srv/a", and "/opt/x" stays as it is. With
            // the folder "/", "pkgs" becomes "/pkgs" and not "//pkgs".
            if (record.package_dir.empty() || record.package_dir.front() != '/') {
                if (!record.package_dir.empty()) {
                    record.package_dir = (folder == "/" ? folder : folder + "/") + record.package_dir;
                } else {
                    record.package_dir = folder;
                }
            }
            session->AddComponent(position, std::move(record));
        }
    }
    return session;
}

std::unique_ptr<Session> LoadSessionFile(const std::string& path) {
    std::string content;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // errno is saved at once, here and after the read, because later calls such as fclose may
    // change it.
    int error = file == nullptr ? errno : 0;
    if (file != nullptr) {
        char block[4096];
        std::size_t count;
        while ((count = std::fread(block, 1, sizeof block, file)) > 0) content.append(block, count);
        // fread returns 0 both at the end of the file and on an error. Without this test a file
        // that was read in part would be parsed as if it were complete; on Linux it also catches a
        // folder, which opens but cannot be read.
        if (std::ferror(file)) error = errno;
        std::fclose(file);
    }
    if (error != 0) throw SessionFileError(path + ": cannot read the session file: " + std::strerror(error));
    std::size_t slash = path.rfind('/');
    // "s.json" gives ".", "a/b/s.json" gives "a/b". "/s.json" needs its own case, since cutting at
    // position 0 would leave an empty folder.
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // ParseSession does not know the path, so it is put in front of the message here.
    try {
        return ParseSession(content, folder);
    } catch (const SessionFileError& error) {
        throw SessionFileError(path + ": malformed session file: " + error.what());
    }
}

}  // namespace host
