/*
 * Offers package verification and key file checks to C callers through two heap-allocated handles.
 * signing_verify and signing_check_key resolve the policy name, fill a handle and pass its
 * ownership to the caller; the accessors read it until the matching free function deletes it. An
 * unknown policy name still yields a handle, with the cause in its text. For a verdict,
 * FillVerdict runs the verification with a record attached and has the explanation built from that
 * record. A failed allocation comes back as a null handle, which the accessors accept.
 */
#include "entry/signing.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "entry/rpmutil.h"
#include "entry/rpmutil_internal.h"
#include "crypto/VerificationLibrary.h"
#include "report/ExplainedVerification.h"
#include "report/KeyInspection.h"
#include "report/VerdictExplanation.h"
#include "crypto/Signature.h"
#include "rpm/VerifyPolicy.h"

#ifndef SIGNING_LIBRARY_VERSION
#error "SIGNING_LIBRARY_VERSION names the library's version"
#endif

// Accessors hand out pointers into these strings, so nothing may change a result once
// signing_verify has returned it, and freeing it ends every pointer taken from it.
struct signing_result {
    // Starts as an error, so a result never reads as signed before a verdict is stored.
    int status = RPM_STATUS_ERROR;
    std::string message;
    std::string reason;
    std::string signerKeyID;
    std::string policy;
    std::vector<std::string> trustedKeyIDs;
};

struct signing_key_check {
    // Empty means the key file is usable, so a path that fails to check the key has to leave text
    // here.
    std::string problem;
    std::string policy;
    std::vector<std::string> trustedKeyIDs;
};

namespace {

// The policy a call names; NULL names the one of rpm_verify.
const VerifyPolicy* PolicyOfName(const char* name) {
    // Null comes back only for a non-null name, which is why the callers can put that name into a
    // message without testing it again.
    return name == nullptr ? &VerifyPolicy::Legacy() : VerifyPolicy::Named(name);
}

std::string PolicyNamesText() {
    std::string names;
    for (std::size_t index = 0; const char* name = signing_policy_name(index); ++index) {
        // The last name is joined with " and ", those between with a comma: of three policies,
        // index 1 gets ", " and index 2, where index + 1 is 3, gets " and ", giving "legacy,
        // modern and strict".
        names += (index == 0 ? "" : index + 1 == std::size(verify_policy_data::Policies) ? " and " : ", ") + std::string(name);
    }
    return names;
}

std::string UnknownPolicyReason(const char* name) {
    return "no policy is named " + std::string(name) + "; the policies are " + PolicyNamesText();
}

const char* Text(const std::string& text) { return text.c_str(); }

// The pointer stays owned by the handle's vector; an index at or past the size gives null, so a
// caller can also walk the IDs until null.
const char* KeyIDAt(const std::vector<std::string>& ids, std::size_t index) {
    return index < ids.size() ? ids[index].c_str() : nullptr;
}

// The verification keeps the record of its road, which the explanation words: the package is
// verified once.
void FillVerdict(signing_result& result, const char* packagePath, const char* keyPath, const VerifyPolicy& policy) {
    // The cast checks nothing: _Code has to hold the value of an RPM_POLICY.
    const auto code = static_cast<RPM_POLICY>(policy._Code);
    RecordedVerification recorded;
    RPM_RESULT verdict;
    // The type of the record picks the overload, and each overload fills its record only for a
    // policy of its own road. A branch that disagreed with _Road would leave the explanation an
    // empty record.
    if (policy._Road == VerifyRoad::ClassicSigner) {
        verdict = rpm_verify_policy_recorded(packagePath, keyPath, code, recorded._Classic.emplace());
    } else {
        recorded._VerifySet = std::make_unique<VerificationRecord>();
        verdict = rpm_verify_policy_recorded(packagePath, keyPath, code, *recorded._VerifySet);
    }
    result.status = static_cast<int>(verdict.status);
    try {
        // The message is a malloc'd block that this function must free, and copying it can throw;
        // hence the free both in the handler and after it.
        result.message = verdict.message != nullptr ? verdict.message : "";
    } catch (...) {
        std::free(verdict.message);
        throw;
    }
    std::free(verdict.message);
    try {
        const std::string package = packagePath != nullptr ? packagePath : "";
        const std::string key = keyPath != nullptr ? keyPath : "";
        const VerdictExplanation explanation(package, key, result.status, policy, VerdictExplanation::Setting::Library,
                                             std::move(recorded));
        result.reason = explanation._Reason;
        result.signerKeyID = explanation._SignerKeyID;
        result.trustedKeyIDs = explanation._TrustedKeyIDs;
    } catch (const std::bad_alloc&) {
        // bad_alloc is also a std::exception, so it needs this earlier handler; otherwise lost
        // memory would be worded as a missing explanation instead of reaching signing_verify,
        // which returns null for it.
        throw;
    } catch (const std::exception& e) {
        // The verdict stands; only its explanation could not be made.
        result.reason = std::string("no explanation: ") + e.what();
    }
}

}  // namespace

