#include "ForeignCode.h"

#include "FaultGuard.h"
#include "Terminal.h"
#include "WholeFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <ucontext.h>
#include <unistd.h>

namespace dorvel {

namespace {

// One loaded library as the end handlers see it: written whole before it is
// published, never changed afterwards.
struct Registered {
    CodeRange code[4];
    size_t codeCount = 0;
    char name[256] = {};
};

constexpr size_t kRegistryCapacity = 256;
Registered registry[kRegistryCapacity];
// Entries below this count are complete; readers need no lock.
std::atomic<size_t> published { 0 };
// Where any registered code lies at all: most stack words are rejected here.
std::atomic<uintptr_t> lowest { UINTPTR_MAX };
std::atomic<uintptr_t> highest { 0 };
std::mutex registering;

thread_local const char* runningCall = nullptr;
thread_local const char* loadingLibrary = nullptr;

// The stack searched for a caller never reaches beyond this: a thread's
// stack is a few MiB; the main thread's may grow further, but what called
// into foreign code lies near its top of stack use.
constexpr uintptr_t kStackSearchLimit = 16u << 20;
// The guard below a thread's stack: a page unless the thread asked for more.
constexpr uintptr_t kPage = 4096;
constexpr int kGuardPagesPassed = 16;

// The earlier SIGABRT action; filled once before ours is installed.
struct sigaction earlierAbort;

char notePath[4096];
char noteTemporary[4096 + 8];

// Writes the line naming the foreign code that chose to end the process;
// false, writing nothing, when none did. With note, the line is the fault
// note as well: the end was not chosen but a fault's.
bool ReportEnd(const char* how, uintptr_t stackPointer, bool note = false)
{
    char message[768];
    size_t used = 0;
    if (const char* call = runningCall) {
        Append(message, sizeof message, used, "Process ended by ");
        Append(message, sizeof message, used, how);
        Append(message, sizeof message, used, " while running ");
        Append(message, sizeof message, used, call);
    } else if (const char* caller = ForeignCallerOnStack(stackPointer)) {
        Append(message, sizeof message, used, "Process ended by ");
        Append(message, sizeof message, used, how);
        Append(message, sizeof message, used, " in ");
        Append(message, sizeof message, used, caller);
        Append(message, sizeof message, used, " on a thread of its own");
    } else {
        return false; // the server's own end, or one nobody foreign chose
    }
    TerminalLine(std::string_view(message, used));
    if (note)
        WriteFaultNote(std::string_view(message, used));
    return true;
}

// Not inlined: its own frame lies below every frame of exit's caller.
__attribute__((noinline)) uintptr_t HereOnStack()
{
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

void OnExit(int status, void*)
{
    if (!ReportEnd("exit()", HereOnStack()) || gettid() == getpid())
        return;
    // exit() off the main thread would now run the destructors of static
    // objects that the main thread and the workers still use, and the end
    // could come as a fault after our line. The end the extension chose,
    // its exit code, comes as the program's own end does: output flushed,
    // no destructors.
    std::fflush(nullptr);
    std::_Exit(status);
}

void OnQuickExit()
{
    ReportEnd("quick_exit()", HereOnStack());
}

void OnAbort(int signal, siginfo_t* info, void* context)
{
    // Only abort() itself (raised by this process on its own thread), not a
    // SIGABRT sent from outside.
    // The C library's own abort (a corrupt heap found by the allocator, a
    // failed check) ends the process for a fault: it leaves the note too.
    if (info && info->si_code == SI_TKILL && info->si_pid == getpid()) {
        const uintptr_t stackPointer = InterruptedStackPointer(context);
        ReportEnd("abort()", stackPointer, AbortFromTheCLibrary(stackPointer));
    }
    const struct sigaction& earlier = earlierAbort;
    const bool handler = (earlier.sa_flags & SA_SIGINFO)
        ? earlier.sa_sigaction != nullptr
        : earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN;
    if (handler) {
        if (earlier.sa_flags & SA_RESETHAND) {
            struct sigaction reset {};
            reset.sa_handler = SIG_DFL;
            sigemptyset(&reset.sa_mask);
            sigaction(signal, &reset, nullptr);
        }
        if (earlier.sa_flags & SA_SIGINFO)
            earlier.sa_sigaction(signal, info, context);
        else
            earlier.sa_handler(signal);
        return;
    }
    if (earlier.sa_handler == SIG_IGN)
        return; // as before: abort() then ends by the default action itself
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal); // pending until this handler returns, then the default action
}

} // namespace

void RegisterForeignCode(std::span<const CodeRange> code, std::string_view name)
{
    std::lock_guard lock(registering);
    const size_t at = published.load(std::memory_order_relaxed);
    if (at >= kRegistryCapacity)
        return;
    Registered& entry = registry[at];
    for (const CodeRange& range : code) {
        if (entry.codeCount == std::size(entry.code))
            break;
        entry.code[entry.codeCount++] = range;
        if (range.Begin < lowest.load(std::memory_order_relaxed))
            lowest.store(range.Begin, std::memory_order_relaxed);
        if (range.End > highest.load(std::memory_order_relaxed))
            highest.store(range.End, std::memory_order_relaxed);
    }
    const size_t length = std::min(name.size(), sizeof entry.name - 1);
    std::memcpy(entry.name, name.data(), length);
    entry.name[length] = '\0';
    published.store(at + 1, std::memory_order_release);
}

const char* ForeignCodeName(uintptr_t address)
{
    const size_t count = published.load(std::memory_order_acquire);
    if (address < lowest.load(std::memory_order_relaxed) || address >= highest.load(std::memory_order_relaxed))
        return nullptr;
    for (size_t i = 0; i < count; ++i) {
        const Registered& entry = registry[i];
        if (Within(address, std::span<const CodeRange>(entry.code, entry.codeCount)))
            return entry.name;
    }
    return nullptr;
}

// Reads stack words of frames not its own, which the address sanitizer
// would take for overflows.
__attribute__((no_sanitize("address", "hwaddress"))) const char* ForeignCallerOnStack(uintptr_t stackPointer)
{
    if (published.load(std::memory_order_acquire) == 0 || stackPointer == 0)
        return nullptr;
    uintptr_t begin = 0;
    uintptr_t end = 0;
    // A stack that overflowed leaves the stack pointer in its guard page,
    // below the readable stack.
    uintptr_t from = stackPointer;
    for (int page = 0; !MappingAt(from, begin, end); ++page) {
        if (page == kGuardPagesPassed)
            return nullptr;
        from = (from | (kPage - 1)) + 1;
    }
    if (end - from > kStackSearchLimit)
        end = from + kStackSearchLimit;
    uintptr_t at = (from + sizeof(uintptr_t) - 1) & ~(uintptr_t)(sizeof(uintptr_t) - 1);
    for (; at + sizeof(uintptr_t) <= end; at += sizeof(uintptr_t)) {
        const uintptr_t word = *reinterpret_cast<const volatile uintptr_t*>(at);
        if (const char* name = ForeignCodeName(word))
            return name;
    }
    return nullptr;
}

uintptr_t InterruptedStackPointer(const void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (!uc)
        return 0;
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_ESP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
    return 0;
#endif
}

ForeignCallMark::ForeignCallMark(const char* what) : outer_(runningCall)
{
    runningCall = what;
}

ForeignCallMark::~ForeignCallMark()
{
    runningCall = outer_;
}

const char* ForeignCallOnThisThread()
{
    return runningCall;
}

LibraryLoadMark::LibraryLoadMark(const char* path) : outer_(loadingLibrary)
{
    loadingLibrary = path;
}

LibraryLoadMark::~LibraryLoadMark()
{
    loadingLibrary = outer_;
}

const char* LibraryLoadingOnThisThread()
{
    return loadingLibrary;
}

void WatchForeignEnds()
{
    static std::once_flag once;
    std::call_once(once, [] {
        on_exit(OnExit, nullptr);
        std::at_quick_exit(OnQuickExit);
        struct sigaction action {};
        action.sa_sigaction = OnAbort;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(SIGABRT, &action, &earlierAbort);
    });
}

void SetFaultNotePath(const std::string& path)
{
    if (path.size() + 1 > sizeof notePath)
        return;
    std::memcpy(noteTemporary, path.data(), path.size());
    std::memcpy(noteTemporary + path.size(), ".new", 5);
    std::memcpy(notePath, path.data(), path.size());
    notePath[path.size()] = '\0';
}

void WriteFaultNote(std::string_view text)
{
    if (notePath[0] == '\0')
        return;
    const int savedErrno = errno;
    // Created anew, never opened as found: whatever lies at that name (a
    // FIFO, whose open would wait for a reader for ever; a link; a file left
    // by a run that ended while writing) is removed first, and anything put
    // there again in between makes the note fail, never wait.
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(noteTemporary, kCreate, 0600);
    if (fd < 0 && errno == EEXIST && unlink(noteTemporary) == 0)
        fd = open(noteTemporary, kCreate, 0600);
    if (fd >= 0) {
        const bool whole = WriteAllSignalSafe(fd, text.data(), text.size());
        const bool closed = close(fd) == 0;
        if (whole && closed)
            rename(noteTemporary, notePath);
        else
            unlink(noteTemporary);
    }
    errno = savedErrno;
}

std::string TakeFaultNote(const std::string& path)
{
    std::string note;
    if (ReadWholeFile(path, note) != 0)
        return {};
    unlink(path.c_str());
    // One line, as written; a longer file is not a note of ours.
    if (note.size() > 4096)
        return {};
    return note;
}

} // namespace dorvel
