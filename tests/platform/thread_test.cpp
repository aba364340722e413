#include "EngineFixture.h"
#include "Exception.h"
#include "Thread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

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

} // namespace
} // namespace dorvel
