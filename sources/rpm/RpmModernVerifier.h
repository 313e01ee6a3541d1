#pragma once
// Verifies an RPM package under the modern policy, as the field's current tools accept packages:
// a lead of major version 3 or 4; the SHA-1 and SHA-256 header digests, the MD5 digest and the
// main header's payload digest, each compared where present; a header signature over the main
// header by a key of the keyring; and a payload covered either by a header+payload signature or
// by the payload digest that the signed main header carries. Every digest is computed in one read
// of the file.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/FileHelper.h"
#include "openpgp/PgpKeyring.h"
#include "crypto/Signature.h"
#include "openpgp/TrustedKey.h"
#include "rpm/RpmPackage.h"
#include "rpm/VerifyPolicy.h"

class VerificationRecord;

class RpmModernVerifier {
public:
    // True when the file starts with a lead that the policy reads: the lead magic and a version
    // that the policy names.
    static bool IsPackage(FileHelper& file, const VerifyPolicy& policy);

    // The package stays the caller's and must outlive the verifier. The key file is read when the
    // first signature is verified, and only once.
    RpmModernVerifier(FileHelper& package, std::string keyPath, const VerifyPolicy& policy);
    // The same with a key file read before, whose keyring all verifiers of the key share.
    RpmModernVerifier(FileHelper& package, std::shared_ptr<const TrustedKey> key, const VerifyPolicy& policy);
    // The same with the keyring that a caller read (an inspection's), asked for when the first
    // signature is verified; it must outlive the verifier.
    RpmModernVerifier(FileHelper& package, std::function<const PgpKeyring&()> keyring, const VerifyPolicy& policy);
    ~RpmModernVerifier();
    RpmModernVerifier(const RpmModernVerifier&) = delete;
    RpmModernVerifier& operator=(const RpmModernVerifier&) = delete;

    // The verdict, with what failed appended to message. A malformed package, or a signature whose
    // algorithm this policy does not support, raises the engine's exception.
    ProcessingResult Verify(std::string& message);
    // The same, keeping in record what each item came to and the verdict, also when the
    // verification raises once the package is read. A record that Prepare filled is run as it is.
    ProcessingResult Verify(std::string& message, VerificationRecord& record);
    // Reads the package into record as reading reads it and makes its items, not yet judged: a
    // caller that needs only which rows the package carries pays no digest. False, with no items,
    // when that reading leaves out a header that the policy's rows need; a package that it
    // refuses raises.
    bool Prepare(VerificationRecord& record, RpmPackage::Reading reading);
    // Lets the record outlive this verifier and its caller: it takes over the file that this
    // verifier reads (the package's reading reads from it) and holds the keyring its items were
    // judged by.
    void HandOver(VerificationRecord& record, std::unique_ptr<FileHelper> file) const;
    // Judges the signatures against the given clock (seconds since the epoch) instead of the
    // system's, so that a test can stand at any moment.
    void SetClock(std::uint64_t now) { _Now = now; }

private:
    const PgpKeyring& Keyring();
    void Read(VerificationRecord& record, RpmPackage::Reading reading);
    void MakeItems(VerificationRecord& record);
    // Runs the reading of the package and the making of its items; what refuses them is kept in
    // the record too, then raised.
    static void KeepRefusal(VerificationRecord& record, const std::function<void()>& readAndMakeItems);

    FileHelper& _Package;
    const VerifyPolicy& _Policy;
    std::string _KeyPath;
    std::shared_ptr<const TrustedKey> _TrustedKey;
    std::shared_ptr<const PgpKeyring> _Keyring;
    std::function<const PgpKeyring&()> _GivenKeyring;
    std::optional<std::uint64_t> _Now;
};
