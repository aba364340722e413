// What tests set at the platform's seams (platform/Seams.h): linked into
// every test program in place of the program's own seams.
#pragma once

#include "Seams.h"

namespace dorvel {

// Makes the next `times` calls of one socket operation fail as the system
// would. Every call site still runs its own failure handling.
void InjectSockFailure(SockCall call, int times = 1);
void ClearSockFailures();
// Makes the next `times` calls of one operation wait, as a resolver that
// never answers does, until ReleaseSockStalls; then they go on as usual.
// Only HostByAddr and Accept (before it waits) stall.
void InjectSockStall(SockCall call, int times = 1);
void ReleaseSockStalls();
// How many times an operation was called since the process started.
int SockCalls(SockCall call);
// The next `times` thread creations fail with errno EAGAIN.
void InjectThreadCreateFailure(int times = 1);

} // namespace dorvel
