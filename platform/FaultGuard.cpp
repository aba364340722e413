#include "FaultGuard.h"

#include "ForeignCode.h"
#include "FrameRecord.h"
#include "Terminal.h"

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <iterator>
#include <mutex>
#include <string_view>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace dorvel {

namespace {

// The C library's functions that take no lock and keep no state: where a bad
// pointer from foreign code lands most often, and where a fault leaves
// nothing half-done. A fault in one of them counts as the caller's own.
constexpr const char* kLockFreeLibraryFunctions[] = {
    "memcpy", "memmove", "mempcpy", "memset", "memcmp", "bcmp", "memchr", "memrchr", "rawmemchr",
    "strlen", "strnlen", "strcpy", "strncpy", "stpcpy", "stpncpy", "strcat", "strncat",
    "strcmp", "strncmp", "strchr", "strrchr", "strchrnul", "strspn", "strcspn", "strpbrk", "strstr",
    "__memcpy_chk", "__memmove_chk", "__mempcpy_chk", "__memset_chk", "__strcpy_chk", "__stpcpy_chk",
    "__strncpy_chk", "__stpncpy_chk", "__strcat_chk", "__strncat_chk",
};
constexpr size_t kLibraryFunctionCount = std::size(kLockFreeLibraryFunctions);

constexpr int kSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL };

struct GuardFrame {
    sigjmp_buf jump;
    GuardFrame* outer;
    std::span<const CodeRange> ownCode;
    const char* what;
    // The guarded call's stack lies below this address.
    uintptr_t stackTop;
};

thread_local GuardFrame* currentFrame = nullptr;
thread_local bool faultRecovered = false;

// Filled once, before the first guarded call; only read afterwards, also
// from the signal handler.
struct LibraryFunctions {
    LibraryFunctionCode functions[kLibraryFunctionCount];
    void* (*memcpy)(void*, const void*, size_t) = nullptr;
    size_t (*strlen)(const char*) = nullptr;
    // dl_iterate_phdr, which holds the loader's lock while it calls back.
    CodeRange iteratePhdr;
};
LibraryFunctions library;

// What was installed for each of kSignals before OnFault; filled once, before
// OnFault is, and only read afterwards.
struct sigaction earlierActions[std::size(kSignals)];

// The C library's own functions, not what the program or a sanitizer may put
// in their place.
void ResolveLibraryFunctions()
{
    void* libc = dlopen(LIBC_SO, RTLD_NOW | RTLD_NOLOAD);
    void* memcpyAt = libc ? dlsym(libc, "memcpy") : nullptr;
    void* strlenAt = libc ? dlsym(libc, "strlen") : nullptr;
    library.memcpy = memcpyAt ? reinterpret_cast<void* (*)(void*, const void*, size_t)>(memcpyAt) : std::memcpy;
    library.strlen = strlenAt ? reinterpret_cast<size_t (*)(const char*)>(strlenAt) : std::strlen;
    for (size_t i = 0; i < kLibraryFunctionCount; ++i) {
        LibraryFunctionCode& entry = library.functions[i];
        entry.Name = kLockFreeLibraryFunctions[i];
        void* function = libc ? dlsym(libc, entry.Name) : nullptr;
        CodeRange range;
        if (function && FunctionAround(function, range))
            entry.Code = range;
    }
    void* iterate = libc ? dlsym(libc, "dl_iterate_phdr") : nullptr;
    CodeRange range;
    if (iterate && FunctionAround(iterate, range))
        library.iteratePhdr = range;
}

void EnsureLibraryFunctions()
{
    static std::once_flag once;
    std::call_once(once, ResolveLibraryFunctions);
}

uintptr_t FaultingInstruction(const void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0; // unknown: no fault counts as recoverable
#endif
}

// The rest of this file up to OnFault runs inside the signal handler: only
// async-signal-safe calls, no allocation.

bool InLockFreeLibraryFunction(uintptr_t instruction)
{
    for (const LibraryFunctionCode& entry : library.functions)
        if (entry.Code.Begin <= instruction && instruction < entry.Code.End)
            return true;
    return false;
}

void Append(char* buffer, size_t size, size_t& used, std::string_view text)
{
    for (char c : text) {
        if (used >= size)
            return;
        buffer[used++] = c;
    }
}

