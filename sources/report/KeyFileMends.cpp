#include "report/KeyFileMends.h"

#include <algorithm>

#include "support/Base.h"
#include "openpgp/PgpPacket.h"
#include "report/KeyInspection.h"
#include "report/Mend.h"
#include "rpm/VerifyPolicy.h"

namespace {

std::string FingerprintText(const PgpKey& key) {
    return Base::DumpBufferToString(key._Fingerprint.data(), key._Fingerprint.size(), true);
}

std::string KeyUsageText(const std::optional<std::uint8_t>& flags) {
    if (!flags) return {};
    std::vector<std::string> uses;
    if ((*flags & 0x02) != 0) uses.push_back("signing");
    if ((*flags & 0x0C) != 0) uses.push_back("encryption");
    if ((*flags & 0x20) != 0) uses.push_back("authentication");
    return uses.empty() ? std::string() : " (" + Join(uses, ", ") + ")";
}

bool NamesKeyByLastSignature(const VerifyPolicy& policy) { return policy._Pgp._KeyFileReading._LastSignatureNamesKey; }

}  // namespace

KeyFileMends::KeyFileMends(const KeyInspection& key, const VerifyPolicy& policy, std::function<std::string()> signer)
    : _Key(key), _Policy(policy), _Signer(std::move(signer)) {
    if (!NamesKeyByLastSignature(policy)) {
        _Trusted = key.CandidateKeyIDs();
    } else if (key._LegacyKeyID) {
        _Trusted.push_back(*key._LegacyKeyID);
    }
}

std::string KeyFileMends::ExportCommand() const { return "gpg --armor --export " + _Signer(); }

void KeyFileMends::AddTo(Mend& mend) const {
    if (AddContentProblem(mend)) return;
    if (!NamesKeyByLastSignature(_Policy)) {
        AddKeyringProblem(mend);
        return;
    }
    if (_Key._LegacyProblem.empty()) return;
    const std::size_t before = mend.ProblemCount();
    if (_Key._ArmoredKeyBlocks > 1) {
        mend.Add("the key file holds " + std::to_string(_Key._ArmoredKeyBlocks) +
                     " armored key blocks one after the other, and " + PolicyText(_Policy) + " reads a file of one block",
                 true);
        mend.KeyFix("keep only the block of the key that signs the packages (" + ExportCommand() + ")");
    }
    AddLegacyProblems(mend);
    if (mend.ProblemCount() == before) mend.Add(PolicyText(_Policy) + " cannot read the key file: " + _Key._LegacyProblem, false);
}

// A file that cannot be opened, or that holds something other than a public key.
bool KeyFileMends::AddContentProblem(Mend& mend) const {
    if (!_Key._FileProblem.empty()) {
        mend.Add(FileProblemClause("the key file", _Key._FileProblem), false);
        return true;
    }
    const std::string mistake = _Key.ContentMistake();
    if (mistake.empty()) return false;
    mend.Add("the key file is " + mistake, false);
    if (_Key._Content == KeyFileContent::Empty) {
        mend.KeyFix("export the signer's public key into it (" + ExportCommand() +
                    "; gpg writes nothing for a key it does not hold)");
    } else if (_Key._Content == KeyFileContent::SecretKey) {
        mend.KeyFix("give the public key instead (" + ExportCommand() + "), and keep the secret key with the signer");
    } else {
        mend.KeyFix("give the signer's public key instead (" + ExportCommand() + ")");
    }
    return true;
}

// A keyring that cannot be read, or holds no key that may verify: each key with the keyring's
// reason for it.
void KeyFileMends::AddKeyringProblem(Mend& mend) const {
    if (!_Key._Keyring) {
        mend.Add("the key file cannot be read: " + _Key._KeyringProblem, false);
        return;
    }
    if (!_Trusted.empty()) return;
    std::string reason = "the key file holds no key that may verify signatures";
    for (const PgpKeyringEntry& entry : _Key._Keyring->Entries()) {
        reason += " (" + (entry._Key ? KeyIDText(entry._Key->_KeyID) : std::string("an unreadable key")) + ": " +
                  entry._Reason + ")";
    }
    mend.Add(reason, false);
}

