/*
 * Reads public key bytes in two independent ways and records the problems it catches as text. The
 * path constructor filters by file status, loads the content and passes it to Read; the span
 * constructor goes there directly. Each reading has its own catch, so one can fail while the other
 * succeeds. The query methods use the keyring alone and give zero or an empty list without it.
 */
#include "KeyInspection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Exceptions.h"
#include "FileHelper.h"
#include "PgpCertificate.h"
#include "PgpMessage.h"

KeyInspection::KeyInspection(const std::string& path) {
    struct stat status;
    // stat follows symbolic links, so a link to a regular key file is accepted. On each early
    // return below, Read never runs and both readings stay empty, with only _FileProblem set.
    if (stat(path.c_str(), &status) != 0) {
        _FileProblem = errno == ENOENT ? "missing" : std::string("cannot be examined: ") + std::strerror(errno);
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        _FileProblem = "a folder, not a key file";
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        _FileProblem = S_ISFIFO(status.st_mode) ? "a FIFO, not a key file" : "not a regular file";
        return;
    }
    // A file of exactly 16777216 bytes still passes.
    if (static_cast<std::uint64_t>(status.st_size) > MaximumSize) {
        _FileProblem = "larger than a key file can be (" + std::to_string(MaximumSize) + " bytes)";
        return;
    }
    std::vector<std::uint8_t> content;
    try {
        // Opened as a regular file only: the path may have become a FIFO since it was looked at.
        FileHelper file(path, FileHelper::Accept::RegularFile);
        content.resize(file.GetLoadableSize());
        // Cuts the buffer to the bytes really read, so that no zero padding reaches the parsers.
        content.resize(static_cast<std::size_t>(file.Read(content.data(), 0, content.size())));
    } catch (const std::exception& e) {
        _FileProblem = e.what();
        return;
    }
    Read(content);
}

KeyInspection::KeyInspection(std::span<const std::uint8_t> content) { Read(content); }

void KeyInspection::Read(std::span<const std::uint8_t> content) {
    try {
        _Keyring = std::make_unique<PgpKeyring>(content);
    } catch (const EngineException& e) {
        _KeyringProblem = e.what();
    }
    try {
        if (content.size() > UINT32_MAX) throw DataFormatException("the key file is too large");
        PgpCertificate certificate(
            std::make_unique<PgpMessage>(content.data(), static_cast<std::uint32_t>(content.size())));
        std::array<std::uint8_t, 8> id{};
        // The certificate is local to this block, so the ID is copied out before it is destroyed.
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
        // An entry marked as candidate but without a key object has no ID to report and is passed
        // over.
        if (entry._IsCandidate && entry._Key) ids.push_back(entry._Key->_KeyID);
    }
    return ids;
}

std::vector<std::uint8_t> KeyInspection::SelfSignatureHashAlgorithms() const {
    std::vector<std::uint8_t> algorithms;
    if (!_Keyring) return algorithms;
    for (const PgpKeyringEntry& entry : _Keyring->Entries()) {
        for (std::uint8_t algorithm : entry._BindingHashAlgorithms) {
            // The linear search keeps first-seen order: 8, 10, 8 becomes 8, 10.
            if (std::find(algorithms.begin(), algorithms.end(), algorithm) == algorithms.end()) {
                algorithms.push_back(algorithm);
            }
        }
    }
    return algorithms;
}
