#pragma once
// What keeps a policy from verifying with a key file, each problem with the gpg command that mends
// it: a file that cannot be opened or holds no public key; for the modern reading, a keyring
// without a key that may verify (each key with the keyring's reason); for the legacy reading, more
// than one armored block, keys that are not RSA, and self-signatures and subkey bindings whose
// hash the policy refuses.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class KeyInspection;
class Mend;
struct PgpKeyringEntry;
struct VerifyPolicy;

class KeyFileMends {
public:
    // signer gives the key ID that an export command names (the package's signer, or "SIGNER"),
    // asked only when a fix names it.
    KeyFileMends(const KeyInspection& key, const VerifyPolicy& policy, std::function<std::string()> signer);

    // The key IDs that the policy trusts in the key file: the one that the last signature packet
    // names under the legacy reading, else the keyring's candidates.
    const std::vector<std::array<std::uint8_t, 8>>& Trusted() const { return _Trusted; }
    // Adds the key file's problems and their fixes to mend; nothing when the policy can use it.
    void AddTo(Mend& mend) const;

private:
    bool AddContentProblem(Mend& mend) const;
    void AddKeyringProblem(Mend& mend) const;
    void AddLegacyProblems(Mend& mend) const;
    void AddLegacyEntryProblem(Mend& mend, const PgpKeyringEntry& entry, const PgpKeyringEntry& primary) const;
    void AddAlgorithmProblem(Mend& mend, const PgpKeyringEntry& entry, const std::string& dropSubkey) const;
    void AddSubkeyHashProblem(Mend& mend, const PgpKeyringEntry& entry, const PgpKeyringEntry& primary,
                              std::uint8_t refused, const std::string& dropSubkey) const;
    std::string ExportCommand() const;

    const KeyInspection& _Key;
    const VerifyPolicy& _Policy;
    std::function<std::string()> _Signer;
    std::vector<std::array<std::uint8_t, 8>> _Trusted;
};
