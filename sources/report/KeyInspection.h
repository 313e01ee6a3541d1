#pragma once
// What a public key file holds, read both ways the engine reads key files: as a keyring (every
// key and subkey with its user IDs, self-signatures and flags, which the modern policy uses) and as
// the legacy policy reads it (the last key and the key ID of the last signature packet).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/FileHelper.h"
#include "openpgp/KeyFileReading.h"
#include "openpgp/PgpKeyring.h"

// The system's text for an error number with a lower-case first letter, to follow "cannot be
// read: ": "permission denied".
std::string ErrorWords(int error);

// Opens path, a file of the kind named (e.g. "package file"), to be read whole for an inspection:
// a regular file only, so that nothing waits for the writer of a FIFO. On failure, null, and
// problem says why in words that follow "the package file" or "problem:": "missing", "a folder,
// not a package file", "cannot be read: permission denied" (the system's error, in lower case).
std::unique_ptr<FileHelper> OpenInspectedFile(const std::string& path, const std::string& kind, std::string& problem);

// "the key file" and a problem of OpenInspectedFile as one clause: "the key file is missing",
// "the key file cannot be read: permission denied".
std::string FileProblemClause(const std::string& subject, const std::string& problem);

// What a file given as a key file holds, from its first bytes and armor lines: a file given by
// mistake is named for what it is.
enum class KeyFileContent { PublicKey, Empty, RpmPackage, SecretKey, Signature, Other };

class KeyInspection {
public:
    // Reads the file at path. A path that is not a regular file is recorded in _FileProblem without
    // being opened (see OpenInspectedFile); a file larger than MaximumSize is not read.
    explicit KeyInspection(const std::string& path);
    // Reads key file bytes already in memory.
    explicit KeyInspection(std::span<const std::uint8_t> content);
    KeyInspection(const KeyInspection&) = delete;
    KeyInspection& operator=(const KeyInspection&) = delete;

    static constexpr std::size_t MaximumSize = KeyFileReading::Modern()._MaximumFileSize;

    std::string _FileProblem;

    // What the file holds; PublicKey also for a damaged key file (an armored public key block, a
    // public key packet first) and for anything either reading takes as keys.
    KeyFileContent _Content = KeyFileContent::PublicKey;
    // The "-----BEGIN PGP PUBLIC KEY BLOCK-----" lines: the legacy reading takes a file of one block.
    std::size_t _ArmoredKeyBlocks = 0;
    // What the file is when it holds no public key ("empty", "an RPM package, not a public key",
    // ...), for "the key file is ..."; empty for a public key file.
    std::string ContentMistake() const;

    // The keyring reading; null when the file could not be read as one (_KeyringProblem says why).
    std::unique_ptr<PgpKeyring> _Keyring;
    std::string _KeyringProblem;
    // Hash algorithms of the self-signatures and bindings that verify, each once, in file order.
    std::vector<std::uint8_t> SelfSignatureHashAlgorithms() const;

    // The legacy reading: the key ID that signatures must name (the issuer of the file's last
    // signature packet), or why the legacy policy refuses the file.
    std::optional<std::array<std::uint8_t, 8>> _LegacyKeyID;
    std::string _LegacyProblem;

    // Primary keys in the file.
    std::size_t PrimaryKeyCount() const;
    // The key IDs of the candidate keys (those the modern policy may verify with), in file order.
    std::vector<std::array<std::uint8_t, 8>> CandidateKeyIDs() const;

private:
    void Read(std::span<const std::uint8_t> content);
    void ClassifyContent(std::span<const std::uint8_t> content);
};
