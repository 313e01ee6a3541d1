#pragma once
// The result builder behind rpm_verify, for the plug-in's own code and tests.

#include <string>

#include "rpmutil.h"

// A malloc'd copy of message with the given status; when no memory is left, status 5 with
// "Internal error." (also malloc'd, from a block kept in reserve).
RPM_RESULT response(RPM_STATUS status, const std::string& message);

// For a thread of the plug-in's own: from now on its verification state (the key store, the
// reserve) registers no destructor at the thread's end, whose registration needs memory that may
// not be there; the thread calls ReleaseThisThreadState when its work is done.
void ReleaseThisThreadItself();
void ReleaseThisThreadState();
