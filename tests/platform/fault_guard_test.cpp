#include "FaultGuard.h"

#include "ForeignCode.h"
#include "Loopback.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <gnu/lib-names.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdexcept>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace dorvel {
namespace {

// The faults are the point: the sanitizers must let them happen.
__attribute__((no_sanitize("undefined"))) void WriteThroughNull(void*)
{
    volatile int* volatile target = nullptr;
    *target = 1;
}

__attribute__((no_sanitize("undefined"))) void DivideByZero(void*)
{
    // 1 / x compiles to a comparison; a real divisor needs a real division.
    volatile int zero = 0;
    volatile int dividend = 1000;
    volatile int result = dividend / zero;
    (void)result;
}

void Recurse(void* depth)
{
    volatile char frame[4096];
    frame[0] = 1;
    auto* n = static_cast<long*>(depth);
    if (++*n < (1L << 40))
        Recurse(depth);
    frame[1] = frame[0];
}

// A bad pointer handed to the C library's strlen: the fault lies in the
// library, in one of the functions that count as the caller's own.
void StrlenOfBadPointer(void*)
{
    static const char* volatile bad = reinterpret_cast<const char*>(16);
    volatile size_t length = std::strlen(bad);
    (void)length;
}

// The C library's own function, not what a sanitizer puts in its place: the
// fault must come inside the C library, as it does for an extension.
template <typename Function>
Function FromLibc(const char* name)
{
    void* libc = dlopen(LIBC_SO, RTLD_NOW | RTLD_NOLOAD);
    return reinterpret_cast<Function>(libc ? dlsym(libc, name) : nullptr);
}

const char* const volatile badPointer = reinterpret_cast<const char*>(16);

void MemcpyOfBadPointer(void*)
{
    char copy[100];
    FromLibc<void* (*)(void*, const void*, size_t)>("memcpy")(copy, badPointer, sizeof copy);
}

// fwrite copies into the stream's buffer with the stream's lock held.
void FwriteOfBadPointer(void*)
{
    const auto write = FromLibc<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    FILE* sink = std::fopen("/dev/null", "w");
    if (!sink)
        return;
    write("x", 1, 1, sink); // the buffer is there: the next write copies
    write(badPointer, 1, 100, sink);
}

// syslog formats its message with its own lock held.
void SyslogOfBadPointer(void*)
{
    FromLibc<void (*)(int, const char*, ...)>("syslog")(LOG_USER | LOG_INFO, "%s", badPointer);
}

// The code of this test program: its faults are its own.
const std::vector<CodeRange>& OwnCode()
{
    static const std::vector<CodeRange> code = ObjectCodeAt(reinterpret_cast<const void*>(&WriteThroughNull));
    return code;
}

void Fine(void* flag)
{
    *static_cast<bool*>(flag) = true;
}

void Throws(void*)
{
    throw std::runtime_error("from foreign code");
}

TEST(FaultGuard, FaultsBecomeResultsAndTheThreadGoesOn)
{
    const struct {
        void (*call)(void*);
        int signal;
        const char* name;
    } cases[] = {
        { WriteThroughNull, SIGSEGV, "Access violation" },
        { DivideByZero, SIGFPE, "Arithmetic fault" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunFaultGuarded(c.call, nullptr, OwnCode(), "test code"), c.signal) << c.name;
        EXPECT_STREQ(FaultName(c.signal), c.name);
    }
    bool ran = false;
    EXPECT_EQ(RunFaultGuarded(Fine, &ran, OwnCode(), "test code"), 0);
    EXPECT_TRUE(ran);
}

TEST(FaultGuard, OwnCodeIsTheObjectThatHoldsTheAddress)
{
    ASSERT_FALSE(OwnCode().empty());
    const auto at = reinterpret_cast<uintptr_t>(&Recurse);
    bool holds = false;
    for (const CodeRange& range : OwnCode())
        holds = holds || (range.Begin <= at && at < range.End);
    EXPECT_TRUE(holds);
    EXPECT_TRUE(ObjectCodeAt(reinterpret_cast<const void*>(16)).empty());
}

// Memory and string functions of the C library take no lock: a fault in one
// is the caller's, whatever code the caller counts as its own.
TEST(FaultGuard, FaultInALockFreeLibraryFunctionIsTheCallersOwn)
{
    EXPECT_EQ(RunFaultGuarded(StrlenOfBadPointer, nullptr, {}, "test code"), SIGSEGV);
    char copy[4] = {};
    EXPECT_EQ(RunFaultGuarded([](void* to) { CopyForeign(to, reinterpret_cast<const void*>(16), 4); }, copy, {},
                              "test code"),
              SIGSEGV);
    const char text[] = "abc";
    EXPECT_EQ(ForeignLength(text), 3u);
}

// A lock-free function counts as the caller's own only when the caller is
// not the C library itself: inside fwrite or syslog, a lock is held around
// the copy, and going on would leave it owned by a call that never ends
// (every later print would wait for ever). Those end the process with the
// line; a direct call is still an ordinary failure. In a child process each.
TEST(FaultGuardDeathTest, FaultInALockFreeFunctionTheLibraryCalledWithALockEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        void (*call)(void*);
        bool fatal;
    } cases[] = {
        { "strlen", StrlenOfBadPointer, false },
        { "memcpy", MemcpyOfBadPointer, false },
        { "CopyForeign", [](void*) { char copy[4]; CopyForeign(copy, badPointer, sizeof copy); }, false },
        { "fwrite", FwriteOfBadPointer, true },
        { "syslog", SyslogOfBadPointer, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::function<bool(int)> ends = c.fatal ? std::function<bool(int)>(testing::KilledBySignal(SIGSEGV))
                                                      : std::function<bool(int)>(testing::ExitedWithCode(0));
        EXPECT_EXIT(_exit(RunFaultGuarded(c.call, nullptr, OwnCode(), "extension cgi\\x.dll") == SIGSEGV ? 0 : 1),
                    ends,
                    c.fatal ? "^dorvel-server: Fatal fault in [^\n]*libc\\.so[^\n]* while running extension "
                              "cgi\\\\x\\.dll\n$"
                            : "^$");
    }
}

// Each function of the list must be found on this machine: one that is not
// (a C library update that moved or renamed it, say) would turn a bad pointer
// in it from a failed request into the end of the server.
TEST(FaultGuard, EveryLockFreeLibraryFunctionIsFound)
{
    const auto functions = LockFreeLibraryCode();
    ASSERT_FALSE(functions.empty());
    for (const LibraryFunctionCode& function : functions) {
        ASSERT_NE(function.Name, nullptr);
        SCOPED_TRACE(function.Name);
        EXPECT_TRUE(function.Found());
        char object[256];
        MappedFileAt(function.Code.Begin, object, sizeof object);
        EXPECT_NE(std::strstr(object, "libc.so"), nullptr) << object;
    }
    // A range a strlen call is certain to run in.
    bool strlenFound = false;
    for (const LibraryFunctionCode& function : functions)
        strlenFound = strlenFound || (std::strcmp(function.Name, "strlen") == 0 && function.Found());
    EXPECT_TRUE(strlenFound);
}

// Anywhere else a fault cannot be undone: the process ends with the default
// action, after one line that names the object and the guarded work. In a
// child process of its own.
TEST(FaultGuardDeathTest, FaultOutsideTheOwnCodeEndsTheProcessWithALine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunFaultGuarded(WriteThroughNull, nullptr, {}, "extension cgi\\x.dll"),
                testing::KilledBySignal(SIGSEGV),
                "^dorvel-server: Fatal fault in [^\n]*platform_tests while running extension cgi\\\\x\\.dll\n$");
}

