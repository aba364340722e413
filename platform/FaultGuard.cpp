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
#include <pthread.h>
#include <string_view>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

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
    // The C library's code and its loader's: a frame there may hold a lock.
    CodeRange cLibrary[8];
    size_t cLibraryCount = 0;
    uintptr_t abort = 0;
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
    const auto addCode = [](const void* address) {
        for (const CodeRange& code : ObjectCodeAt(address))
            if (library.cLibraryCount < std::size(library.cLibrary))
                library.cLibrary[library.cLibraryCount++] = code;
    };
    if (memcpyAt)
        addCode(memcpyAt);
    if (const unsigned long loader = getauxval(AT_BASE))
        addCode(reinterpret_cast<const void*>(loader));
    if (void* abortAt = libc ? dlsym(libc, "abort") : nullptr)
        library.abort = reinterpret_cast<uintptr_t>(abortAt);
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

std::span<const CodeRange> CLibraryCode()
{
    return { library.cLibrary, library.cLibraryCount };
}

// The executable mappings a stack scan tells callers by: more than a
// process with Qt and a few hundred extensions maps.
constexpr size_t kMaxCodeMappings = 384;

// Whether a frame of the C library lies between the lock-free function that
// faulted and the code that called it: fwrite's, say, with stdout's lock
// held, or syslog's with its own. Jumping back over such a frame would leave
// the lock owned by a call that never ends, and every later user of it
// hangs. The nearest word up the stack that is an address in code decides:
// the faulting function's own frames (it and the other lock-free functions)
// are passed over, C library code elsewhere is such a frame, and any other
// code is the caller. The lock-free functions are leaves or nearly so: their
// frames hold no stale code addresses. When the stack cannot be read the
// process ends rather than risk a wedged server; when the maps cannot be
// read the faulting instruction alone judges, as it did.
__attribute__((no_sanitize("address", "hwaddress"))) bool LibraryFrameAbove(uintptr_t stackPointer,
                                                                         uintptr_t stackTop)
{
    CodeRange code[kMaxCodeMappings];
    const size_t codeCount = ExecutableMappings(code, std::size(code));
    if (codeCount == 0)
        return false;
    if (stackPointer == 0 || stackPointer >= stackTop)
        return true;
    uintptr_t begin = 0;
    uintptr_t end = 0;
    if (!MappingAt(stackTop - 1, begin, end))
        return true;
    const std::span<const CodeRange> anyCode(code, codeCount);
    const uintptr_t step = sizeof(uintptr_t);
    for (uintptr_t at = (std::max(stackPointer, begin) + step - 1) & ~(step - 1); at + step <= stackTop; at += step) {
        const uintptr_t word = *reinterpret_cast<const volatile uintptr_t*>(at);
        if (Within(word, CLibraryCode())) {
            if (!InLockFreeLibraryFunction(word))
                return true;
        } else if (Within(word, anyCode)) {
            return false;
        }
    }
    return false;
}

