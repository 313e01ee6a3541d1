#include "report/ExplainedVerification.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "support/Exceptions.h"
#include "support/FileHelper.h"
#include "report/KeyInspection.h"
#include "rpm/RpmModernVerifier.h"
#include "rpm/RpmPackage.h"
#include "rpm/VerifyPolicy.h"
// The classic road verifies through the entry, whose key store it reads the key from.
#include "entry/rpmutil_internal.h"

ExplainedVerification::ExplainedVerification(std::string packagePath, std::string keyPath, const VerifyPolicy& policy,
                                             const KeyInspection& key)
    : _PackagePath(std::move(packagePath)), _KeyPath(std::move(keyPath)), _Policy(policy), _Key(key),
      _Record(std::make_unique<VerificationRecord>()) {}

ExplainedVerification::~ExplainedVerification() = default;

void ExplainedVerification::Adopt(RecordedVerification&& recorded) {
    if (recorded._Classic) _Classic = std::move(recorded._Classic);
    if (recorded._VerifySet &&
        (recorded._VerifySet->Package() != nullptr || !recorded._VerifySet->ReadingRefusal().empty())) {
        _Record = std::move(recorded._VerifySet);
        _Prepared = _Ran = true;
    }
}

const VerificationRecord& ExplainedVerification::Record() {
    if (_Prepared) return *_Record;
    _Prepared = true;
    std::string problem;
    _File = OpenInspectedFile(_PackagePath, "package file", problem);
    if (!_File) return *_Record;
    const KeyInspection& key = _Key;
    _Verifier = std::make_unique<RpmModernVerifier>(*_File, [&key]() -> const PgpKeyring& {
        if (!key._Keyring) throw DataFormatException(key._KeyringProblem);
        return *key._Keyring;
    }, _Policy);
    try {
        _Verifier->Prepare(*_Record, RpmPackage::Reading::Verification);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // Kept in the record (ReadingRefusal).
    }
    return *_Record;
}

const std::string& ExplainedVerification::Refusal() { return Record().ReadingRefusal(); }

const VerificationRecord& ExplainedVerification::Run() {
    if (Record().Package() != nullptr && !_Ran) {
        _Ran = true;
        try {
            std::string message;
            _Verifier->Verify(message, *_Record);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    return *_Record;
}

const ClassicVerificationRecord& ExplainedVerification::Classic() {
    if (!_Classic) {
        _Classic.emplace();
        const RPM_RESULT answer = rpm_verify_policy_recorded(_PackagePath.c_str(), _KeyPath.c_str(),
                                                             static_cast<RPM_POLICY>(_Policy._Code), *_Classic);
        std::free(answer.message);
    }
    return *_Classic;
}
