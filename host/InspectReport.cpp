/*
 * Turns an inspected package or key file into one ordered JSON object, and that object into
 * indented text. InspectFile chooses the branch: PackageJson completes a package's reading with
 * digests and key checks before its parts are written out, while KeyJson works from a key reading
 * as it stands. Parts that could not be read show up as "problem" members. The text form and the
 * readability test work from the finished object alone, so member names are a contract between the
 * builders and the printers. ordered_json keeps insertion order, so the order of the assignments
 * is the order of the output.
 */
#include "InspectReport.h"

#include "report/KeyInspection.h"
#include "report/PackageInspection.h"
#include "openpgp/PgpPacket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace host {
namespace {

using json = nlohmann::ordered_json;

// The high four bits come first: 0x3F gives "3F", or "3f" when upper is false. A count of 0 gives
// an empty text without touching bytes.
std::string HexText(const std::uint8_t* bytes, std::size_t count, bool upper = true) {
    static const char* const lower = "0123456789abcdef";
    static const char* const capital = "0123456789ABCDEF";
    const char* digits = upper ? capital : lower;
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// id must point at eight readable octets, since no length comes with it. The result is "0x" and 16
// capital digits.
std::string KeyIDText(const std::uint8_t* id) { return "0x" + HexText(id, 8); }

// gmtime_r ignores the machine's time zone, so the same file gives the same report everywhere. 0
// gives "1970-01-01T00:00:00Z".
std::string UtcTime(std::uint32_t seconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The decimal number stays beside the name, so a value without a name of its own can still be told
// apart: 0x10 as a signature type gives "generic certification (16)".
std::string Named(const std::string& name, unsigned value) { return name + " (" + std::to_string(value) + ")"; }

// The fallback "type" is meant to be completed by Named: a value of 0x02 comes out as "type (2)".
std::string SignatureTypeName(std::uint8_t type) {
    switch (type) {
        case 0x00: return "binary document";
        case 0x01: return "text document";
        case 0x10: return "generic certification";
        case 0x11: return "persona certification";
        case 0x12: return "casual certification";
        case 0x13: return "positive certification";
        case 0x18: return "subkey binding";
        case 0x19: return "primary key binding";
        case 0x1F: return "direct key";
        case 0x20: return "key revocation";
        case 0x28: return "subkey revocation";
        case 0x30: return "certification revocation";
        default: return "type";
    }
}

// The position in names is the bit number, so the order of the array matters. 0x03 gives "0x03
// (certify, sign)", and 0 gives "0x00" with no brackets.
std::string KeyFlagsText(std::uint8_t flags) {
    static const std::array<const char*, 8> names = {"certify", "sign", "encrypt communications", "encrypt storage",
                                                     "split key", "authenticate", "group key", "flag 0x80"};
    std::string text;
    for (std::size_t bit = 0; bit < names.size(); ++bit) {
        if ((flags & (1u << bit)) != 0) text += (text.empty() ? "" : ", ") + std::string(names[bit]);
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", flags);
    return std::string(hex) + (text.empty() ? "" : " (" + text + ")");
}

// Past the early return the packet is known to exist, which the rest relies on. A signature
// without a packet carries its tag, the element if there is one, and the problem. The result of a
// key check is not added here but by AddKeyCheck.
json SignatureJson(const InspectedSignature& signature) {
    json object = {{"tag", signature._Tag}, {"entry", PackageInspection::TagName(signature._Tag)}};
    if (signature._Element) object["element"] = *signature._Element;
    if (!signature._Packet) {
        object["problem"] = signature._Problem;
        return object;
    }
    const PgpSignatureData& packet = *signature._Packet;
    object["version"] = packet._Version;
    object["type"] = Named(SignatureTypeName(packet._SignatureType), packet._SignatureType);
    object["public_key_algorithm"] = Named(PgpPacket::PublicKeyAlgorithmName(packet._PublicKeyAlgorithm), packet._PublicKeyAlgorithm);
    object["hash_algorithm"] = Named(PgpPacket::HashAlgorithmName(packet._HashAlgorithmId), packet._HashAlgorithmId);
    // An issuer ID with nothing but zero octets counts as no ID and is reported as null; one
    // nonzero octet is enough for it to be shown.
    bool namesKeyID = false;
    for (std::uint8_t octet : packet._IssuerID) namesKeyID = namesKeyID || octet != 0;
    object["issuer_key_id"] = namesKeyID ? json(KeyIDText(packet._IssuerID)) : json(nullptr);
    object["issuer_fingerprint"] = packet._IssuerFingerprint.empty()
                                       ? json(nullptr)
                                       : json(HexText(packet._IssuerFingerprint.data(), packet._IssuerFingerprint.size()));
    // Null keeps a signature without a creation time apart from one that says 0, which would print
    // as a date in 1970.
    object["created"] = packet._CreationTime ? json(UtcTime(*packet._CreationTime)) : json(nullptr);
    // Salt and unsupported are left out when empty, unlike the issuer members, which stay as null.
    // The salt is in lower case, the fingerprint in capitals.
    if (!packet._Salt.empty()) object["salt"] = HexText(packet._Salt.data(), packet._Salt.size(), false);
    if (!packet._Unsupported.empty()) object["unsupported"] = packet._Unsupported;
    return object;
}

// The caller passes the name because the tag is looked up in a different table for the signature
// header than for the main header. Without a computed digest there is no "matches" member at all,
// so a digest that was not computed does not look like a mismatch.
json DigestJson(const InspectedDigest& digest, const std::string& name) {
    json item = {{"tag", digest._Tag}, {"name", name}, {"stored", digest._Stored}};
    if (!digest._Computed.empty()) {
        item["computed"] = digest._Computed;
        item["matches"] = digest._Computed == digest._Stored;
    }
    return item;
}

// Unreadable leaves the switch and shares the final return, which also gives the function an
// answer for a value outside the enumerators.
std::string KeyCheckName(const InspectedSignature& signature) {
    if (!signature._KeyStatus) return "not checked";
    switch (*signature._KeyStatus) {
        case PgpSignatureStatus::Verified: return "verified";
        case PgpSignatureStatus::Ignored: return "ignored";
        case PgpSignatureStatus::Bad: return "bad";
        case PgpSignatureStatus::Unreadable: break;
    }
    return "unreadable";
}

// Two cases are kept apart: with _KeyChecked false the signature gets no "key_check" member, while
// a checked one that has no status says "not checked".
void AddKeyCheck(json& object, const InspectedSignature& signature) {
    if (!signature._KeyChecked) return;
    object["key_check"] = KeyCheckName(signature);
    if (!signature._KeyReason.empty()) object["why_not"] = signature._KeyReason;
}

// The type is "binary (0)" for 0; other values keep their number, so 1 gives "source (1)". Eight
// hex digits and the terminator fit in magic with room to spare.
json LeadJson(const PackageInspection& package) {
    char magic[16];
    std::snprintf(magic, sizeof magic, "%08X", package._LeadMagic);
    return {{"magic", magic},
            {"version", std::to_string(package._LeadMajor) + "." + std::to_string(package._LeadMinor)},
            {"type", package._LeadType == 0 ? "binary (0)" : Named("source", package._LeadType)},
            {"architecture", package._LeadArchitecture},
            {"name", package._LeadName},
            {"os", package._LeadOs},
            {"signature_type", package._LeadSignatureType}};
}

// The signature header's entries, signatures and digests, as members of report.
void AddSignatureHeader(json& report, const PackageInspection& package) {
    json entries = json::array();
    for (const InspectedEntry& entry : package._SignatureEntries) {
        json item = {{"tag", entry._Tag},
                     {"name", PackageInspection::TagName(entry._Tag)},
                     {"type", PackageInspection::TypeName(entry._Type)},
                     {"count", entry._Count},
                     {"offset", entry._Offset}};
        // An entry has either a range or a problem: the begin and end offsets are given just for
        // entries without a problem.
        if (entry._Problem.empty()) {
            item["range"] = json::array({entry._Begin, entry._End});
        } else {
            item["problem"] = entry._Problem;
        }
        entries.push_back(item);
    }
    report["signature_header"] = {{"index_count", package._SignatureIndexCount},
                                  {"data_size", package._SignatureDataSize},
                                  {"entries", entries}};
    json signatures = json::array();
    for (const InspectedSignature& signature : package._Signatures) {
        signatures.push_back(SignatureJson(signature));
        // back() refers to the element inside the list, so the key check lands in the stored
        // object. Adding it to a copy would lose it.
        AddKeyCheck(signatures.back(), signature);
    }
    report["signatures"] = signatures;
    json digests = json::array();
    for (const InspectedDigest& digest : package._Digests) digests.push_back(DigestJson(digest, PackageInspection::TagName(digest._Tag)));
    report["digests"] = digests;
}

// Format, digest algorithm, computed digest and the digest list are left out when the package has
// none. The stored payload digest is treated differently: its member stays, as null when empty.
json MainHeaderJson(const PackageInspection& package) {
    json main = {{"offset", package._MainHeaderOffset},
                 {"length", package._MainHeaderLength},
                 {"index_count", package._MainIndexCount},
                 {"data_size", package._MainDataSize},
                 {"name", package._Name},
                 {"version", package._Version},
                 {"release", package._Release}};
    if (package._Format) main["format"] = *package._Format;
    main["payload_offset"] = package._PayloadOffset;
    if (package._PayloadDigestAlgorithm) {
        main["payload_digest_algorithm"] =
            Named(PgpPacket::HashAlgorithmName(static_cast<std::uint8_t>(*package._PayloadDigestAlgorithm)),
                  *package._PayloadDigestAlgorithm);
    }
    main["payload_digest"] = package._PayloadDigest.empty() ? json(nullptr) : json(package._PayloadDigest);
    // "payload_digest_matches" appears together with the computed digest, so its absence means
    // that no comparison was made. A computed digest beside an empty stored one gives false.
    if (!package._PayloadDigestComputed.empty()) {
        main["payload_digest_computed"] = package._PayloadDigestComputed;
        main["payload_digest_matches"] = package._PayloadDigestComputed == package._PayloadDigest;
    }
    if (!package._PayloadDigests.empty()) {
        json digests = json::array();
        for (const InspectedDigest& digest : package._PayloadDigests) {
            digests.push_back(DigestJson(digest, PackageInspection::MainHeaderTagName(digest._Tag)));
        }
        main["payload_digests"] = digests;
    }
    return main;
}

// package is taken by non-const reference because the digests and the key checks are filled into
// it here. Both have to run before the JSON helpers below, which just copy what they find. A file
// problem ends the report early, without a "lead", and InspectionReadable then answers no.
json PackageJson(PackageInspection& package, const InspectionKey* key) {
    json report = {{"file", package._Path}, {"kind", "package"}};
    if (!package._FileProblem.empty()) {
        report["problem"] = package._FileProblem;
        return report;
    }
    // A failure while computing digests is kept as text instead of ending the report, so the
    // headers that were read are still shown.
    std::string computeProblem;
    try {
        package.ComputeDigests();
    } catch (const std::exception& e) {
        computeProblem = e.what();
    }
    if (key != nullptr) package.CheckSignatures(key->_Reading);
    report["size"] = package._FileSize;
    if (key != nullptr) report["key_file"] = key->_Path;
    if (package._HasLead) report["lead"] = LeadJson(package);
    if (package._HasSignatureHeader) AddSignatureHeader(report, package);
    if (package._HasMainHeader) report["main_header"] = MainHeaderJson(package);
    // There is one "problem" member, and the package's own problem takes precedence over a failed
    // digest computation.
    std::string problem = !package._Problem.empty() ? package._Problem : computeProblem;
    if (!problem.empty()) report["problem"] = problem;
    return report;
}

// What a file that is not a package is, as far as the key reading tells.
std::string KeyFileKind(const KeyInspection& key) {
    // Nothing was read: the name is all there is to go by, and it says nothing certain.
    if (!key._FileProblem.empty()) return "file";
    // PublicKey falls to the last return. Other does not settle the kind by itself: it stays "key
    // file" unless ContentMistake has something to say about the content.
    switch (key._Content) {
        case KeyFileContent::Empty: return "empty file";
        case KeyFileContent::RpmPackage: return "package";
        case KeyFileContent::SecretKey: return "secret key export";
        case KeyFileContent::Signature: return "signature";
        case KeyFileContent::PublicKey: break;
        case KeyFileContent::Other: return key.ContentMistake().empty() ? "key file" : "other file";
    }
    return "key file";
}

// Lists the keyring's entries in their order, then the legacy policy's view of the same file. The
// two are independent: "keys" can be empty while the legacy policy still names a key ID.
json KeyJson(const KeyInspection& key, const std::string& path) {
    json report = {{"file", path}, {"kind", KeyFileKind(key)}};
    if (!key._FileProblem.empty()) {
        report["problem"] = key._FileProblem;
        return report;
    }
    json keys = json::array();
    if (key._Keyring) {
        for (const PgpKeyringEntry& entry : key._Keyring->Entries()) {
            // An entry whose key could not be read still takes its place in the list, with its
            // kind and the reason, so the other entries remain visible.
            if (!entry._Key) {
                keys.push_back({{"kind", entry._IsSubkey ? "subkey" : "primary key"}, {"problem", entry._Reason}});
                continue;
            }
            const PgpKey& k = *entry._Key;
            // Of a key of another version than 4 and 6 nothing after the version is read: what it
            // would say is unknown, not zero. So is the size of a key whose curve is not known,
            // and whether a certification verifies when its key cannot verify anything.
            const bool read = k._Version == 4 || k._Version == 6;
            // The argument is built before known decides, so the texts are formatted from the
            // fields of an unread key too and then dropped in favour of null.
            const auto known = [read](json value) { return read ? value : json(nullptr); };
            json item = {{"kind", entry._IsSubkey ? "subkey" : "primary key"},
                         {"version", k._Version},
                         {"algorithm", known(Named(PgpPacket::PublicKeyAlgorithmName(k._Algorithm), k._Algorithm))},
                         {"bits", k._Bits == 0 ? json(nullptr) : json(k._Bits)},
                         {"key_id", known(KeyIDText(k._KeyID.data()))},
                         {"fingerprint", known(HexText(k._Fingerprint.data(), k._Fingerprint.size()))},
                         {"created", known(UtcTime(k._CreationTime))}};
            if (!entry._IsSubkey) {
                json userIDs = json::array();
                for (std::size_t i = 0; i < entry._UserIDs.size(); ++i) {
                    // The list of verified flags may be shorter than the list of user IDs, and an
                    // ID past its end counts as not verified: with three IDs and two flags the
                    // third gives false, not a read out of bounds.
                    const bool verified = i < entry._UserIDVerified.size() && entry._UserIDVerified[i];
                    userIDs.push_back({{"user_id", entry._UserIDs[i]},
                                       {"certification_verifies", k.CanVerify() ? json(verified) : json(nullptr)}});
                }
                item["user_ids"] = userIDs;
            }
            json hashes = json::array();
            for (std::uint8_t hash : entry._BindingHashAlgorithms) hashes.push_back(Named(PgpPacket::HashAlgorithmName(hash), hash));
            // The same list of hashes gets its name from the entry: a subkey is bound by its
            // primary key, a primary key signs itself.
            item[entry._IsSubkey ? "binding_hash_algorithms" : "self_signature_hash_algorithms"] = hashes;
            // Null means that the entry has no key flags, which differs from flags with no bit
            // set, shown as "0x00".
            item["key_flags"] = entry._KeyFlags ? json(KeyFlagsText(*entry._KeyFlags)) : json(nullptr);
            item["revoked"] = entry._Revoked;
            item["may_verify"] = entry._IsCandidate;
            if (!entry._Reason.empty()) item["why_not"] = entry._Reason;
            if (!k._Unsupported.empty()) item["unsupported"] = k._Unsupported;
            keys.push_back(item);
        }
    }
    report["keys"] = keys;
    // This member is an object in both cases, with either "key_id" or "problem".
    // InspectionReadable looks for "key_id" in it.
    report["legacy_policy"] = key._LegacyKeyID ? json({{"key_id", KeyIDText(key._LegacyKeyID->data())}})
                                               : json({{"problem", key._LegacyProblem}});
    // A mistake about the content as a whole outranks the keyring's problem, which would often be
    // a mere consequence of it.
    const std::string mistake = key.ContentMistake();
    if (!mistake.empty()) {
        report["problem"] = mistake;
    } else if (!key._KeyringProblem.empty()) {
        report["problem"] = key._KeyringProblem;
    }
    return report;
}

// Whether the file opens with the RPM lead's magic. A file that is not regular is not opened, and
// for one that cannot be read (missing, not regular, unreadable) its name ending in ".rpm" says it.
bool StartsLikeAPackage(const std::string& path) {
    // A path that is just ".rpm" does not count as named like a package.
    const bool namedLikeAPackage = path.size() > 4 && path.ends_with(".rpm");
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return namedLikeAPackage;
    // The file may be swapped for a FIFO after stat has looked; O_NONBLOCK keeps the open from
    // waiting for a writer then.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return namedLikeAPackage;
    std::uint8_t magic[4] = {};
    // A file shorter than four bytes is no package, whatever its name: once the file is open, its
    // content decides.
    const ssize_t got = read(descriptor, magic, sizeof magic);
    close(descriptor);
    return got == 4 && magic[0] == 0xED && magic[1] == 0xAB && magic[2] == 0xEE && magic[3] == 0xDB;
}

// Declared ahead because AppendMember and AppendText call each other to go down into nested
// values.
void AppendText(std::string& out, const json& value, int indent);

// A null member says "none", but for the members that are null only when their value is unknown
// (a key of an unknown version or curve, a certification whose key cannot verify).
std::string NullText(const std::string& name) {
    static const char* const unknownWhenNull[] = {"algorithm", "bits", "key_id", "fingerprint", "certification_verifies"};
    return std::find(std::begin(unknownWhenNull), std::end(unknownWhenNull), name) != std::end(unknownWhenNull) ? "unknown"
                                                                                                               : "(none)";
}

// Strings come out without quotes, numbers and booleans as JSON writes them. A list is joined with
// commas, so [0, 32] gives "0, 32"; an empty list reads "(none)", as null does.
std::string ScalarText(const json& value) {
    if (value.is_null()) return "(none)";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        std::string items;
        for (const json& item : value) items += (items.empty() ? "" : ", ") + ScalarText(item);
        return items.empty() ? "(none)" : items;
    }
    return value.dump();
}

// An object whose members hold no objects prints on one line.
bool IsFlat(const json& value) {
    if (!value.is_object()) return false;
    for (const auto& [name, member] : value.items()) {
        if (member.is_object()) return false;
        // A list of plain values leaves the object flat, as "range" in a header entry does. A list
        // that holds objects, as "user_ids" can, does not fit on one line.
        if (member.is_array()) {
            for (const json& item : member) {
                if (item.is_object() || item.is_array()) return false;
            }
        }
    }
    return true;
}

// The shape of the value decides the layout, and the order of the tests matters: a list of flat
// objects also meets the second condition and has to be caught by the first.
void AppendMember(std::string& out, const std::string& name, const json& value, int indent) {
    const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
    // all_of holds for an empty list, hence the test for empty; such a list goes on to print
    // "(none)". "keys" is exempt by name, so keys get the same indented layout even when their
    // objects happen to be flat.
    if (value.is_array() && !value.empty() && std::all_of(value.begin(), value.end(), IsFlat) && name != "keys") {
        out += pad + name + ":\n";
        for (const json& item : value) {
            std::string line;
            for (const auto& [member, memberValue] : item.items()) {
                // Null goes to NullText because the member's name decides between "unknown" and
                // "(none)"; ScalarText does not know the name. An item {"tag": 5, "problem": "x"}
                // gives "- tag 5; problem x".
                line += (line.empty() ? "" : "; ") + member + " " +
                        (memberValue.is_null() ? NullText(member) : ScalarText(memberValue));
            }
            out += pad + "  - " + line + "\n";
        }
    } else if (value.is_object() || (value.is_array() && !value.empty() && value.front().is_object())) {
        // The items of a list that gets here have no names of their own; AppendText calls them
        // "[0]", "[1]" and so on, one level deeper.
        out += pad + name + ":\n";
        AppendText(out, value, indent + 1);
    } else if (value.is_array()) {
        std::string items;
        for (const json& item : value) items += (items.empty() ? "" : ", ") + (item.is_string() ? item.get<std::string>() : item.dump());
        out += pad + name + ": " + (items.empty() ? "(none)" : items) + "\n";
    } else if (value.is_null()) {
        out += pad + name + ": " + NullText(name) + "\n";
    } else {
        out += pad + name + ": " + (value.is_string() ? value.get<std::string>() : value.dump()) + "\n";
    }
}

// Writes something for objects and lists alone; plain values are printed by AppendMember, where
// the recursion ends.
void AppendText(std::string& out, const json& value, int indent) {
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) AppendMember(out, name, member, indent);
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) AppendMember(out, "[" + std::to_string(i) + "]", value[i], indent);
    }
}

}  // namespace

