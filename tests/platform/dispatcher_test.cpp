#include "EngineFixture.h"
#include "Exception.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace dorvel {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the dispatcher holds n queued steps.
bool WaitPending(MainThreadDispatcher& dispatcher, size_t n)
{
    for (int i = 0; i < 1000 && dispatcher.Pending() < n; ++i)
        std::this_thread::sleep_for(5ms);
    return dispatcher.Pending() == n;
}

TEST(Dispatcher, StepsQueuedBeforeTheLoopRunOnlyOnceItRunsInOrder)
{
    test::PlainLoop loop;
    MainThreadDispatcher& dispatcher = loop.Dispatcher();
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] { dispatcher.Synchronize([&order, i] { order.push_back(i); }); });
        ASSERT_TRUE(WaitPending(dispatcher, static_cast<size_t>(i + 1)));
    }
    // Not running yet: a main thread that only checks runs nothing.
    EXPECT_FALSE(dispatcher.CheckSynchronize());
    EXPECT_TRUE(order.empty());

    EXPECT_TRUE(loop.RunUntil([&] { return order.size() == 3; }));
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
}

TEST(Dispatcher, FailureOfTheStepIsRaisedAgainInTheWaitingThread)
{
    test::PlainLoop loop;
    std::string caught;
    bool finished = false;
    std::thread worker([&] {
        try {
            loop.Dispatcher().Synchronize([] { throw Exception("Cannot create file \"x\". Read-only file system"); });
        } catch (const Exception& e) {
            caught = e.Message();
        }
        finished = true;
    });
    ASSERT_TRUE(WaitPending(loop.Dispatcher(), 1));
    loop.RunUntil([&] { return loop.Dispatcher().Pending() == 0; });
    worker.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(caught, "Cannot create file \"x\". Read-only file system");
}

// A posted step keeps its place among waited-for ones, its failure reaches
// nobody and stops nothing, and on the main thread it runs at once.
TEST(Dispatcher, PostedStepsRunInTheirPlaceWithoutAWaiter)
{
    test::PlainLoop loop;
    MainThreadDispatcher& dispatcher = loop.Dispatcher();
    std::vector<int> order;
    std::thread poster([&] {
        dispatcher.Post([&order] { order.push_back(0); });
        dispatcher.Post([] { throw Exception("Count failed"); });
        dispatcher.Synchronize([&order] { order.push_back(1); });
        dispatcher.Post([&order] { order.push_back(2); });
    });
    EXPECT_TRUE(loop.RunUntil([&] { return order.size() == 3; }));
    poster.join();
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
    dispatcher.Post([&order] { order.push_back(3); });
    EXPECT_EQ(order.back(), 3);
    EXPECT_EQ(dispatcher.Pending(), 0u);
}

// Steps that share work (one log write for many records) finish it in the
// batch's end hook; their afterBatch steps (the closes) come after it, in
// order, and however busy the queue, after at most one batch.
TEST(Dispatcher, AfterBatchStepsFollowTheBatchEndHookInOrder)
{
    test::PlainLoop loop;
    MainThreadDispatcher& dispatcher = loop.Dispatcher();
    std::vector<std::string> order;
    dispatcher.SetBatchEnd([&order] { order.push_back("end"); });
    const int posted = static_cast<int>(MainThreadDispatcher::kMaxAfterBatch) + 2;
    std::thread poster([&] {
        for (int i = 0; i < posted; ++i)
            dispatcher.Post([&order, i] { order.push_back("s" + std::to_string(i)); },
                            [&order, i] { order.push_back("a" + std::to_string(i)); });
    });
    poster.join();
    ASSERT_TRUE(WaitPending(dispatcher, static_cast<size_t>(posted)));
    dispatcher.SetRunning(true);
    EXPECT_TRUE(dispatcher.CheckSynchronize());
    dispatcher.SetRunning(false);

    std::vector<std::string> expected;
    const auto batch = [&](int first, int last) {
        for (int i = first; i < last; ++i)
            expected.push_back("s" + std::to_string(i));
        expected.push_back("end");
        for (int i = first; i < last; ++i)
            expected.push_back("a" + std::to_string(i));
    };
    batch(0, static_cast<int>(MainThreadDispatcher::kMaxAfterBatch));
    batch(static_cast<int>(MainThreadDispatcher::kMaxAfterBatch), posted);
    EXPECT_EQ(order, expected);

    // On the main thread all three at once, in the same order.
    order.clear();
    dispatcher.Post([&order] { order.push_back("s"); }, [&order] { order.push_back("a"); });
    EXPECT_EQ(order, (std::vector<std::string> { "s", "end", "a" }));
    dispatcher.SetBatchEnd({});
}

