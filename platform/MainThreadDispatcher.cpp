#include "MainThreadDispatcher.h"

namespace dorvel {

MainThreadDispatcher::MainThreadDispatcher() : mainThread_(std::this_thread::get_id()) {}

MainThreadDispatcher::~MainThreadDispatcher() = default;

void MainThreadDispatcher::Synchronize(const std::function<void()>& step)
{
    if (IsMainThread()) {
        step();
        return;
    }
    QueuedStep pending(step);
    {
        std::unique_lock lock(mutex_);
        queue_.push_back(&pending);
        queued_.notify_all();
    }
    WakeMainThread();
    {
        std::unique_lock lock(pending.mutex);
        pending.finished.wait(lock, [&] { return pending.done; });
    }
    if (pending.error)
        std::rethrow_exception(pending.error);
}

bool MainThreadDispatcher::CheckSynchronize()
{
    bool ran = false;
    // One step at a time: a step that opens a modal dialog runs the queue
    // again from inside, and later steps must not overtake it.
    while (running_) {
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
        // The waiter owns the step's record: nothing touches it once the
        // lock is released.
        std::lock_guard lock(pending->mutex);
        pending->done = true;
        pending->finished.notify_one();
        ran = true;
    }
    return ran;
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