// Reading happens in the constructors, and the report is built from the result before the reading
// goes out of scope. checkingKey matters for packages only; a key file is reported the same with
// or without it.
json InspectFile(const std::string& path, const InspectionKey* checkingKey) {
    if (StartsLikeAPackage(path)) {
        PackageInspection package(path);
        return PackageJson(package, checkingKey);
    }
    KeyInspection key(path);
    return KeyJson(key, path);
}

// A "problem" does not by itself make a file unreadable: a package with a lead counts as readable
// even when a later part failed. For other files one entry in "keys" is enough, even one that
// holds a problem. The test for "keys" has to come first, since operator[] on a const object needs
// the member to exist; KeyJson sets "legacy_policy" whenever it sets "keys".
bool InspectionReadable(const json& report) {
    if (report.value("kind", "") == "package") return report.contains("lead");
    return report.contains("keys") && (!report["keys"].empty() || report["legacy_policy"].contains("key_id"));
}

std::string InspectionText(const json& report) {
    std::string out = report.value("file", "") + " (" + report.value("kind", "") + ")\n";
    // Works on a copy, so the caller's report keeps the two members that the heading line has
    // already shown. The rest starts at indent 1, two spaces in.
    json rest = report;
    rest.erase("file");
    rest.erase("kind");
    AppendText(out, rest, 1);
    return out;
}

}  // namespace host
