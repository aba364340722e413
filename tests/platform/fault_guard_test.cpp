#include "FaultGuard.h"

#include <csignal>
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
        EXPECT_EQ(RunFaultGuarded(c.call, nullptr), c.signal) << c.name;
        EXPECT_STREQ(FaultName(c.signal), c.name);
    }
    bool ran = false;
    EXPECT_EQ(RunFaultGuarded(Fine, &ran), 0);
    EXPECT_TRUE(ran);
}

TEST(FaultGuard, StackOverflowOnAWorkerThreadIsSurvived)
{
    int signal = 0;
    bool markedBefore = true;
    bool markedAfter = false;
    std::thread([&] {
        long depth = 0;
        markedBefore = FaultRecoveredOnThisThread();
        signal = RunFaultGuarded(Recurse, &depth);
        markedAfter = FaultRecoveredOnThisThread();
    }).join();
    EXPECT_EQ(signal, SIGSEGV);
    // Such a thread is never reused: its abandoned frames are not undone.
    EXPECT_FALSE(markedBefore);
    EXPECT_TRUE(markedAfter);
}

TEST(FaultGuard, ExceptionsPassThrough)
{
    EXPECT_THROW(RunFaultGuarded(Throws, nullptr), std::runtime_error);
    bool ran = false;
    EXPECT_EQ(RunFaultGuarded(Fine, &ran), 0);
}

} // namespace
} // namespace dorvel
