// Processor faults inside foreign code turned into an ordinary failure.
#pragma once

#include "CodeRanges.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Marks a function that lets the forced unwind of an ending thread
// (pthread_exit in foreign code) pass with
//   catch (const abi::__forced_unwind&) { throw; }
// That unwind carries no exception object, which the undefined-behaviour
// sanitizer would take for a reference bound to null.
#define DORVEL_PASSES_FORCED_UNWIND __attribute__((no_sanitize("null")))

namespace dorvel {

// Runs call(argument) on this thread. A SIGSEGV, SIGBUS, SIGFPE or SIGILL
// raised on this thread while it runs ends the call early and is returned
// as the signal number; 0 when the call returned normally. C++ exceptions
// pass through. Outside such calls these signals go where they went before
// the first guarded call: to the handler installed then (called with the
// same arguments), else to the default action.
//
// The fault jumps straight back here: frames of the faulting code are
// abandoned without unwinding, which is the price of surviving foreign code.
// That is safe only where the abandoned frame held nothing of anyone else's:
// so a fault is turned into a result only when the faulting instruction lies
// in ownCode (the foreign code's own object), or in one of the C library's
// lock-free string and memory functions called by code outside the C
// library (not by fwrite or syslog, which hold a lock around it), and the
// loader's lock is not held on this thread (no library loading here, no
// dl_iterate_phdr callback running). A fault anywhere else (in the
// allocator, say, with its lock held) ends the process at once with the
// default action, after one line on stderr (TerminalLine) and the same
// text in the fault note (WriteFaultNote):
//   dorvel-server: Fatal fault in <object file> while running <what>
// what must stay valid during the call.
int RunFaultGuarded(void (*call)(void*), void* argument, std::span<const CodeRange> ownCode, const char* what);

// Installs the fault handlers (and WatchForeignEnds) if not yet done: from
// then on a fault outside a guarded call that foreign code made writes one
// line on stderr before it
// goes on to the earlier handler or the default action:
//   Fatal fault in <object> while running a thread of <library>
//   Fatal fault in <object> while loading <library>
// naming the registered library (ForeignCode.h) whose code faulted or called
// the faulting code. RunFaultGuarded and every library load call it. A stack
// overflow reaches the handlers too: the main thread and every thread started
// through pthread_create (this program's, which extensions call as well) run
// with an alternate signal stack.
void WatchFaults();

// Whether the abort() that raised the SIGABRT interrupting the code at
// stackPointer was called by the C library itself (its allocator finding
// the heap corrupt, say), not by the code that called into it. Safe from a
// signal handler.
bool AbortFromTheCLibrary(uintptr_t stackPointer);

// Whether a fault was turned into a result on this thread. Abandoned frames
// may have left thread-local state half-changed, so such a thread is never
// reused for other work.
bool FaultRecoveredOnThisThread();

// "Access violation", "Bus error", "Arithmetic fault", "Illegal instruction".
const char* FaultName(int signal);

// One function of the C library that counts as the guarded code's own, and
// where its code lies: an empty Code when it could not be found here (a
// fault in it is then fatal).
struct LibraryFunctionCode {
    const char* Name = nullptr;
    CodeRange Code;
    bool Found() const { return Code.Begin < Code.End; }
};

// Every function of that list, as resolved on this machine.
std::span<const LibraryFunctionCode> LockFreeLibraryCode();

// Memory that guarded code hands over is touched only through these two: they
// run the C library's own memcpy and strlen, so a bad pointer faults inside
// a function that counts as the guarded code's own, never in ours.
void CopyForeign(void* to, const void* from, size_t count);
size_t ForeignLength(const char* text);

} // namespace dorvel
