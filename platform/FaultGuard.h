// Processor faults inside foreign code turned into an ordinary failure.
#pragma once

namespace dorvel {

// Runs call(argument) on this thread. A SIGSEGV, SIGBUS, SIGFPE or SIGILL
// raised on this thread while it runs ends the call early and is returned
// as the signal number; 0 when the call returned normally. C++ exceptions
// pass through. Outside such calls the default signal handling stands.
//
// The fault jumps straight back here: frames of the faulting code are
// abandoned without unwinding, which is the price of surviving foreign code.
int RunFaultGuarded(void (*call)(void*), void* argument);

// Whether a fault was turned into a result on this thread. Abandoned frames
// may have left thread-local state half-changed, so such a thread is never
// reused for other work.
bool FaultRecoveredOnThisThread();

// "Access violation", "Bus error", "Arithmetic fault", "Illegal instruction".
const char* FaultName(int signal);

} // namespace dorvel
