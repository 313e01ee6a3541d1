#pragma once
// What a public key file holds, read both ways the engine reads key files: as a keyring (every
// key and subkey with its user IDs, self-signatures and flags, which the modern policy uses) and as
// the legacy policy reads it (the last key and the key ID of the last signature packet).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PgpKeyring.h"

class KeyInspection {
public:
    // Reads the file at path. A path that is not a regular file is recorded in _FileProblem without
    // being opened; a file larger than MaximumSize is not read.
    explicit KeyInspection(const std::string& path);
    // Reads key file bytes already in memory.
    explicit KeyInspection(std::span<const std::uint8_t> content);
    KeyInspection(const KeyInspection&) = delete;
    KeyInspection& operator=(const KeyInspection&) = delete;

    static constexpr std::size_t MaximumSize = 16 * 1024 * 1024;

    std::string _FileProblem;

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
};