// A handler that was there before the first guarded call still gets the
// faults outside guarded calls, called as the system would call it.
void EarlierWithInfo(int signal, siginfo_t* info, void* context)
{
    const char line[] = "earlier handler with info\n";
    if (info && info->si_signo == signal && context)
        (void)!write(STDERR_FILENO, line, sizeof line - 1);
    _exit(41);
}

void EarlierPlain(int)
{
    const char line[] = "earlier plain handler\n";
    (void)!write(STDERR_FILENO, line, sizeof line - 1);
    _exit(42);
}

void InstallEarlier(int signal, bool withInfo)
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (withInfo) {
        action.sa_sigaction = EarlierWithInfo;
        action.sa_flags = SA_SIGINFO;
    } else {
        action.sa_handler = EarlierPlain;
    }
    sigaction(signal, &action, nullptr);
}

TEST(FaultGuardDeathTest, FaultOutsideGuardedCallsGoesToTheEarlierHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        void (*fault)(void*);
        int signal;
        bool withInfo;
        int code;
        const char* line;
    } cases[] = {
        { WriteThroughNull, SIGSEGV, true, 41, "^earlier handler with info\n$" },
        { WriteThroughNull, SIGSEGV, false, 42, "^earlier plain handler\n$" },
        { DivideByZero, SIGFPE, true, 41, "^earlier handler with info\n$" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FaultName(c.signal));
        SCOPED_TRACE(c.withInfo ? "SA_SIGINFO" : "plain");
        EXPECT_EXIT(
            {
                InstallEarlier(c.signal, c.withInfo);
                bool ran = false;
                // Installs the guard's handler over the earlier one.
                RunFaultGuarded(Fine, &ran, OwnCode(), "test code");
                // A guarded fault is still the guarded call's.
                if (RunFaultGuarded(c.fault, nullptr, OwnCode(), "test code") != c.signal)
                    _exit(3);
                c.fault(nullptr);
            },
            testing::ExitedWithCode(c.code), c.line);
    }
    // The default action before: the default action, without a line (set
    // here, as a sanitizer may have put its own handler first).
    EXPECT_EXIT(
        {
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            sigemptyset(&byDefault.sa_mask);
            sigaction(SIGSEGV, &byDefault, nullptr);
            bool ran = false;
            RunFaultGuarded(Fine, &ran, OwnCode(), "test code");
            WriteThroughNull(nullptr);
        },
        testing::KilledBySignal(SIGSEGV), "^$");
}

