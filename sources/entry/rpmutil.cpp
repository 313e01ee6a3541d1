#include "entry/rpmutil.h"
#include "entry/rpmutil_internal.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "support/Cancellation.h"
#include "crypto/OpenSslLibrary.h"
#include "entry/CertificateManager.h"
#include "support/FileHelper.h"
#include "support/ThreadEndKey.h"
#include "rpm/RpmModernVerifier.h"
#include "rpm/VerificationRecord.h"
#include "rpm/RpmSigner.h"
#include "rpm/RpmSignerCreator.h"
#include "rpm/Signer.h"
#include "rpm/VerifyPolicy.h"
#include "openpgp/TrustedKey.h"

namespace {

constexpr char InternalErrorText[] = "Internal error.";

// A block that can always be handed out for "Internal error.": the receiver frees every message,
// so even the answer to an allocation failure must come from the heap. Taken when a message
// cannot be allocated, made again on the next call. One per thread, so that calls on several
// threads never take the same block. A plain pointer, so that touching it registers nothing: it
// goes with its thread through a thread key (no thread_local destructor, whose registration would
// end the host when it finds no memory), or, on a thread that releases its state itself, through
// ReleaseThisThreadState.
struct ReserveMessage {
    char* block = nullptr;
};
thread_local ReserveMessage t_Reserve;

void ReleaseReserve(void* block) {
    if (t_Reserve.block == block) {
        t_Reserve.block = nullptr;
    }
    std::free(block);
}

ThreadEndKey& ReserveRelease() {
    static ThreadEndKey key(&ReleaseReserve);
    return key;
}

void ReplenishReserve() {
    if (t_Reserve.block == nullptr) {
        char* block = static_cast<char*>(std::malloc(sizeof InternalErrorText));
        // Without a record of it, a host thread would leave it behind: it goes unmade, and a
        // failure of memory on this thread is answered with no message.
        if (block != nullptr && !t_ThreadReleasesItsInstances && !ReserveRelease().Watch(block)) {
            std::free(block);
            block = nullptr;
        }
        t_Reserve.block = block;
    }
}

// Joins the parts into one malloc'd text without any other allocation, so it also serves
// the handlers of allocation failures.
RPM_RESULT ResponseFromParts(RPM_STATUS status, std::initializer_list<std::string_view> parts) {
    std::size_t length = 0;
    for (std::string_view part : parts) {
        length += part.size();
    }
    auto* block = static_cast<char*>(std::malloc(length + 1));
    if (block == nullptr) {
        char* reserve = std::exchange(t_Reserve.block, nullptr);
        if (reserve != nullptr && !t_ThreadReleasesItsInstances) {
            ReserveRelease().Forget();  // the receiver frees it
        }
        if (reserve != nullptr) {
            std::memcpy(reserve, InternalErrorText, sizeof InternalErrorText);
        }
        return RPM_RESULT{RPM_STATUS_ERROR, reserve};
    }
    char* end = block;
    for (std::string_view part : parts) {
        std::memcpy(end, part.data(), part.size());
        end += part.size();
    }
    *end = '\0';
    return RPM_RESULT{status, block};
}

}  // namespace

RPM_RESULT response(RPM_STATUS status, const std::string& message) { return ResponseFromParts(status, {message}); }

void ReleaseThisThreadItself() { t_ThreadReleasesItsInstances = true; }

void ReleaseThisThreadState() {
    Singleton<CertificateManager>::ReleaseThisThread();
    std::free(std::exchange(t_Reserve.block, nullptr));
}