extern "C" {

const char* signing_version(void) { return SIGNING_LIBRARY_VERSION; }

// The running OpenSSL decides: from 3.5 on it verifies them.
int signing_verifies_post_quantum(void) { return VerificationLibrary::VerifiesPostQuantum() ? 1 : 0; }

const char* signing_policy_name(size_t index) {
    const auto& policies = verify_policy_data::Policies;
    // C callers read up to a terminating null, so the characters behind _Name must be followed by
    // one.
    return index < std::size(policies) ? policies[index]->_Name.data() : nullptr;
}

const char* signing_status_name(int status) { return AnswerStatusName(status); }

signing_result* signing_verify(const char* package_path, const char* key_path, const char* policy) {
    // The nothrow form turns exhausted memory into a null return; an exception must not cross into
    // a C caller.
    signing_result* result = new (std::nothrow) signing_result;
    if (result == nullptr) return nullptr;
    try {
        const VerifyPolicy* rules = PolicyOfName(policy);
        result->policy = policy != nullptr ? policy : std::string(VerifyPolicy::Legacy()._Name);
        if (rules == nullptr) {
            result->status = RPM_STATUS_ERROR;
            result->message = "Unknown verification policy " + std::string(policy);
            result->reason = UnknownPolicyReason(policy);
            return result;
        }
        FillVerdict(*result, package_path, key_path, *rules);
        return result;
    } catch (abi::__forced_unwind&) {
        // The handle is a raw pointer, so each way out that does not return it has to delete it.
        delete result;
        throw;  // a cancelled thread must unwind as it is; swallowing this aborts the process
    } catch (...) {
        // Only an allocation can fail here: the verification answers every other fault itself.
        delete result;
        return nullptr;
    }
}

void signing_result_free(signing_result* result) { delete result; }

// A null handle gives the error status, and signing_result_status_name, which asks here, then
// names it "error".
int signing_result_status(const signing_result* result) { return result != nullptr ? result->status : RPM_STATUS_ERROR; }

const char* signing_result_status_name(const signing_result* result) {
    return signing_status_name(signing_result_status(result));
}

const char* signing_result_message(const signing_result* result) { return result != nullptr ? Text(result->message) : ""; }

const char* signing_result_reason(const signing_result* result) { return result != nullptr ? Text(result->reason) : ""; }

const char* signing_result_signer_key_id(const signing_result* result) {
    return result != nullptr ? Text(result->signerKeyID) : "";
}

const char* signing_result_policy(const signing_result* result) { return result != nullptr ? Text(result->policy) : ""; }

size_t signing_result_trusted_key_count(const signing_result* result) {
    return result != nullptr ? result->trustedKeyIDs.size() : 0;
}

const char* signing_result_trusted_key_id(const signing_result* result, size_t index) {
    return result != nullptr ? KeyIDAt(result->trustedKeyIDs, index) : nullptr;
}

signing_key_check* signing_check_key(const char* key_path, const char* policy) {
    signing_key_check* check = new (std::nothrow) signing_key_check;
    if (check == nullptr) return nullptr;
    try {
        const VerifyPolicy* rules = PolicyOfName(policy);
        check->policy = policy != nullptr ? policy : std::string(VerifyPolicy::Legacy()._Name);
        if (rules == nullptr) {
            check->problem = UnknownPolicyReason(policy);
            return check;
        }
        const KeyInspection key(key_path != nullptr ? key_path : "");
        // The call returns the problem and fills trustedKeyIDs as well; the test below needs both.
        check->problem =
            VerdictExplanation::KeyFileProblem(key, *rules, check->trustedKeyIDs, VerdictExplanation::Setting::Library);
        // A file the policy reads without a complaint but where it trusts no key serves no better.
        if (check->problem.empty() && check->trustedKeyIDs.empty()) {
            check->problem = "the key file holds no key that the " + std::string(rules->_Name) + " policy trusts";
        }
        return check;
    } catch (abi::__forced_unwind&) {
        delete check;
        throw;
    } catch (const std::bad_alloc&) {
        delete check;
        return nullptr;
    } catch (const std::exception& e) {
        // A fault in the reading is a reason of its own, as the verification's messages carry theirs.
        try {
            // Building this text allocates and may throw in turn; the inner handler then gives up
            // the handle and returns null.
            check->problem = std::string("the key file could not be checked: ") + e.what();
            // The reading may have stored IDs before it failed; a check that did not finish lists
            // none.
            check->trustedKeyIDs.clear();
            return check;
        } catch (...) {
            delete check;
            return nullptr;
        }
    }
}

void signing_key_check_free(signing_key_check* check) { delete check; }

int signing_key_check_usable(const signing_key_check* check) { return check != nullptr && check->problem.empty() ? 1 : 0; }

const char* signing_key_check_problem(const signing_key_check* check) {
    // An empty text would tell the caller that the key is usable, so a null handle gets words of
    // its own.
    return check != nullptr ? Text(check->problem) : "no memory was left to check the key file";
}

const char* signing_key_check_policy(const signing_key_check* check) { return check != nullptr ? Text(check->policy) : ""; }

size_t signing_key_check_key_count(const signing_key_check* check) {
    return check != nullptr ? check->trustedKeyIDs.size() : 0;
}

const char* signing_key_check_key_id(const signing_key_check* check, size_t index) {
    return check != nullptr ? KeyIDAt(check->trustedKeyIDs, index) : nullptr;
}

}  // extern "C"
