#pragma once
// What a verification found, item by item, for a caller that asks for it (an explanation): the
// verify set's items, each with its result (the digest's stored and computed values, why a
// signature failed or was ignored, its issuer and what the keyring answered), and the verdict
// that the set's loop reached. It keeps the package's reading and the digests that the items
// point into, so it outlives the verifier that filled it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rpm/RpmPackage.h"
#include "rpm/VerifySet.h"

class FileHelper;

class VerificationRecord {
public:
    VerificationRecord();
    ~VerificationRecord();
    VerificationRecord(const VerificationRecord&) = delete;
    VerificationRecord& operator=(const VerificationRecord&) = delete;

    // The package as the verification read it; null before it was read whole.
    const RpmPackage* Package() const { return _Set ? _Package.get() : nullptr; }
    // The items in the verify set's order; none when the package could not be read.
    const std::vector<VerifyItem>& Items() const;
    // What the set refuses before reading any digest (see VerifySet); none without items.
    std::optional<Format6Break> FindFormat6Break() const { return _Set ? _Set->FindFormat6Break() : std::nullopt; }
    std::optional<std::uint32_t> MissingHeaderDigest() const {
        return _Set ? _Set->MissingHeaderDigest() : std::nullopt;
    }
    bool LacksFormat6PayloadDigest() const { return _Set && _Set->LacksFormat6PayloadDigest(); }
    // The verdict, when the set reached one (a set that raised keeps what its items came to).
    const std::optional<Verdict>& Outcome() const { return _Verdict; }
    // Why the verification refused to read the package or to make its items; empty otherwise.
    const std::string& ReadingRefusal() const { return _ReadingRefusal; }

private:
    friend class RpmModernVerifier;

    // The keyring that the set asks for, while it runs.
    std::function<const PgpKeyring&()> _Keyring;
    // The file that the package's reading reads from, once handed over (RpmModernVerifier::HandOver);
    // declared first, so that it goes last.
    std::unique_ptr<FileHelper> _File;
    std::unique_ptr<RpmPackage> _Package;
    std::unique_ptr<VerifySet> _Set;
    std::optional<Verdict> _Verdict;
    std::string _ReadingRefusal;
};
