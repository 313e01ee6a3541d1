#pragma once
// The result builder behind rpm_verify, for the plug-in's own code and tests.

#include <memory>
#include <string>

#include "TrustedKey.h"
#include "rpmutil.h"

// A malloc'd copy of message with the given status; when no memory is left, status 5 with
// "Internal error." (also malloc'd, from a block kept in reserve).
RPM_RESULT response(RPM_STATUS status, const std::string& message);

// rpm_verify_policy against a key file read before: the packages of a session all meet the same
// bytes, whatever happens to the file meanwhile. The answers are those of rpm_verify_policy with
// key->Path() as the key path. Not exported; the plug-in's session check calls it.
RPM_RESULT rpm_verify_trusted_key(const char* packagePath, const std::shared_ptr<const TrustedKey>& key,
                                  RPM_POLICY policy);
