#pragma once
// The trusted key file of a whole session, read once: its bytes, or what reading them raised. The
// session's packages are all checked against these bytes, so that a key file overwritten or
// replaced after it was read (by another user, or by another session sharing the folder) changes
// no verdict, and the file is neither read nor parsed again for every package.
//
// Immutable once made, but for the keyring that Keyring() makes from the bytes on its first call:
// concurrent calls on one TrustedKey are safe.

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "openpgp/KeyFileReading.h"
#include "openpgp/PgpKeyring.h"

class FileHelper;

class TrustedKey {
public:
    // The one loader of key files. The bytes of the key file at path, read as every verification
    // reads a key file: a regular file (a folder reads as empty), refused at once when it is a FIFO
    // or a device. Raises the engine's file exceptions, and RequireReadable's refusal of a file
    // larger than the reading takes (before its bytes are read).
    static std::vector<std::uint8_t> ReadFile(const std::string& path,
                                              const KeyFileReading& reading = KeyFileReading::Legacy());
    // The same from a file opened already (the inspection opens it itself, to word its faults).
    static std::vector<std::uint8_t> ReadFile(FileHelper& file, const KeyFileReading& reading);
    // Refuses a key file of size bytes that the reading does not take: "PGP public key file is too
    // large" (DataFormatException).
    static void RequireReadable(std::uint64_t size, const KeyFileReading& reading);

    // The file open at descriptor (a regular file, or a folder, which reads as empty), read from
    // its start now; path names it in messages. What the read raises is kept for Bytes(). One read
    // serves every reading of the session, so no reading's cap applies here: each applies its own
    // where it reads the bytes (the store's reading also scans every byte for a forbidden text).
    static std::shared_ptr<const TrustedKey> FromDescriptor(int descriptor, const std::string& path);

    TrustedKey(const TrustedKey&) = delete;
    TrustedKey& operator=(const TrustedKey&) = delete;

    const std::string& Path() const { return _Path; }
    // False when the read failed.
    bool IsRead() const { return !_ReadFailure; }
    // The bytes read; raises again what the read raised, where a read by path would have raised it.
    std::span<const std::uint8_t> Bytes() const;
    // The keyring of the bytes, made on the first call and then shared by every caller. A failure
    // (a malformed key file) is raised to each caller and not remembered.
    std::shared_ptr<const PgpKeyring> Keyring() const;

private:
    TrustedKey(std::string path, std::vector<std::uint8_t> bytes, std::exception_ptr readFailure);

    const std::string _Path;
    const std::vector<std::uint8_t> _Bytes;
    const std::exception_ptr _ReadFailure;
    mutable std::mutex _KeyringMutex;
    mutable std::shared_ptr<const PgpKeyring> _Keyring;
};
