#pragma once
// The session behind a C handle, for in-process callers that hold one (tests and tools).

#include "kavrel/hardware.h"
#include "session/session.h"

namespace kavrel::hw::session {

HardwareSession& session_of(KavrelHardwareSession* handle);

}  // namespace kavrel::hw::session