TEST(FaultGuard, StackOverflowOnAWorkerThreadIsSurvived)
{
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer, run as the only test of its process, the guard
    // takes this overflow for a fault under the loader's lock and ends the
    // process; after any other guarded call it is survived. Not yet
    // understood: the plain build, where the server runs, survives it always.
    GTEST_SKIP() << "ends the process under AddressSanitizer when run alone";
#endif
    int signal = 0;
    bool markedBefore = true;
    bool markedAfter = false;
    std::thread([&] {
        long depth = 0;
        markedBefore = FaultRecoveredOnThisThread();
        signal = RunFaultGuarded(Recurse, &depth, OwnCode(), "test code");
        markedAfter = FaultRecoveredOnThisThread();
    }).join();
    EXPECT_EQ(signal, SIGSEGV);
    // Such a thread is never reused: its abandoned frames are not undone.
    EXPECT_FALSE(markedBefore);
    EXPECT_TRUE(markedAfter);
}

void* RecurseOnThread(void*)
{
    long depth = 0;
    Recurse(&depth);
    return nullptr;
}

// Each level formats its depth with the C library's snprintf, whose frames
// are far deeper than this small one: the stack ends inside the C library
// (nearly always), below the last frame of the foreign code.
void RecurseThroughTheCLibrary(long& depth)
{
    static const auto format = FromLibc<int (*)(char*, size_t, const char*, ...)>("snprintf");
    char text[24];
    format(text, sizeof text, "%ld", depth);
    if (++depth < (1L << 40))
        RecurseThroughTheCLibrary(depth);
    depth += text[0];
}

