#include "EngineFixture.h"
#include "Exception.h"
#include "FaultGuard.h"
#include "TestSeams.h"
#include "Thread.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <latch>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dorvel {
namespace {

using namespace std::chrono_literals;

class Probe : public TThread {
public:
    Probe(MainThreadDispatcher& dispatcher, std::atomic<int>& runs, std::atomic<bool>& freed)
        : TThread(dispatcher), runs_(runs), freed_(freed)
    {
    }
    ~Probe() override { freed_ = true; }

    std::atomic<bool> sawTerminated { false };

protected:
    void Execute() override
    {
        ++runs_;
        while (!Terminated() && !FreeOnTerminate)
            std::this_thread::sleep_for(1ms);
        sawTerminated = Terminated();
    }

private:
    std::atomic<int>& runs_;
    std::atomic<bool>& freed_;
};

bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000 && !condition(); ++i)
        std::this_thread::sleep_for(5ms);
    return condition();
}

TEST(Thread, CreatedSuspendedRunsOnlyAfterStart)
{
    test::PlainLoop loop;
    std::atomic<int> runs { 0 };
    std::atomic<bool> freed { false };
    {
        Probe never(loop.Dispatcher(), runs, freed);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(runs, 0);
    }
    // Destroying a thread that never started does not run it.
    EXPECT_EQ(runs, 0);

    Probe probe(loop.Dispatcher(), runs, freed);
    probe.Start();
    ASSERT_TRUE(Eventually([&] { return runs == 1; }));
    probe.Terminate();
    probe.WaitFor();
    EXPECT_TRUE(probe.sawTerminated);
    EXPECT_THROW(probe.Start(), Exception);
}

TEST(Thread, FreeOnTerminateReleasesTheObjectAfterExecute)
{
    test::PlainLoop loop;
    std::atomic<int> runs { 0 };
    std::atomic<bool> freed { false };
    auto* probe = new Probe(loop.Dispatcher(), runs, freed);
    probe->FreeOnTerminate = true;
    probe->Start();
    EXPECT_TRUE(Eventually([&] { return freed.load(); }));
    EXPECT_EQ(runs, 1);
}

TEST(Thread, CreationFailureCarriesTheSystemText)
{
    test::PlainLoop loop;
    std::atomic<int> runs { 0 };
    std::atomic<bool> freed { false };
    InjectThreadCreateFailure(1);
    try {
        Probe probe(loop.Dispatcher(), runs, freed);
        FAIL() << "thread created";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Thread creation error: Resource temporarily unavailable");
    }
    Probe next(loop.Dispatcher(), runs, freed);
}

// Runs a step on its system thread once started, then frees itself.
class Job : public TThread {
public:
    Job(MainThreadDispatcher& dispatcher, std::function<void()> step, std::atomic<int>& done,
        Carrier carrier = Carrier::Own)
        : TThread(dispatcher, carrier), step_(std::move(step)), done_(done)
    {
        FreeOnTerminate = true;
    }
    ~Job() override { ++done_; }

protected:
    void Execute() override { step_(); }

private:
    std::function<void()> step_;
    std::atomic<int>& done_;
};

__attribute__((no_sanitize("undefined"))) void WriteThroughNull(void*)
{
    volatile int* volatile target = nullptr;
    *target = 1;
}

// Every system thread of the pool parked: nothing of an earlier test runs.
bool AllParked()
{
    return Eventually([] {
        const ThreadPoolCounts now = ThreadPoolNow();
        return now.Alive == now.Parked;
    });
}

TEST(ThreadPool, ASystemThreadRunsObjectAfterObject)
{
    test::PlainLoop loop;
    std::atomic<int> done { 0 };
    ASSERT_TRUE(AllParked());
    // Thread-local state stays with the system thread, as extensions on
    // reused threads see it.
    thread_local int runsHere = 0;
    std::vector<std::thread::id> ids(3);
    std::vector<int> runs(3);
    for (size_t n = 0; n < ids.size(); ++n) {
        (new Job(loop.Dispatcher(), [&, n] { ids[n] = std::this_thread::get_id(); runs[n] = ++runsHere; }, done))->Start();
        ASSERT_TRUE(Eventually([&] { return done == static_cast<int>(n) + 1; }));
        ASSERT_TRUE(AllParked());
    }
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(ids[2], ids[0]);
    EXPECT_EQ(runs[2], runs[0] + 2);
}

TEST(ThreadPool, AnObjectStartedNextRunsOnItsCreatorsThreadOnceTheCreatorHasEnded)
{
    test::PlainLoop loop;
    std::atomic<int> done { 0 };
    ASSERT_TRUE(AllParked());
    const ThreadPoolCounts before = ThreadPoolNow();
    std::thread::id first;
    std::thread::id second;
    int doneBeforeSecond = -1;
    (new Job(loop.Dispatcher(), [&] {
        first = std::this_thread::get_id();
        auto* next = new Job(loop.Dispatcher(), [&] {
            second = std::this_thread::get_id();
            doneBeforeSecond = done;
        }, done, TThread::Carrier::Creator);
        // Only once: a thread runs one object next.
        next->StartNext();
        EXPECT_THROW(next->StartNext(), Exception);
    }, done))->Start();
    ASSERT_TRUE(Eventually([&] { return done == 2; }));
    EXPECT_EQ(second, first);
    // The creator was freed before the next one ran.
    EXPECT_EQ(doneBeforeSecond, 1);
    // It took no thread of its own.
    ASSERT_TRUE(AllParked());
    EXPECT_EQ(ThreadPoolNow().Alive, std::max<size_t>(before.Alive, 1));

    // Elsewhere than on a pool thread that runs an object, it cannot start;
    // never started, it is freed without a thread to give back.
    std::atomic<int> none { 0 };
    {
        Job stray(loop.Dispatcher(), [] {}, none, TThread::Carrier::Creator);
        stray.FreeOnTerminate = false;
        EXPECT_THROW(stray.StartNext(), Exception);
        EXPECT_THROW(stray.Start(), Exception);
    }
    EXPECT_EQ(none, 1);
}

