/*
 * Reads an RPM package into a VerificationRecord, builds a VerifySet over it and turns the set's
 * verdict into a result and a message. Verify does all this in one call, or runs the set that
 * Prepare already left in the record. Keys come from a caller's function, a TrustedKey or a key
 * file, through Keyring. HandOver belongs after these steps, because MakeItems sets the record's
 * keyring source again.
 */
#include "rpm/RpmModernVerifier.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "support/Exceptions.h"
#include "support/FileHelper.h"
#include "rpm/RpmPackage.h"
#include "rpm/VerificationRecord.h"
#include "rpm/VerifySet.h"

namespace {

// The failure that an item recorded, raised with its complete text once the verdict is reached.
class RecordedFailure : public EngineException {
public:
    explicit RecordedFailure(const std::string& text) : EngineException(text) {}
};

}  // namespace

RpmModernVerifier::RpmModernVerifier(FileHelper& package, std::string keyPath, const VerifyPolicy& policy)
    : _Package(package), _Policy(policy), _KeyPath(std::move(keyPath)) {}

// key->Path() must run before key is moved from, so _KeyPath has to stay declared ahead of
// _TrustedKey: members initialize in declaration order.
RpmModernVerifier::RpmModernVerifier(FileHelper& package, std::shared_ptr<const TrustedKey> key,
                                     const VerifyPolicy& policy)
    : _Package(package), _Policy(policy), _KeyPath(key->Path()), _TrustedKey(std::move(key)) {}

RpmModernVerifier::RpmModernVerifier(FileHelper& package, std::function<const PgpKeyring&()> keyring,
                                     const VerifyPolicy& policy)
    : _Package(package), _Policy(policy), _GivenKeyring(std::move(keyring)) {}

RpmModernVerifier::~RpmModernVerifier() = default;

// A given keyring function wins and is asked on each call; otherwise the first call fills _Keyring
// and later ones reuse it. If reading the key file throws, _Keyring stays empty and the next call
// tries again.
const PgpKeyring& RpmModernVerifier::Keyring() {
    if (_GivenKeyring) return _GivenKeyring();
    if (!_Keyring) {
        _Keyring = _TrustedKey ? _TrustedKey->Keyring()
                               : std::make_shared<const PgpKeyring>(TrustedKey::ReadFile(_KeyPath, _Policy._Pgp._KeyFileReading));
    }
    return *_Keyring;
}

bool RpmModernVerifier::IsPackage(FileHelper& file, const VerifyPolicy& policy) {
    return RpmPackage::IsPackageFor(file, policy);
}

ProcessingResult RpmModernVerifier::Verify(std::string& message) {
    VerificationRecord record;
    return Verify(message, record);
}

void RpmModernVerifier::Read(VerificationRecord& record, RpmPackage::Reading reading) {
    // The old set was built over the old package, so it goes before that package is replaced.
    record._Set.reset();
    record._Verdict.reset();
    record._ReadingRefusal.clear();
    record._Package = std::make_unique<RpmPackage>(_Package, reading);
    record._Package->Read();
}

void RpmModernVerifier::KeepRefusal(VerificationRecord& record, const std::function<void()>& readAndMakeItems) {
    try {
        readAndMakeItems();
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the package, so it is not recorded as a
        // refusal.
        throw;
    } catch (const std::exception& e) {
        record._ReadingRefusal = e.what();
        throw;
    }
}

void RpmModernVerifier::MakeItems(VerificationRecord& record) {
    record._Keyring = [this]() -> const PgpKeyring& { return Keyring(); };
    // time() returns -1 on failure; without the clamp to 0 the unsigned cast would make that a
    // time in the far future.
    const std::uint64_t now = _Now ? *_Now : static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
    record._Set = std::make_unique<VerifySet>(*record._Package, _Policy, record._Keyring, now);
}

void RpmModernVerifier::HandOver(VerificationRecord& record, std::unique_ptr<FileHelper> file) const {
    record._File = std::move(file);
    // Captures the shared keyring instead of this, so the record can outlive the verifier.
    record._Keyring = [keyring = _Keyring]() -> const PgpKeyring& {
        if (!keyring) throw DataFormatException("The verification read no PGP public key file");
        return *keyring;
    };
}

bool RpmModernVerifier::Prepare(VerificationRecord& record, RpmPackage::Reading reading) {
    bool prepared = false;
    KeepRefusal(record, [&] {
        Read(record, reading);
        const RpmPackage& package = *record._Package;
        const bool mainHeaderCounts = std::any_of(std::begin(VerifyRows), std::end(VerifyRows), [this](const VerifyRow& row) {
            return row._Header == VerifyHeader::Main && _Policy.Counts(row._Tag);
        });
        // A missing main index matters only when the policy counts some main-header row. Returning
        // here leaves no set and no refusal text, and Prepare answers false.
        if (package.SignatureIndex() == nullptr || (package.MainIndex() == nullptr && mainHeaderCounts)) return;
        MakeItems(record);
        prepared = true;
    });
    return prepared;
}

ProcessingResult RpmModernVerifier::Verify(std::string& message, VerificationRecord& record) {
    if (!record._Set) {
        KeepRefusal(record, [&] {
            Read(record, RpmPackage::Reading::Verification);
            MakeItems(record);
        });
    }
    const Verdict verdict = record._Set->Run();
    // Stored before the throw below, so the record keeps the verdict even when Verify raises.
    record._Verdict = verdict;
    // A signature that could not be read or is refused is the engine's error, as a malformed package is.
    if (verdict._Result == InternalError) throw RecordedFailure(VerifySet::Word(verdict));
    message += VerifySet::Word(verdict);
    return verdict._Result;
}
