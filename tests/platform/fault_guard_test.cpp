#include "FaultGuard.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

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

// Anywhere else a fault cannot be undone: the process ends with the default
// action, after one line that names the object and the guarded work. In a
// child process of its own.
TEST(FaultGuardDeathTest, FaultOutsideTheOwnCodeEndsTheProcessWithALine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunFaultGuarded(WriteThroughNull, nullptr, {}, "extension cgi\\x.dll"),
                testing::KilledBySignal(SIGSEGV),
                "^Fatal fault in [^\n]*platform_tests while running extension cgi\\\\x\\.dll\n$");
}

TEST(FaultGuard, StackOverflowOnAWorkerThreadIsSurvived)
{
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

TEST(FaultGuard, ExceptionsPassThrough)
{
    EXPECT_THROW(RunFaultGuarded(Throws, nullptr, OwnCode(), "test code"), std::runtime_error);
    bool ran = false;
    EXPECT_EQ(RunFaultGuarded(Fine, &ran, OwnCode(), "test code"), 0);
}

} // namespace
} // namespace dorvel