TEST(ThreadPool, ItsThreadsRunAsBatchWork)
{
    // Unless DORVEL_BATCH_WORKERS is 0, which the tests do not set: a woken
    // pool thread does not take the processor from the one running.
    test::PlainLoop loop;
    std::atomic<int> done { 0 };
    int policy = -1;
    (new Job(loop.Dispatcher(), [&] { policy = sched_getscheduler(0); }, done))->Start();
    ASSERT_TRUE(Eventually([&] { return done == 1; }));
    EXPECT_EQ(policy, SCHED_BATCH);
    // The thread that made the pool's threads keeps its own.
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

TEST(ThreadPool, AThreadThatHadAFaultEndsInsteadOfParking)
{
    test::PlainLoop loop;
    std::atomic<int> done { 0 };
    ASSERT_TRUE(AllParked());
    const ThreadPoolCounts before = ThreadPoolNow();
    // The faulting object takes the last parked thread, or a new one.
    const size_t expected = before.Parked > 0 ? before.Parked - 1 : 0;
    int fault = 0;
    (new Job(loop.Dispatcher(), [&] {
        const std::vector<CodeRange> ownCode = ObjectCodeAt(reinterpret_cast<const void*>(&WriteThroughNull));
        fault = RunFaultGuarded(WriteThroughNull, nullptr, ownCode, "test code");
    }, done))->Start();
    ASSERT_TRUE(Eventually([&] { return done == 1; }));
    EXPECT_EQ(fault, SIGSEGV);
    EXPECT_TRUE(Eventually([&] {
        const ThreadPoolCounts now = ThreadPoolNow();
        return now.Alive == expected && now.Parked == expected;
    }));
}

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(ThreadPool, AParkedThreadGivesTheHeapBackOnlyOnceObjectsAllButStopComing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own allocator holds the heap";
#endif
    test::PlainLoop loop;
    std::atomic<int> done { 0 };
    ASSERT_TRUE(AllParked());
    // Threads parked by an earlier test have had their second.
    std::this_thread::sleep_for(1200ms);
    // 48 MiB freed in a pool thread's heap below a block still held, which
    // the allocator does not give back by itself: a burst's bodies, say.
    constexpr size_t kBlock = 64 * 1024;
    char* held = nullptr;
    (new Job(loop.Dispatcher(), [&] {
        std::vector<char*> blocks;
        for (int n = 0; n < 768; ++n) {
            blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
            std::memset(blocks.back(), 1, kBlock);
        }
        held = blocks.back();
        blocks.pop_back();
        for (char* block : blocks)
            std::free(block);
    }, done))->Start();
    ASSERT_TRUE(Eventually([&] { return done == 1; }));
    const long withFreeHeap = ResidentKiB();

    // Busy: objects keep coming for twice the parked threads' second. Two
    // at once first: the thread that parks first then sits unused, as the
    // spare threads of a busy server do.
    std::latch both(2);
    for (int n = 0; n < 2; ++n)
        (new Job(loop.Dispatcher(), [&] { both.arrive_and_wait(); }, done))->Start();
    ASSERT_TRUE(Eventually([&] { return done == 3; }));
    int started = 3;
    const auto busyUntil = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < busyUntil) {
        (new Job(loop.Dispatcher(), [] {}, done))->Start();
        ++started;
        std::this_thread::sleep_for(200us);
    }
    EXPECT_GT(ResidentKiB(), withFreeHeap - 16 * 1024) << "given back while objects kept coming";

    // Quiet: the last threads to park give it back a second later.
    EXPECT_TRUE(Eventually([&] { return ResidentKiB() < withFreeHeap - 32 * 1024; }))
        << ResidentKiB() << " KiB resident, " << withFreeHeap << " KiB with the free heap";
    EXPECT_TRUE(Eventually([&] { return done == started; }));
    std::free(held);
}

TEST(ThreadPool, AtMostSoManyParkAndEachEndsWhenUnused)
{
    test::PlainLoop loop;
    std::atomic<int> done { 0 };
    const int busy = static_cast<int>(TThread::kMaxParkedThreads) + 6;
    std::latch release(1);
    for (int n = 0; n < busy; ++n)
        (new Job(loop.Dispatcher(), [&] { release.wait(); }, done))->Start();
    // A thread taken by an object that never starts goes back to the pool.
    {
        Job never(loop.Dispatcher(), [] {}, done);
    }
    release.count_down();
    ASSERT_TRUE(Eventually([&] { return done == busy + 1; }));
    EXPECT_TRUE(Eventually([] {
        const ThreadPoolCounts now = ThreadPoolNow();
        return now.Alive == TThread::kMaxParkedThreads && now.Parked == TThread::kMaxParkedThreads;
    }));

    SetParkedThreadLife(std::chrono::milliseconds(50));
    EXPECT_TRUE(Eventually([] {
        const ThreadPoolCounts now = ThreadPoolNow();
        return now.Alive == 0 && now.Parked == 0;
    }));
    SetParkedThreadLife(TThread::kParkedThreadLife);
    // An empty pool starts new threads again.
    (new Job(loop.Dispatcher(), [] {}, done))->Start();
    EXPECT_TRUE(Eventually([&] { return done == busy + 2; }));
}

} // namespace
} // namespace dorvel
