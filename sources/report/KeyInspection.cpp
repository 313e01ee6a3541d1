#include "report/KeyInspection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "support/ByteReader.h"
#include "support/Exceptions.h"
#include "support/FileHelper.h"
#include "openpgp/PgpCertificate.h"
#include "openpgp/PgpMessage.h"
#include "openpgp/TrustedKey.h"

namespace {

// The first four octets of an RPM lead (RpmLayout.h, a layer above this one, has the same value):
// a package given as the key file is the likeliest mistake of all.
constexpr std::uint32_t RpmLeadMagicValue = 0xEDABEEDB;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::size_t Occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

}  // namespace

std::string ErrorWords(int error) {
    std::string text = std::error_code(error, std::generic_category()).message();
    if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z') text.front() = static_cast<char>(text.front() - 'A' + 'a');
    return text;
}

std::unique_ptr<FileHelper> OpenInspectedFile(const std::string& path, const std::string& kind, std::string& problem) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        problem = errno == ENOENT ? "missing" : "cannot be read: " + ErrorWords(errno);
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        problem = "a folder, not a " + kind;
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        problem = S_ISFIFO(status.st_mode) ? "a FIFO, not a " + kind : "not a regular file";
        return nullptr;
    }
    // The engine's refusal names the path and the class of error; the reader wants the cause.
    const int probe = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) {
        problem = "cannot be read: " + ErrorWords(errno);
        return nullptr;
    }
    close(probe);
    try {
        // Opened as a regular file only: the path may have become a FIFO since it was looked at.
        return std::make_unique<FileHelper>(path, FileHelper::Accept::RegularFile);
    } catch (const std::exception& e) {
        problem = e.what();
        return nullptr;
    }
}

std::string FileProblemClause(const std::string& subject, const std::string& problem) {
    return subject + (problem.starts_with("cannot ") ? " " : " is ") + problem;
}

KeyInspection::KeyInspection(const std::string& path) {
    std::unique_ptr<FileHelper> file = OpenInspectedFile(path, "key file", _FileProblem);
    if (!file) return;
    std::vector<std::uint8_t> content;
    try {
        if (file->GetSize() > MaximumSize) {
            _FileProblem = "larger than a key file can be (" + std::to_string(MaximumSize) + " bytes)";
            return;
        }
        content = TrustedKey::ReadFile(*file, KeyFileReading::Modern());
    } catch (const std::exception& e) {
        _FileProblem = e.what();
        return;
    }
    Read(content);
}

KeyInspection::KeyInspection(std::span<const std::uint8_t> content) { Read(content); }

void KeyInspection::Read(std::span<const std::uint8_t> content) {
    ClassifyContent(content);
    try {
        _Keyring = std::make_unique<PgpKeyring>(content, PgpKeyring::Repeats::Kept);
    } catch (const EngineException& e) {
        _KeyringProblem = e.what();
    }
    try {
        if (content.size() > UINT32_MAX) throw DataFormatException("the key file is too large");
        PgpCertificate certificate(
            std::make_unique<PgpMessage>(content.data(), static_cast<std::uint32_t>(content.size())));
        std::array<std::uint8_t, 8> id{};
        std::copy(std::begin(certificate._Message->_SignatureData->_IssuerID),
                  std::end(certificate._Message->_SignatureData->_IssuerID), id.begin());
        _LegacyKeyID = id;
    } catch (const EngineException& e) {
        _LegacyProblem = e.what();
    }
}

std::size_t KeyInspection::PrimaryKeyCount() const {
    if (!_Keyring) return 0;
    return static_cast<std::size_t>(std::count_if(_Keyring->Entries().begin(), _Keyring->Entries().end(),
                                                  [](const PgpKeyringEntry& entry) { return !entry._IsSubkey; }));
}

std::vector<std::array<std::uint8_t, 8>> KeyInspection::CandidateKeyIDs() const {
    std::vector<std::array<std::uint8_t, 8>> ids;
    if (!_Keyring) return ids;
    for (const PgpKeyringEntry& entry : _Keyring->Entries()) {
        if (entry._IsCandidate && entry._Key) ids.push_back(entry._Key->_KeyID);
    }
    return ids;
}

std::vector<std::uint8_t> KeyInspection::SelfSignatureHashAlgorithms() const {
    std::vector<std::uint8_t> algorithms;
    if (!_Keyring) return algorithms;
    for (const PgpKeyringEntry& entry : _Keyring->Entries()) {
        for (std::uint8_t algorithm : entry._BindingHashAlgorithms) {
            if (std::find(algorithms.begin(), algorithms.end(), algorithm) == algorithms.end()) {
                algorithms.push_back(algorithm);
            }
        }
    }
    return algorithms;
}

void KeyInspection::ClassifyContent(std::span<const std::uint8_t> content) {
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    _ArmoredKeyBlocks = Occurrences(text, "-----BEGIN PGP PUBLIC KEY BLOCK-----");
    if (content.empty()) {
        _Content = KeyFileContent::Empty;
        return;
    }
    ByteReader reader(content.data(), content.size());
    if (reader.Remaining() >= 4 && reader.U32("file magic") == RpmLeadMagicValue) {
        _Content = KeyFileContent::RpmPackage;
        return;
    }
    if (_ArmoredKeyBlocks > 0) {
        _Content = KeyFileContent::PublicKey;
    } else if (Contains(text, "-----BEGIN PGP PRIVATE KEY BLOCK-----")) {
        _Content = KeyFileContent::SecretKey;
    } else if (Contains(text, "-----BEGIN PGP SIGNATURE-----")) {
        _Content = KeyFileContent::Signature;
    } else {
        // Binary packets: the first one's tag, in either header format.
        const std::uint8_t octet = content.front();
        const unsigned tag = (octet & 0x40) != 0 ? octet & 0x3Fu : (octet >> 2) & 0x0Fu;
        if ((octet & 0x80) == 0) {
            _Content = KeyFileContent::Other;
        } else if (tag == 5 || tag == 7) {
            _Content = KeyFileContent::SecretKey;
        } else if (tag == 2) {
            _Content = KeyFileContent::Signature;
        } else if (tag == 6) {
            _Content = KeyFileContent::PublicKey;
        } else {
            _Content = KeyFileContent::Other;
        }
    }
}

std::string KeyInspection::ContentMistake() const {
    switch (_Content) {
        case KeyFileContent::PublicKey: return {};
        case KeyFileContent::Empty: return "empty";
        case KeyFileContent::RpmPackage: return "an RPM package, not a public key";
        case KeyFileContent::SecretKey: return "a secret key export, not a public key";
        case KeyFileContent::Signature: return "an OpenPGP signature, not a public key";
        case KeyFileContent::Other: break;
    }
    // Some other file that either reading still took as keys is a key file all the same.
    if ((_Keyring && !_Keyring->Entries().empty()) || _LegacyKeyID) return {};
    return "not an OpenPGP public key (neither an armored key block nor key packets)";
}