// A step that runs the queue from inside (a modal box) ends the batch there:
// the afterBatch steps of the steps before it run once, not again after it.
TEST(Dispatcher, AnInnerRunEndsTheBatchOnce)
{
    test::PlainLoop loop;
    MainThreadDispatcher& dispatcher = loop.Dispatcher();
    std::vector<std::string> order;
    std::thread poster([&] {
        dispatcher.Post([&order] { order.push_back("s0"); }, [&order] { order.push_back("a0"); });
        dispatcher.Post([&] {
            order.push_back("s1");
            dispatcher.CheckSynchronize();
        });
        dispatcher.Post([&order] { order.push_back("s2"); }, [&order] { order.push_back("a2"); });
    });
    poster.join();
    ASSERT_TRUE(WaitPending(dispatcher, 3));
    dispatcher.SetRunning(true);
    EXPECT_TRUE(dispatcher.CheckSynchronize());
    dispatcher.SetRunning(false);
    EXPECT_EQ(order, (std::vector<std::string> { "s0", "s1", "s2", "a0", "a2" }));

    // An inner run that finds nothing queued ends the batch all the same.
    order.clear();
    std::thread second([&] {
        dispatcher.Post([&order] { order.push_back("s0"); }, [&order] { order.push_back("a0"); });
        dispatcher.Post([&] {
            order.push_back("s1");
            dispatcher.CheckSynchronize();
            order.push_back("s1 done");
        });
    });
    second.join();
    ASSERT_TRUE(WaitPending(dispatcher, 2));
    dispatcher.SetRunning(true);
    EXPECT_TRUE(dispatcher.CheckSynchronize());
    dispatcher.SetRunning(false);
    EXPECT_EQ(order, (std::vector<std::string> { "s0", "s1", "a0", "s1 done" }));
}

TEST(Dispatcher, NoStepRunsAfterTheLoopHasEnded)
{
    test::PlainLoop loop;
    loop.RunFor(1ms);
    bool ran = false;
    // Kept alive for the whole process: the waiting thread never returns.
    std::thread([&dispatcher = loop.Dispatcher(), &ran] { dispatcher.Synchronize([&ran] { ran = true; }); }).detach();
    ASSERT_TRUE(WaitPending(loop.Dispatcher(), 1));
    EXPECT_FALSE(loop.Dispatcher().CheckSynchronize());
    EXPECT_FALSE(ran);
}

// Waiters are woken once per batch of steps. A step that runs the queue
// from inside (as a modal dialog does) must not keep the waiters of the
// steps finished before it asleep until it returns.
TEST(Dispatcher, StepThatRunsTheQueueFromInsideReleasesTheWaitersFinishedBeforeIt)
{
    test::PlainLoop loop;
    MainThreadDispatcher& dispatcher = loop.Dispatcher();
    std::atomic<bool> firstReturned { false };
    bool secondSawIt = false;
    std::thread first([&] {
        dispatcher.Synchronize([] {});
        firstReturned = true;
    });
    ASSERT_TRUE(WaitPending(dispatcher, 1));
    std::thread second([&] {
        dispatcher.Synchronize([&] {
            // The step's own inner loop, bounded.
            for (int i = 0; i < 2000 && !firstReturned; ++i) {
                dispatcher.CheckSynchronize();
                std::this_thread::sleep_for(1ms);
            }
            secondSawIt = firstReturned;
        });
    });
    ASSERT_TRUE(WaitPending(dispatcher, 2));
    EXPECT_TRUE(loop.RunUntil([&] { return dispatcher.Pending() == 0; }));
    first.join();
    second.join();
    EXPECT_TRUE(secondSawIt);
}

// Many waiters, few batches: each returns once its own step has run, never
// before, whatever batch wakes it.
TEST(Dispatcher, EveryWaiterReturnsAfterItsOwnStepUnderLoad)
{
    test::PlainLoop loop;
    MainThreadDispatcher& dispatcher = loop.Dispatcher();
    constexpr int kThreads = 8;
    constexpr int kSteps = 200;
    std::vector<int> ran(kThreads, 0); // main thread only
    std::atomic<int> wrong { 0 };
    std::atomic<int> ended { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSteps; ++i) {
                int seen = -1;
                dispatcher.Synchronize([&, t] { seen = ++ran[static_cast<size_t>(t)]; });
                if (seen != i + 1)
                    ++wrong;
            }
            ++ended;
        });
    EXPECT_TRUE(loop.RunUntil([&] { return ended == kThreads; }, std::chrono::seconds(60)));
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(Dispatcher, MainThreadRunsItsOwnStepAtOnce)
{
    test::PlainLoop loop;
    bool ran = false;
    loop.Dispatcher().Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace dorvel