// The object file at instruction: a registered library by its own name (a
// copy being loaded shows as its memory file: the name it was made from).
void ObjectAt(uintptr_t instruction, char* object, size_t size)
{
    if (const char* name = ForeignCodeName(instruction)) {
        size_t used = 0;
        Append(object, size - 1, used, name);
        object[used] = '\0';
        return;
    }
    MappedFileAt(instruction, object, size);
    constexpr std::string_view memoryFile = "/memfd:";
    constexpr std::string_view deleted = " (deleted)";
    std::string_view shown(object);
    if (!shown.starts_with(memoryFile))
        return;
    shown.remove_prefix(memoryFile.size());
    if (shown.ends_with(deleted))
        shown.remove_suffix(deleted.size());
    std::memmove(object, shown.data(), shown.size());
    object[shown.size()] = '\0';
}

// "Fatal fault in <object> while running <what><more>", on stderr and in the
// note for the next start.
void ReportFatal(uintptr_t instruction, std::string_view what, std::string_view more = {})
{
    char object[256];
    ObjectAt(instruction, object, sizeof object);
    char message[768];
    size_t used = 0;
    Append(message, sizeof message, used, "Fatal fault in ");
    Append(message, sizeof message, used, object);
    Append(message, sizeof message, used, " while ");
    Append(message, sizeof message, used, what);
    Append(message, sizeof message, used, more);
    TerminalLine(std::string_view(message, used));
    WriteFaultNote(std::string_view(message, used));
}

// Whether the guarded call's stack passes through dl_iterate_phdr: the
// faulting code is its callback, and the loader's lock is held above it. A
// word that merely looks like a return address there errs on the side of
// ending the process, never of a wedged loader.
__attribute__((no_sanitize("address", "hwaddress"))) bool InsideIteratePhdr(uintptr_t stackPointer,
                                                                          uintptr_t stackTop)
{
    const CodeRange range = library.iteratePhdr;
    if (range.Begin >= range.End || stackPointer == 0 || stackPointer >= stackTop)
        return false;
    // A stack that overflowed leaves the stack pointer in its guard page:
    // only the readable stack below stackTop is read.
    uintptr_t begin = 0;
    uintptr_t end = 0;
    if (!MappingAt(stackTop - 1, begin, end))
        return false;
    const uintptr_t step = sizeof(uintptr_t);
    for (uintptr_t at = (std::max(stackPointer, begin) + step - 1) & ~(step - 1); at + step <= stackTop; at += step) {
        const uintptr_t word = *reinterpret_cast<const volatile uintptr_t*>(at);
        if (range.Begin < word && word < range.End)
            return true;
    }
    return false;
}

// The default action, as if no handler had been installed: the signal is
// raised again and ends the process as the handler returns.
void EndByDefault(int signal)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

size_t SignalIndex(int signal)
{
    size_t i = 0;
    while (i + 1 < std::size(kSignals) && kSignals[i] != signal)
        ++i;
    return i;
}

