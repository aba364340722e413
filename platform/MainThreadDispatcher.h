// The synchronous hand-off of steps from other threads to the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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
        // Each waiter sleeps on its own: finishing a step wakes only its
        // caller, not every thread that waits for the main thread. A plain
        // sleep: a waiter that spins and yields first takes the processor
        // from the main thread it waits for.
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    };

    std::thread::id mainThread_;
    std::atomic<bool> running_ { false };
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<QueuedStep*> queue_;
    bool woken_ = false;
};

} // namespace dorvel
