#include "MainThreadDispatcher.h"

#include "EndSignals.h"

#include <climits>
#include <memory>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace dorvel {

namespace {

// Sleeps while word holds value; may return early (a signal, a spurious
// wake): the caller looks again.
void SleepWhile(const std::atomic<uint32_t>& word, uint32_t value)
{
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

// Wakes every thread sleeping on word.
void WakeAll(const std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex is a plain 32-bit word");

// Runs a step that nobody waits for: a failure it raises has nobody to be
// raised to, and stops nothing.
void RunPosted(const std::function<void()>& step)
{
    try {
        if (step)
            step();
    } catch (...) {
    }
}

} // namespace

MainThreadDispatcher::MainThreadDispatcher() : mainThread_(std::this_thread::get_id())
{
    batchEnding_.reserve(kMaxAfterBatch);
}

MainThreadDispatcher::~MainThreadDispatcher() = default;

void MainThreadDispatcher::Synchronize(const std::function<void()>& step)
{
    if (IsMainThread()) {
        step();
        return;
    }
    QueuedStep pending(step);
    Enqueue(&pending);
    for (;;) {
        // The batch count is read first: a batch that finishes this step
        // after the look below changes it, and the sleep does not begin.
        const uint32_t batches = finishedBatches_.load();
        if (pending.done.load())
            break;
        ++sleepers_;
        if (!pending.done.load())
            SleepWhile(finishedBatches_, batches);
        --sleepers_;
    }
    if (pending.error)
        std::rethrow_exception(pending.error);
}

void MainThreadDispatcher::Post(std::function<void()> step)
{
    Post(std::move(step), {});
}

void MainThreadDispatcher::Post(std::function<void()> step, std::function<void()> afterBatch)
{
    if (IsMainThread()) {
        RunPosted(step);
        if (afterBatch) {
            RunPosted(batchEnd_);
            RunPosted(afterBatch);
        }
        return;
    }
    auto queued = std::make_unique<QueuedStep>(std::move(step), std::move(afterBatch));
    Enqueue(queued.get());
    queued.release(); // the queue frees it
}

void MainThreadDispatcher::SetBatchEnd(std::function<void()> hook)
{
    batchEnd_ = std::move(hook);
}

void MainThreadDispatcher::Enqueue(QueuedStep* step)
{
    // Read first: once queued, a posted step may have run and been freed.
    const bool posted = step->posted;
    {
        std::unique_lock lock(mutex_);
        queue_.push_back(step);
        queued_.notify_all();
    }
    try {
        if (posted)
            WakeMainThreadForPosted();
        else
            WakeMainThread();
    } catch (...) {
        // Queued all the same: the next wake runs it.
    }
}

bool MainThreadDispatcher::CheckSynchronize()
{
    bool ran = false;
    // However the loop ends, the waiters of the steps finished so far are
    // woken: run from inside a step (a modal dialog), those the outer run
    // finished too, not only once that step returns.
    struct AtEnd {
        MainThreadDispatcher& dispatcher;
        ~AtEnd() { dispatcher.WakeFinished(); }
    } atEnd { *this };
    // One step at a time: a step that opens a modal dialog runs the queue
    // again from inside, and later steps must not overtake it.
    // Steps stop once an end signal has arrived: a queue of huge records
    // would otherwise hold the main loop, and the end, for seconds. What is
    // left waits for the end, which comes next.
    while (running_ && !EndSignalArrived()) {
        QueuedStep* pending;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                break;
            pending = queue_.front();
            queue_.pop_front();
        }
        try {
            (*pending->step)();
        } catch (...) {
            pending->error = std::current_exception();
        }
        ran = true;
        if (pending->posted) {
            if (!pending->afterBatch) {
                delete pending;
                continue;
            }
            KeepForBatchEnd(pending);
            continue;
        }
        // The waiter owns the step's record: nothing touches it once it is
        // marked done. A waiter that has not slept yet leaves at once.
        pending->done = true;
        finishedUnwoken_ = true;
    }
    // Also when this run, from inside a step, ran nothing: the steps before
    // that step have waited long enough.
    if (ran || !batchEnding_.empty())
        EndBatch();
    return ran;
}

void MainThreadDispatcher::KeepForBatchEnd(QueuedStep* step)
{
    try {
        batchEnding_.push_back(step);
    } catch (...) {
        // No room to keep it: its batch ends here.
        EndBatch();
        EndPosted(step);
        return;
    }
    // However busy the queue: the steps' shared work and their afterBatch
    // steps wait for at most a batch.
    if (batchEnding_.size() >= kMaxAfterBatch)
        EndBatch();
}

void MainThreadDispatcher::EndBatch()
{
    // The waiters of the steps finished so far go on first: their steps need
    // nothing of the batch's end, and a listener that waits for its count
    // does not wait for the closes too.
    WakeFinished();
    // Taken whole first: a step run from here that runs the queue again (a
    // modal box) ends its own batch, and nothing is run twice.
    std::vector<QueuedStep*> ending;
    ending.swap(batchEnding_);
    batchEnding_.swap(spareEnding_);
    try {
        batchEnding_.reserve(kMaxAfterBatch);
    } catch (...) {
        // Kept one at a time, or ended at once (KeepForBatchEnd).
    }
    RunPosted(batchEnd_);
    for (QueuedStep* step : ending)
        EndPosted(step);
    ending.clear();
    if (spareEnding_.capacity() == 0)
        spareEnding_.swap(ending);
}

void MainThreadDispatcher::EndPosted(QueuedStep* step)
{
    RunPosted(step->afterBatch);
    ++afterBatchesRun_;
    delete step;
}

void MainThreadDispatcher::WakeFinished()
{
    if (!std::exchange(finishedUnwoken_, false))
        return;
    ++finishedBatches_;
    if (sleepers_.load() > 0)
        WakeAll(finishedBatches_);
}

void MainThreadDispatcher::SetRunning(bool running)
{
    running_ = running;
    if (running)
        WakeMainThread();
}

size_t MainThreadDispatcher::Pending()
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void MainThreadDispatcher::WaitForWork(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    queued_.wait_for(lock, limit, [&] { return !queue_.empty() || woken_; });
    woken_ = false;
}

void MainThreadDispatcher::Wake()
{
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    queued_.notify_all();
}

} // namespace dorvel