namespace {

// The answer for a verdict: the same texts under every policy.
RPM_RESULT ResultResponse(ProcessingResult result, const std::string& packagePath) {
    const auto status = static_cast<RPM_STATUS>(AnswerStatus(result));
    switch (result) {
        case NotSigned: return ResponseFromParts(status, {packagePath, " is not signed."});
        case Signed: return ResponseFromParts(status, {packagePath, " is signed."});
        case InvalidSignature: return ResponseFromParts(status, {packagePath, " has invalid signature."});
        case InvalidHash: return ResponseFromParts(status, {packagePath, " has invalid hash."});
        case InvalidStructure: return ResponseFromParts(status, {packagePath, " has invalid structure."});
        case InternalError: return ResponseFromParts(status, {"Internal error occured while verifying ", packagePath});
    }
    return ResponseFromParts(RPM_STATUS_ERROR, {"Unknown error"});
}
static_assert(AnswerStatus(Signed) == RPM_STATUS_SIGNED && AnswerStatus(NotSigned) == RPM_STATUS_NOT_SIGNED &&
              AnswerStatus(InvalidSignature) == RPM_STATUS_INVALID_SIGNATURE &&
              AnswerStatus(InvalidHash) == RPM_STATUS_INVALID_HASH &&
              AnswerStatus(InvalidStructure) == RPM_STATUS_INVALID_STRUCTURE && AnswerStatus(InternalError) == RPM_STATUS_ERROR);

// Opened as the key files are: a FIFO or a device is refused at once rather than waited on or read
// for ever, also when the path was swapped for one after the caller looked at it. A folder still
// opens, and is no package.
std::unique_ptr<FileHelper> OpenPackage(const std::string& packagePath) {
    return std::make_unique<FileHelper>(packagePath, FileHelper::Accept::RegularFile);
}

// key, when set, is the key file read before; keyPath is then its path, for the messages.
// record, when given, gets what the verification found.
RPM_RESULT VerifyPackage(const std::string& packagePath, const std::string& keyPath,
                         const std::shared_ptr<const TrustedKey>& key, ClassicVerificationRecord* record) {
    std::unique_ptr<FileHelper> package;
    try {
        CertificateManager* store = Singleton<CertificateManager>::Instance();
        if (key) {
            store->SetPgpPublicKey(key);
        } else {
            store->SetPgpPublicKeyFilePath(keyPath);
        }
        package = OpenPackage(packagePath);
    } catch (const std::exception& e) {
        return ResponseFromParts(RPM_STATUS_ERROR, {e.what()});
    }

    std::unique_ptr<Signer> signer;
    {
        RpmSignerCreator creator;
        if (!creator.IsMe(package.get())) {
            return ResponseFromParts(RPM_STATUS_ERROR, {packagePath, " is not an RPM file."});
        }
        signer = creator.GetSigner(0);
    }
    signer->AttachInputFile(std::move(package));
    if (record != nullptr) {
        static_cast<RpmSigner&>(*signer).RecordInto(record);  // the creator makes RpmSigners only
    }

    ProcessingResult result;
    try {
        std::string details;
        result = signer->Process(true, false, details);
    } catch (const std::exception& e) {
        signer.reset();
        return ResponseFromParts(RPM_STATUS_ERROR,
                                 {"Could not verify ", packagePath, " with key ", keyPath, " - ", e.what()});
    }
    signer.reset();

    return ResultResponse(result, packagePath);
}

// record, when given, gets what the verification found, and keeps the file and keyring it read.
RPM_RESULT VerifyPackageModern(const std::string& packagePath, const std::string& keyPath,
                               const std::shared_ptr<const TrustedKey>& key, const VerifyPolicy& policy,
                               VerificationRecord* record) {
    std::unique_ptr<FileHelper> package;
    try {
        package = OpenPackage(packagePath);
    } catch (const std::exception& e) {
        return ResponseFromParts(RPM_STATUS_ERROR, {e.what()});
    }
    if (!RpmModernVerifier::IsPackage(*package, policy)) {
        return ResponseFromParts(RPM_STATUS_ERROR, {packagePath, " is not an RPM file."});
    }

    RpmModernVerifier verifier = key ? RpmModernVerifier(*package, key, policy) : RpmModernVerifier(*package, keyPath, policy);
    ProcessingResult result;
    try {
        std::string details;
        result = record != nullptr ? verifier.Verify(details, *record) : verifier.Verify(details);
    } catch (const std::exception& e) {
        if (record != nullptr) verifier.HandOver(*record, std::move(package));
        return ResponseFromParts(RPM_STATUS_ERROR,
                                 {"Could not verify ", packagePath, " with key ", keyPath, " - ", e.what()});
    }
    if (record != nullptr) verifier.HandOver(*record, std::move(package));
    return ResultResponse(result, packagePath);
}

SIGNING_LETS_CANCELLATION_PASS RPM_RESULT Verify(const char* packagePath, const char* keyPath,
                                                 const std::shared_ptr<const TrustedKey>& key, RPM_POLICY policy,
                                                 ClassicVerificationRecord* record = nullptr,
                                                 VerificationRecord* modernRecord = nullptr) {
    ReplenishReserve();
    const std::string_view package = packagePath != nullptr ? packagePath : "";
    // Nothing may leave into the installer: whatever escapes the verification itself ends here.
    try {
        try {
            OpenSslLibrary::Get();
        } catch (const std::bad_alloc&) {
            return ResultResponse(InternalError, std::string(package));
        }
        const std::string keyText = key ? key->Path() : keyPath != nullptr ? keyPath : "";
        const VerifyPolicy* rules = VerifyPolicy::WithCode(policy);
        if (rules == nullptr) {
            return ResponseFromParts(RPM_STATUS_ERROR,
                                     {"Unknown verification policy ", std::to_string(static_cast<std::int32_t>(policy))});
        }
        switch (rules->_Road) {
            case VerifyRoad::ClassicSigner: return VerifyPackage(std::string(package), keyText, key, record);
            case VerifyRoad::VerifySet: return VerifyPackageModern(std::string(package), keyText, key, *rules, modernRecord);
        }
        return ResponseFromParts(RPM_STATUS_ERROR, {"Internal error occured while verifying ", package});
    } catch (const std::exception& e) {
        return ResponseFromParts(RPM_STATUS_ERROR, {e.what()});
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread must unwind as it is; swallowing this aborts the process
    } catch (...) {
        return ResponseFromParts(RPM_STATUS_ERROR, {"Internal error occured while verifying ", package});
    }
}

// OpenSSL and the engine's algorithms are made when the engine is loaded, rather than inside a
// host's first check; one that cannot be made then is made by the first check, which answers
// status 5 when it cannot either.
[[maybe_unused]] const bool openSslPreparedAtLoad = (OpenSslLibrary::Prepare(), true);

}  // namespace

extern "C" RPM_RESULT rpm_verify(const char* packagePath, const char* keyPath) {
    return rpm_verify_policy(packagePath, keyPath, RPM_POLICY_LEGACY);
}

extern "C" RPM_RESULT rpm_verify_policy(const char* packagePath, const char* keyPath, RPM_POLICY policy) {
    return Verify(packagePath, keyPath, nullptr, policy);
}

RPM_RESULT rpm_verify_trusted_key(const char* packagePath, const std::shared_ptr<const TrustedKey>& key,
                                  RPM_POLICY policy) {
    return Verify(packagePath, nullptr, key, policy);
}

RPM_RESULT rpm_verify_policy_recorded(const char* packagePath, const char* keyPath, RPM_POLICY policy,
                                      ClassicVerificationRecord& record) {
    return Verify(packagePath, keyPath, nullptr, policy, &record);
}

RPM_RESULT rpm_verify_policy_recorded(const char* packagePath, const char* keyPath, RPM_POLICY policy,
                                      VerificationRecord& record) {
    return Verify(packagePath, keyPath, nullptr, policy, nullptr, &record);
}
