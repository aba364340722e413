// The synchronous hand-off of steps from other threads to the main thread.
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
#include <vector>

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
    // Queues step for the main thread like Synchronize, in the same order,
    // but does not wait for it: for steps whose caller needs nothing back.
    // The step must catch its own failures; one that escapes is dropped.
    // On the main thread the step runs at once.
    void Post(std::function<void()> step);
    // The same, and afterBatch runs on the main thread once the batch that
    // ran step has ended: after the batch's end hook (SetBatchEnd), in the
    // order posted. A batch is the steps run one after another until the
    // queue is found empty, or until kMaxAfterBatch afterBatch steps wait; a
    // run of the queue from inside a step (a modal box) ends it too. On the
    // main thread step, the hook and afterBatch run at once. Throws only
    // when the step could not be queued.
    void Post(std::function<void()> step, std::function<void()> afterBatch);
    static constexpr size_t kMaxAfterBatch = 8;
    // Main thread: the one hook (a later call replaces it) that runs at the
    // end of every batch, before the batch's afterBatch steps; failures it
    // raises are dropped. Steps that share work (one write for many records)
    // finish it here.
    void SetBatchEnd(std::function<void()> hook);

    // Main thread: runs the steps queued so far, unless the loop is not
    // running; none once an end signal has arrived (EndSignalArrived).
    // Returns whether any step ran.
    bool CheckSynchronize();

    // Main thread: the main loop has started (true) or ended (false).
    void SetRunning(bool running);
    bool Running() const { return running_; }
    bool IsMainThread() const { return std::this_thread::get_id() == mainThread_; }
    // Steps queued and not yet taken by the main thread.
    size_t Pending();
    // Main thread: how many posted steps have had their afterBatch run.
    uint64_t AfterBatchesRun() const { return afterBatchesRun_; }

    // Plain main loops: blocks until a step is queued, Wake is called or
    // the time is up.
    void WaitForWork(std::chrono::milliseconds limit);
    void Wake();

protected:
    // Asks the main loop to call CheckSynchronize soon; any thread.
    virtual void WakeMainThread() {}
    // The same for a posted step: nobody waits for it, so the main loop may
    // take it a moment later together with others.
    virtual void WakeMainThreadForPosted() { WakeMainThread(); }

private:
    struct QueuedStep {
        explicit QueuedStep(const std::function<void()>& queued) : step(&queued) {}
        QueuedStep(std::function<void()>&& posted, std::function<void()>&& after)
            : owned(std::move(posted)), afterBatch(std::move(after)), step(&owned), posted(true)
        {
        }
        // A posted step's own copy: nobody waits for it, the queue frees it.
        std::function<void()> owned;
        std::function<void()> afterBatch;
        const std::function<void()>* step;
        const bool posted = false;
        std::exception_ptr error;
        std::atomic<bool> done { false };
    };
    // Queues a step and wakes the main thread. Throws only when the step
    // could not be queued: a wake that fails is made up by the next one.
    void Enqueue(QueuedStep* step);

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
    // Main thread: a posted step that has run waits for its batch's end.
    void KeepForBatchEnd(QueuedStep* step);
    // Main thread: ends the batch: the hook, then the afterBatch steps
    // waiting so far.
    void EndBatch();
    // Main thread: runs a posted step's afterBatch, counts it and frees
    // the step.
    void EndPosted(QueuedStep* step);
    std::function<void()> batchEnd_;
    // Main thread: posted steps whose afterBatch waits for the batch's end;
    // room for a whole batch is kept ahead, and the last batch's room is
    // kept for the next.
    std::vector<QueuedStep*> batchEnding_;
    std::vector<QueuedStep*> spareEnding_;
    uint64_t afterBatchesRun_ = 0;

    std::thread::id mainThread_;
    std::atomic<bool> running_ { false };
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<QueuedStep*> queue_;
    bool woken_ = false;
};

} // namespace dorvel
