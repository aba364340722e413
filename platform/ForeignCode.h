// What the process knows of foreign code at the moment it ends: which
// loaded libraries' code lies where, which foreign calls run right now, and
// which library was being loaded on this thread. Read from signal handlers
// and exit handlers, so every reader is lock-free and allocates nothing.
#pragma once

#include "CodeRanges.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dorvel {

// Records the code of a loaded library under the name the operator knows it
// by (its full path). Kept for as long as the process runs; the first 256
// libraries are kept, later ones are named by their mapped file instead.
void RegisterForeignCode(std::span<const CodeRange> code, std::string_view name);

// The name of the registered library whose code holds address; null when
// none does. Safe from a signal handler.
const char* ForeignCodeName(uintptr_t address);

// The registered library that called into the code running now on this
// thread: the nearest return address into registered code on the stack
// from stackPointer up to the end of its mapping. Null when there is none.
// Safe from a signal handler.
const char* ForeignCallerOnStack(uintptr_t stackPointer);

// The stack pointer of the code a signal interrupted (the handler's context
// argument); 0 when not known here.
uintptr_t InterruptedStackPointer(const void* context);

// Marks one foreign call (what, e.g. "extension cgi\x.dll", valid while the
// mark lives) as running on this thread.
class ForeignCallMark {
public:
    explicit ForeignCallMark(const char* what);
    ~ForeignCallMark();
    ForeignCallMark(const ForeignCallMark&) = delete;
    ForeignCallMark& operator=(const ForeignCallMark&) = delete;

private:
    const char* outer_;
};

// The innermost foreign call running on this thread; null when none.
const char* ForeignCallOnThisThread();

// Marks a library being loaded on this thread (its static initialisers run
// now, with the loader's lock held).
class LibraryLoadMark {
public:
    explicit LibraryLoadMark(const char* path);
    ~LibraryLoadMark();
    LibraryLoadMark(const LibraryLoadMark&) = delete;
    LibraryLoadMark& operator=(const LibraryLoadMark&) = delete;

private:
    const char* outer_;
};

// The library being loaded on this thread; null when none.
const char* LibraryLoadingOnThisThread();

// From now on an end of the process that foreign code chooses (exit,
// quick_exit or abort from an extension's call or from a thread of its own)
// writes one line on stderr first (TerminalLine), naming it:
//   Process ended by exit() while running extension cgi\x.dll
//   Process ended by abort() in /srv/cgi/x.dll on a thread of its own
// An abort() that the C library calls itself (its allocator finding the
// heap corrupt) leaves the line in the fault note too (WriteFaultNote).
// The end itself is unchanged: the exit code the caller chose, the default
// action of SIGABRT (or the handler installed before). Only exit() called off
// the main thread ends right after the line, as the program's own end does
// (output flushed, no destructors of static objects, which threads still
// running could reach). Idempotent.
void WatchForeignEnds();

// The file the fault handler writes its note into (the text of the fatal
// line, for the next start to show): set before any fault can happen, once;
// the note is written to path + ".new" and renamed, so that it is there
// whole or not at all. An empty path writes no note.
void SetFaultNotePath(const std::string& path);

// Writes the note. Safe from a signal handler, and never waits: whatever
// lies at the temporary name is replaced by a new regular file.
void WriteFaultNote(std::string_view text);

// The note a fatal fault of an earlier run left at path, removed once read;
// empty when there is none (or it is not a regular file).
std::string TakeFaultNote(const std::string& path);

} // namespace dorvel
