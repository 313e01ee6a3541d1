/*
 * Loads key files by two routes. ReadFile goes through FileHelper, applies the reading's size cap
 * and raises faults at once. FromDescriptor reads an open descriptor without a cap and stores
 * either the bytes or the exception in the new object. Bytes() turns that stored result back into
 * data or a throw, and Keyring() passes through it before parsing, so a failed read surfaces on
 * first use.
 */
#include "openpgp/TrustedKey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "support/Exceptions.h"
#include "support/FileHelper.h"

std::vector<std::uint8_t> TrustedKey::ReadFile(const std::string& path, const KeyFileReading& reading) {
    // A key path that names a FIFO or a device must not hold the verification up.
    FileHelper file(path, FileHelper::Accept::RegularFile);
    return ReadFile(file, reading);
}

std::vector<std::uint8_t> TrustedKey::ReadFile(FileHelper& file, const KeyFileReading& reading) {
    // The platform's range first: a 32-bit build names that fault, as it always did.
    const std::size_t size = file.GetLoadableSize();
    RequireReadable(size, reading);
    std::vector<std::uint8_t> content(size);
    if (!content.empty()) {
        // Fewer bytes only when the file shrank meanwhile.
        content.resize(static_cast<std::size_t>(file.Read(content.data(), 0, content.size())));
    }
    return content;
}

void TrustedKey::RequireReadable(std::uint64_t size, const KeyFileReading& reading) {
    // The limit is inclusive: a file of exactly _MaximumFileSize bytes passes.
    if (size > reading._MaximumFileSize) {
        throw DataFormatException("PGP public key file is too large");
    }
}

namespace {

// The bytes of the open file, with the texts that FileHelper raises for the same faults.
std::vector<std::uint8_t> ReadDescriptor(int descriptor, const std::string& path) {
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        throw FileIoException("Error on reading from file: " + path);
    }
    // Must precede the regular-file test, which would otherwise refuse a folder.
    if (S_ISDIR(status.st_mode)) {
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        throw FileIoException("Cannot open file " + path + ": Not a regular file");
    }
    // Without this, a 32-bit size_t would truncate the cast below: 4 GiB + 10 bytes would be read
    // as 10.
    if (static_cast<std::uint64_t>(status.st_size) > std::numeric_limits<std::size_t>::max()) {
        throw FileIoException("Size of file exceeds the range of this platform: " + path);
    }
    std::vector<std::uint8_t> content(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < content.size()) {
        // The explicit offset ignores and preserves the descriptor's own position. Short reads
        // continue where they stopped: after 4096 of 10000 bytes, the next call asks for 5904 at
        // offset 4096.
        const ssize_t got = pread(descriptor, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            throw FileIoException("Error on reading from file: " + path);
        }
        if (got == 0) break;  // the file shrank meanwhile
        done += static_cast<std::size_t>(got);
    }
    // Drops the zero-filled tail left when the loop ended early.
    content.resize(done);
    return content;
}

}  // namespace

std::shared_ptr<const TrustedKey> TrustedKey::FromDescriptor(int descriptor, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::exception_ptr failure;
    try {
        bytes = ReadDescriptor(descriptor, path);
    } catch (const EngineException&) {
        // Other exceptions, such as std::bad_alloc, are not stored and reach the caller.
        failure = std::current_exception();
    }
    return std::shared_ptr<const TrustedKey>(new TrustedKey(path, std::move(bytes), failure));
}

TrustedKey::TrustedKey(std::string path, std::vector<std::uint8_t> bytes, std::exception_ptr readFailure)
    : _Path(std::move(path)), _Bytes(std::move(bytes)), _ReadFailure(std::move(readFailure)) {}

std::span<const std::uint8_t> TrustedKey::Bytes() const {
    if (_ReadFailure) {
        std::rethrow_exception(_ReadFailure);
    }
    // The span borrows _Bytes, so it must not outlive this object.
    return _Bytes;
}

std::shared_ptr<const PgpKeyring> TrustedKey::Keyring() const {
    const std::span<const std::uint8_t> bytes = Bytes();
    // Held while parsing, so concurrent first callers wait instead of parsing twice.
    std::lock_guard<std::mutex> lock(_KeyringMutex);
    if (!_Keyring) {
        _Keyring = std::make_shared<const PgpKeyring>(bytes);
    }
    return _Keyring;
}