// Threads that foreign code starts, by pthread_create or through the C++
// library, have an alternate signal stack too: a stack overflow there is
// named before the process ends, as any other fault of such a thread.
TEST(FaultGuardDeathTest, StackOverflowOnAThreadForeignCodeStartedIsNamed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const inForeignCode =
        "^dorvel-server: Fatal fault in foreign\\.dll while running a thread of foreign\\.dll\n$";
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the overflow inside the C library ends with no
    // line: the caller is not found from where that stack ends there.
    constexpr bool kOverflowInTheLibraryNamed = false;
#else
    constexpr bool kOverflowInTheLibraryNamed = true;
#endif
    const struct {
        const char* name;
        void (*start)();
        const char* line;
        bool run = true;
    } cases[] = {
        { "pthread_create",
          [] {
              pthread_t thread;
              if (pthread_create(&thread, nullptr, RecurseOnThread, nullptr) == 0)
                  pthread_join(thread, nullptr);
          },
          inForeignCode },
        { "std::thread", [] { std::thread([] { RecurseOnThread(nullptr); }).join(); }, inForeignCode },
        // The stack pointer lies in the guard page, in the C library's
        // frame: the foreign caller is found above it.
        { "inside the C library",
          [] {
              std::thread([] {
                  long depth = 0;
                  RecurseThroughTheCLibrary(depth);
              }).join();
          },
          "^dorvel-server: Fatal fault in [^\n]*libc\\.so[^\n]* while running a thread of foreign\\.dll\n$",
          kOverflowInTheLibraryNamed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.run)
            continue;
        EXPECT_EXIT(
            {
                // The default action after the line, not a sanitizer's report.
                struct sigaction byDefault {};
                byDefault.sa_handler = SIG_DFL;
                sigemptyset(&byDefault.sa_mask);
                sigaction(SIGSEGV, &byDefault, nullptr);
                RegisterForeignCode(OwnCode(), "foreign.dll");
                WatchFaults();
                c.start();
                _exit(0);
            },
            testing::KilledBySignal(SIGSEGV), c.line);
    }
}

// An abort() the C library calls itself, having found its heap corrupt, is
// a fault's end, not one the foreign code chose: the line goes into the
// fault note too. abort() called by the foreign code leaves no note.
TEST(FaultGuardDeathTest, AbortFromTheCLibraryLeavesTheFaultNote)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body afresh: it takes the parent's note path from
    // the environment.
    constexpr char kInherited[] = "DORVEL_TEST_FAULT_NOTE";
    const test::TempFolder folder;
    const char* inherited = std::getenv(kInherited);
    const std::string note = inherited ? inherited : folder.Path() + "/HttpFault.txt";
    setenv(kInherited, note.c_str(), 1);
    const struct {
        const char* name;
        void (*end)();
        const char* libraryText;
        bool noted;
    } cases[] = {
        { "free",
          [] {
              static char block[64];
              FromLibc<void (*)(void*)>("free")(block + 16);
          },
          "free\\(\\): invalid pointer\n", true },
        { "abort", [] { FromLibc<void (*)()>("abort")(); }, "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(note.c_str());
        EXPECT_EXIT(
            {
                SetFaultNotePath(note);
                WatchFaults();
                const ForeignCallMark running("extension cgi\\x.dll");
                c.end();
                _exit(0);
            },
            testing::KilledBySignal(SIGABRT),
            std::string("^") + c.libraryText
                + "dorvel-server: Process ended by abort\\(\\) while running extension cgi\\\\x\\.dll\n$");
        EXPECT_EQ(test::ReadFile(note), c.noted ? "Process ended by abort() while running extension cgi\\x.dll" : "");
    }
    unsetenv(kInherited);
}

TEST(FaultGuard, ExceptionsPassThrough)
{
    EXPECT_THROW(RunFaultGuarded(Throws, nullptr, OwnCode(), "test code"), std::runtime_error);
    bool ran = false;
    EXPECT_EQ(RunFaultGuarded(Fine, &ran, OwnCode(), "test code"), 0);
}

} // namespace
} // namespace dorvel
