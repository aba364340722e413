// Threads created suspended, and the synchronous hand-off of steps to the
// main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace dorvel {

// Runs steps handed off by other threads on the main thread, one at a time,
// first in first out. The thread that constructs it is the main thread. Steps
// run only while the main loop runs (SetRunning): none before it has started,
// none after it has ended; their callers wait until then.
class MainThreadDispatcher {
public:
    MainThreadDispatcher();
    virtual ~MainThreadDispatcher();
    MainThreadDispatcher(const MainThreadDispatcher&) = delete;
    MainThreadDispatcher& operator=(const MainThreadDispatcher&) = delete;

    // Runs step on the main thread and waits, without a time limit, until it
    // has run; a failure it raises is raised again here. On the main thread
    // the step runs at once.
    void Synchronize(const std::function<void()>& step);

    // Main thread: runs the steps queued so far, unless the loop is not
    // running. Returns whether any step ran.
    bool CheckSynchronize();

    // Main thread: the main loop has started (true) or ended (false).
    void SetRunning(bool running);
    bool Running() const { return running_; }
    bool IsMainThread() const { return std::this_thread::get_id() == mainThread_; }
    // Steps queued and not yet taken by the main thread.
    size_t Pending();

    // Plain main loops: blocks until a step is queued, Wake is called or
    // the time is up.
    void WaitForWork(std::chrono::milliseconds limit);
    void Wake();

protected:
    // Asks the main loop to call CheckSynchronize soon; any thread.
    virtual void WakeMainThread() {}

private:
    struct QueuedStep {
        explicit QueuedStep(const std::function<void()>& queued) : step(&queued) {}
        const std::function<void()>* step;
        std::exception_ptr error;
        std::atomic<bool> done { false };
    };

    // Finishing steps wakes their waiters once per batch, with one call:
    // they sleep on this word, which changes each time a batch has run. A
    // waiter whose step is still queued sleeps again. A plain sleep: a
    // waiter that spins and yields first takes the processor from the main
    // thread it waits for.
    std::atomic<uint32_t> finishedBatches_ { 0 };
    std::atomic<uint32_t> sleepers_ { 0 };
    // Main thread: steps have finished since the last wake.
    bool finishedUnwoken_ = false;
    // Main thread: wakes the waiters of the steps finished so far.
    void WakeFinished();

    std::thread::id mainThread_;
    std::atomic<bool> running_ { false };
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<QueuedStep*> queue_;
    bool woken_ = false;
};

struct ThreadCarrier;

// A thread object as the Windows thread class has it: created suspended,
// given its fields, then started. With FreeOnTerminate the object deletes
// itself when Execute has returned, and nobody may touch it after Start.
//
// The system thread behind the object comes from a pool: one that has run
// an object before and waits, parked, for the next (at most
// kMaxParkedThreads wait; each ends after kParkedThreadLife unused), else a
// new one. Starting a system thread and ending it cost far more than a
// short request. A thread on which a fault was turned into a result ends
// instead of waiting: state it abandoned must not reach the next object.
class TThread {
public:
    static constexpr size_t kMaxParkedThreads = 64;
    static constexpr std::chrono::seconds kParkedThreadLife { 30 };

    // Takes a system thread for this object, suspended. Throws "Thread
    // creation error: %s".
    explicit TThread(MainThreadDispatcher& dispatcher);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Lets the thread run Execute. Throws "Thread Error: %s (%d)" when the
    // thread was started already.
    void Start();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Waits until Execute has returned, unless it never started; only
    // without FreeOnTerminate.
    void WaitFor();

    bool FreeOnTerminate = false;

protected:
    virtual void Execute() = 0;
    void Synchronize(const std::function<void()>& step) { dispatcher_.Synchronize(step); }
    MainThreadDispatcher& Dispatcher() const { return dispatcher_; }

private:
    enum class State { Suspended, Started, Finished };
    friend void RunCarrier(ThreadCarrier* carrier);
    // On the system thread, once started.
    void Run();
    // Execute has ended: wakes WaitFor and the destructor.
    void Finish();

    MainThreadDispatcher& dispatcher_;
    std::atomic<bool> terminated_ { false };
    std::mutex mutex_;
    std::condition_variable stateChanged_;
    State state_ = State::Suspended;
    // The system thread, until Start hands this object to it.
    ThreadCarrier* carrier_ = nullptr;
};

// Test hook: the next `times` thread creations fail with errno EAGAIN.
void InjectThreadCreateFailure(int times = 1);

// Test hooks: the pool's system threads, all and those parked; how long a
// parked one waits (kParkedThreadLife unless set).
struct ThreadPoolCounts {
    size_t Alive = 0;
    size_t Parked = 0;
};
ThreadPoolCounts ThreadPoolNow();
void SetParkedThreadLife(std::chrono::milliseconds life);

} // namespace dorvel