// Whether word is the return address of a call to target: the call
// instruction just before it jumps there. Not target itself, where a call
// just before it may end (a noreturn call laid out there): that word is
// more likely a pointer to target than a return address.
bool ReturnsFromCallTo(uintptr_t word, uintptr_t target, const CodeRange& code)
{
    if (word == target)
        return false;
#if defined(__x86_64__) || defined(__i386__)
    // call rel32: E8 and the distance from the next instruction.
    if (word < code.Begin + 5 || word > code.End)
        return false;
    const auto* call = reinterpret_cast<const unsigned char*>(word - 5);
    int32_t distance = 0;
    std::memcpy(&distance, call + 1, sizeof distance);
    return call[0] == 0xE8 && word + static_cast<uintptr_t>(static_cast<intptr_t>(distance)) == target;
#elif defined(__aarch64__)
    // bl imm26: the distance in instructions from the call itself.
    if (word < code.Begin + 4 || word > code.End)
        return false;
    uint32_t instruction = 0;
    std::memcpy(&instruction, reinterpret_cast<const void*>(word - 4), sizeof instruction);
    if ((instruction & 0xFC000000u) != 0x94000000u)
        return false;
    const int64_t distance = static_cast<int64_t>(static_cast<int32_t>(instruction << 6) >> 6) * 4;
    return word - 4 + static_cast<uintptr_t>(distance) == target;
#else
    (void)word;
    (void)target;
    (void)code;
    return false;
#endif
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
        // A lock-free function of the C library counts as the caller's own
        // only when the caller is not the C library itself, which may hold a
        // lock around it.
        if (instruction != 0 && !loaderLocked
            && (Within(instruction, frame->ownCode)
                || (InLockFreeLibraryFunction(instruction)
                    && !LibraryFrameAbove(InterruptedStackPointer(context), frame->stackTop)))) {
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

constexpr size_t kAltStackSize = 64 * 1024;

// Whether this thread has an alternate signal stack already (a sanitizer's,
// say, or one installed here before).
bool HasAltStack()
{
    stack_t current {};
    return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

// An alternate signal stack for this thread, so that a stack overflow still
// reaches the handler, which names the code that overflowed. A stack
// someone else installed is kept; ours is removed again when the thread
// ends. Mapped, not allocated: a thread that never overflows never touches
// its pages.
class AltStack {
public:
    AltStack()
    {
        if (HasAltStack())
            return;
        void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                            -1, 0);
        if (memory == MAP_FAILED)
            return;
        stack_t mine {};
        mine.ss_sp = memory;
        mine.ss_size = kAltStackSize;
        if (sigaltstack(&mine, nullptr) == 0)
            memory_ = memory;
        else
            munmap(memory, kAltStackSize);
    }
    ~AltStack()
    {
        if (!memory_)
            return;
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        if (sigaltstack(&off, nullptr) == 0)
            munmap(memory_, kAltStackSize);
    }
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;

private:
    void* memory_ = nullptr;
};

void EnsureAltStack()
{
    static thread_local AltStack stack;
}

// The main thread's, installed before main and kept to the very end: the
// loader runs extensions' destructors there after thread-local objects are
// gone.
alignas(16) char mainAltStack[kAltStackSize];
const bool mainAltStackInstalled = [] {
    if (HasAltStack())
        return false;
    stack_t mine {};
    mine.ss_sp = mainAltStack;
    mine.ss_size = sizeof mainAltStack;
    return sigaltstack(&mine, nullptr) == 0;
}();

// A thread started through pthread_create: its start routine runs with an
// alternate signal stack.
struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

void* StartWithAltStack(void* data)
{
    const ThreadStart start = *static_cast<ThreadStart*>(data);
    std::free(data);
    EnsureAltStack();
    return start.routine(start.argument);
}

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The pthread_create this program's own stands in front of: a sanitizer's,
// else the C library's.
CreateThread NextCreateThread()
{
    static const CreateThread next = [] {
        void* found = dlsym(RTLD_NEXT, "pthread_create");
        if (!found)
            if (void* libc = dlopen(LIBC_SO, RTLD_NOW | RTLD_NOLOAD))
                found = dlsym(libc, "pthread_create");
        return reinterpret_cast<CreateThread>(found);
    }();
    return next;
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

// Reads stack words of frames not its own, which the address sanitizer
// would take for overflows.
__attribute__((no_sanitize("address", "hwaddress"))) bool AbortFromTheCLibrary(uintptr_t stackPointer)
{
    if (library.abort == 0 || stackPointer == 0)
        return false;
    uintptr_t begin = 0;
    uintptr_t end = 0;
    if (!MappingAt(stackPointer, begin, end))
        return false;
    // abort's caller lies a few frames up: abort, raise and pthread_kill.
    constexpr uintptr_t kSearched = 64 * 1024;
    if (end - stackPointer > kSearched)
        end = stackPointer + kSearched;
    const uintptr_t step = sizeof(uintptr_t);
    for (uintptr_t at = (stackPointer + step - 1) & ~(step - 1); at + step <= end; at += step) {
        const uintptr_t word = *reinterpret_cast<const volatile uintptr_t*>(at);
        for (const CodeRange& code : CLibraryCode())
            if (code.Begin <= word && word <= code.End && ReturnsFromCallTo(word, library.abort, code))
                return true;
    }
    return false;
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

// Every thread started through pthread_create, the extensions' included,
// gets an alternate signal stack before its start routine runs: the
// kernel gives a new thread none, and without one a stack overflow ends the
// process before any handler can name the code that overflowed. Exported
// from the program (see platform/CMakeLists.txt), so that the extensions'
// calls and those of the libraries they use come here.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) noexcept
{
    const dorvel::CreateThread next = dorvel::NextCreateThread();
    if (!next)
        return EAGAIN;
    auto* start = static_cast<dorvel::ThreadStart*>(std::malloc(sizeof(dorvel::ThreadStart)));
    if (!start)
        return next(thread, attributes, routine, argument);
    start->routine = routine;
    start->argument = argument;
    const int result = next(thread, attributes, dorvel::StartWithAltStack, start);
    if (result != 0)
        std::free(start);
    return result;
}