void OnFault(int signal, siginfo_t* info, void* context)
{
    if (GuardFrame* frame = currentFrame) {
        const uintptr_t instruction = FaultingInstruction(context);
        // A fault with the loader's lock held on this thread (a static
        // initialiser of a library loading, a dl_iterate_phdr callback)
        // would leave the lock held for ever: every later load would hang.
        const bool loaderLocked = LibraryLoadingOnThisThread() != nullptr
            || InsideIteratePhdr(InterruptedStackPointer(context), frame->stackTop);
        if (instruction != 0 && !loaderLocked
            && (Within(instruction, frame->ownCode) || InLockFreeLibraryFunction(instruction))) {
            currentFrame = frame->outer;
            siglongjmp(frame->jump, signal);
        }
        // Jumping back over this frame would leave whatever it held (the
        // allocator's lock, say) held for ever: a wedged server is worse than
        // a visible end. Not passed on to an earlier handler: the fault
        // happened while we ran foreign code, and the documented end is this
        // line and the default action (the exit status tells the signal),
        // which a handler that returns or exits with a code of its own
        // would change.
        ReportFatal(instruction, "running ", frame->what ? frame->what : "foreign code");
        EndByDefault(signal);
        return;
    }
    // Not a request's guarded call: a thread an extension started or a
    // library being loaded. The line names it before the fault
    // goes on.
    const uintptr_t instruction = FaultingInstruction(context);
    if (const char* loading = LibraryLoadingOnThisThread())
        ReportFatal(instruction, "loading ", loading);
    else if (const char* library = ForeignCodeName(instruction))
        ReportFatal(instruction, "running a thread of ", library);
    else if (const char* caller = ForeignCallerOnStack(InterruptedStackPointer(context)))
        ReportFatal(instruction, "running a thread of ", caller);
    // The server's own faults go on unannounced, as they would without us.
    // Not a fault of a guarded call: it goes where it would have gone without
    // us, to the handler installed before ours (a crash reporter, a
    // sanitizer), else to the default action.
    const struct sigaction& earlier = earlierActions[SignalIndex(signal)];
    const bool handler = (earlier.sa_flags & SA_SIGINFO)
        ? earlier.sa_sigaction != nullptr
        : earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN;
    if (handler && (earlier.sa_flags & SA_RESETHAND)) {
        // As the system would have done before calling it.
        struct sigaction reset {};
        reset.sa_handler = SIG_DFL;
        sigemptyset(&reset.sa_mask);
        sigaction(signal, &reset, nullptr);
    }
    if (handler) {
        if (earlier.sa_flags & SA_SIGINFO)
            earlier.sa_sigaction(signal, info, context);
        else
            earlier.sa_handler(signal);
        return;
    }
    // Ignoring a processor fault would run the faulting instruction again for
    // ever: the default stands, as it would have.
    EndByDefault(signal);
}

} // namespace

void WatchFaults()
{
    static std::once_flag once;
    std::call_once(once, [] {
        EnsureLibraryFunctions();
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction action {};
            action.sa_sigaction = OnFault;
            sigemptyset(&action.sa_mask);
            // SA_ONSTACK: a stack overflow in the extension still reaches us.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigaction(kSignals[i], &action, &earlierActions[i]);
        }
        WatchForeignEnds();
    });
}

namespace {

// An alternate signal stack for this thread, so that a stack overflow in
// foreign code still reaches the handler. A stack someone else installed
// (a sanitizer's, say) is kept; ours is removed again when the thread ends.
class AltStack {
public:
    AltStack()
    {
        stack_t current {};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
            return;
        memory_.resize(64 * 1024);
        stack_t mine {};
        mine.ss_sp = memory_.data();
        mine.ss_size = memory_.size();
        installed_ = sigaltstack(&mine, nullptr) == 0;
    }
    ~AltStack()
    {
        if (!installed_)
            return;
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }

private:
    std::vector<char> memory_;
    bool installed_ = false;
};

void EnsureAltStack()
{
    static thread_local AltStack stack;
}

} // namespace

int RunFaultGuarded(void (*call)(void*), void* argument, std::span<const CodeRange> ownCode, const char* what)
{
    WatchFaults();
    EnsureAltStack();
    GuardFrame frame;
    frame.stackTop = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    frame.outer = currentFrame;
    frame.ownCode = ownCode;
    frame.what = what;
    const int signal = sigsetjmp(frame.jump, 1);
    if (signal != 0) {
        faultRecovered = true;
        return signal;
    }
    currentFrame = &frame;
    try {
        call(argument);
    } catch (...) {
        // Also the forced unwind of a thread that ends: it passes on.
        currentFrame = frame.outer;
        throw;
    }
    currentFrame = frame.outer;
    return 0;
}

bool FaultRecoveredOnThisThread()
{
    return faultRecovered;
}

const char* FaultName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "Access violation";
    case SIGBUS: return "Bus error";
    case SIGFPE: return "Arithmetic fault";
    case SIGILL: return "Illegal instruction";
    default: return "Processor fault";
    }
}

void CopyForeign(void* to, const void* from, size_t count)
{
    EnsureLibraryFunctions();
    if (count != 0)
        library.memcpy(to, from, count);
}

std::span<const LibraryFunctionCode> LockFreeLibraryCode()
{
    EnsureLibraryFunctions();
    return library.functions;
}

size_t ForeignLength(const char* text)
{
    EnsureLibraryFunctions();
    return library.strlen(text);
}

} // namespace dorvel
