#pragma once
// The result builder behind rpm_verify, for the plug-in's own code and tests.

#include <string>

#include "rpmutil.h"

// A malloc'd copy of message with the given status; when no memory is left, status 5 with
// "Internal error." (also malloc'd, from a block kept in reserve).
RPM_RESULT response(RPM_STATUS status, const std::string& message);