// Keys that are not RSA, and self-signatures and subkey bindings whose hash the legacy policy
// refuses, each named with the gpg command that mends it.
void KeyFileMends::AddLegacyProblems(Mend& mend) const {
    if (!_Key._Keyring) return;
    const std::vector<PgpKeyringEntry>& entries = _Key._Keyring->Entries();
    for (const PgpKeyringEntry& entry : entries) {
        if (!entry._Key) continue;
        const PgpKeyringEntry& primary =
            entry._IsSubkey && entry._PrimaryIndex < entries.size() ? entries[entry._PrimaryIndex] : entry;
        if (primary._Key) AddLegacyEntryProblem(mend, entry, primary);
    }
}

void KeyFileMends::AddLegacyEntryProblem(Mend& mend, const PgpKeyringEntry& entry, const PgpKeyringEntry& primary) const {
    const std::string primaryFingerprint = FingerprintText(*primary._Key);
    const std::string dropSubkey = "export the key without that subkey (gpg --armor --export-filter "
                                   "drop-subkey='fpr = " + FingerprintText(*entry._Key) + "' --export " +
                                   primaryFingerprint + ")";
    if (!_Policy._Pgp.AcceptsKeyAlgorithm(entry._Key->_Algorithm)) {
        AddAlgorithmProblem(mend, entry, dropSubkey);
        return;
    }
    if (entry._IsSubkey && !_Policy._Pgp.AcceptsKeyAlgorithm(primary._Key->_Algorithm)) return;
    const std::vector<std::uint8_t>& hashes = entry._BindingHashAlgorithms;
    const auto refused = std::find_if_not(hashes.begin(), hashes.end(),
                                          [this](std::uint8_t hash) { return _Policy._Pgp.AcceptsHash(hash); });
    if (refused == hashes.end()) return;
    if (entry._IsSubkey) {
        AddSubkeyHashProblem(mend, entry, primary, *refused, dropSubkey);
        return;
    }
    mend.Add("the key file's self-signature uses " + HashName(*refused) +
                 (_Key.PrimaryKeyCount() > 1 ? " (key " + KeyIDText(entry._Key->_KeyID) + ")" : std::string()) +
                 mend.HashNote(),
             true);
    mend.KeyFix("re-certify the key with SHA-1 (gpg --cert-digest-algo SHA1 --quick-set-expire " + primaryFingerprint +
                " 0) and export it again");
}

// A key or subkey of an algorithm that the policy does not take. Its hashes do not matter: the key
// cannot serve the policy whatever they are.
void KeyFileMends::AddAlgorithmProblem(Mend& mend, const PgpKeyringEntry& entry, const std::string& dropSubkey) const {
    const std::string algorithm = PgpPacket::PublicKeyAlgorithmName(entry._Key->_Algorithm);
    const std::string what = entry._IsSubkey ? " subkey " : " key ";
    mend.Add("the key file holds " + algorithm + what + KeyIDText(entry._Key->_KeyID) + ", and " + PolicyText(_Policy) +
                 " takes RSA keys only",
             true);
    if (entry._IsSubkey) {
        mend.KeyFix(dropSubkey);
        return;
    }
    mend.KeyFix("make an RSA signing key certified with SHA-1 (gpg --cert-digest-algo SHA1 "
                "--quick-generate-key 'NAME <EMAIL>' rsa2048 sign never) and export it");
    mend.Sign(true);
}

void KeyFileMends::AddSubkeyHashProblem(Mend& mend, const PgpKeyringEntry& entry, const PgpKeyringEntry& primary,
                                        std::uint8_t refused, const std::string& dropSubkey) const {
    const std::vector<std::uint8_t>& primaryHashes = primary._BindingHashAlgorithms;
    const bool primaryLegacy =
        !primaryHashes.empty() && std::all_of(primaryHashes.begin(), primaryHashes.end(),
                                              [this](std::uint8_t hash) { return _Policy._Pgp.AcceptsHash(hash); });
    mend.Add("the binding of subkey " + KeyIDText(entry._Key->_KeyID) + KeyUsageText(entry._KeyFlags) + " uses " +
                 HashName(refused) +
                 (primaryLegacy ? ", though the key's self-signature uses " + HashName(primaryHashes.front()) : std::string()) +
                 mend.HashNote(),
             true);
    mend.KeyFix(dropSubkey + " or bind it again with SHA-1 (gpg --cert-digest-algo SHA1 --quick-set-expire " +
                FingerprintText(*primary._Key) + " 0 " + FingerprintText(*entry._Key) + ", then export)");
}
