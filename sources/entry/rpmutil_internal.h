#pragma once
// The result builder behind rpm_verify, for the plug-in's own code and tests.

#include <memory>
#include <string>

#include "openpgp/TrustedKey.h"
#include "rpm/ClassicVerificationRecord.h"
#include "entry/rpmutil.h"

class VerificationRecord;

// A malloc'd copy of message with the given status; when no memory is left, status 5 with
// "Internal error." (also malloc'd, from a block kept in reserve).
RPM_RESULT response(RPM_STATUS status, const std::string& message);

// For a thread of the plug-in's own: from now on its verification state (the key store, the
// reserve) registers no destructor at the thread's end, whose registration needs memory that may
// not be there; the thread calls ReleaseThisThreadState when its work is done.
void ReleaseThisThreadItself();
void ReleaseThisThreadState();

// rpm_verify_policy against a key file read before: the packages of a session all meet the same
// bytes, whatever happens to the file meanwhile. The answers are those of rpm_verify_policy with
// key->Path() as the key path. Not exported; the plug-in's session check calls it.
RPM_RESULT rpm_verify_trusted_key(const char* packagePath, const std::shared_ptr<const TrustedKey>& key,
                                  RPM_POLICY policy);

// rpm_verify_policy that also writes into record what a policy of the classic road found (see
// ClassicVerificationRecord); the answer is rpm_verify_policy's, byte for byte. A policy of the
// verify set's road leaves the record as it was. Not exported; an explanation calls it.
RPM_RESULT rpm_verify_policy_recorded(const char* packagePath, const char* keyPath, RPM_POLICY policy,
                                      ClassicVerificationRecord& record);
// The same for a policy of the verify set's road, whose record (see VerificationRecord) then keeps
// the package's file and reading and the keyring, so that it outlives the call; a policy of the
// classic road leaves it as it was.
RPM_RESULT rpm_verify_policy_recorded(const char* packagePath, const char* keyPath, RPM_POLICY policy,
                                      VerificationRecord& record);
