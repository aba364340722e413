#include "Thread.h"

#include "Exception.h"
#include "FaultGuard.h"
#include "FileSystem.h"

#include <cerrno>
#include <cxxabi.h>
#include <system_error>

namespace dorvel {

namespace {
std::atomic<int> failCreations { 0 };
}

void InjectThreadCreateFailure(int times)
{
    failCreations = times;
}

MainThreadDispatcher::MainThreadDispatcher() : mainThread_(std::this_thread::get_id()) {}

MainThreadDispatcher::~MainThreadDispatcher() = default;

void MainThreadDispatcher::Synchronize(const std::function<void()>& step)
{
    if (IsMainThread()) {
        step();
        return;
    }
    QueuedStep pending { &step, nullptr };
    {
        std::unique_lock lock(mutex_);
        queue_.push_back(&pending);
        queued_.notify_all();
    }
    WakeMainThread();
    pending.done.acquire();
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
        // The waiter owns the step's record: nothing touches it after this.
        pending->done.release();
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

TThread::TThread(MainThreadDispatcher& dispatcher) : dispatcher_(dispatcher)
{
    int n = failCreations.load();
    while (n > 0 && !failCreations.compare_exchange_weak(n, n - 1)) {
    }
    if (n > 0)
        throw Exception(Format("Thread creation error: %s", SysErrorText(EAGAIN).c_str()));
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        throw Exception(Format("Thread creation error: %s", SysErrorText(e.code().value()).c_str()));
    }
}

TThread::~TThread()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            if (state_ == State::Suspended)
                state_ = State::Cancelled;
        }
        stateChanged_.notify_all();
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void TThread::Start()
{
    std::unique_lock lock(mutex_);
    if (state_ != State::Suspended)
        throw Exception(Format("Thread Error: %s (%d)", SysErrorText(EINVAL).c_str(), EINVAL));
    state_ = State::Started;
    // Once the lock is released the thread may finish and free this object:
    // detach and notify while still holding it.
    if (FreeOnTerminate)
        thread_.detach();
    stateChanged_.notify_all();
}

void TThread::WaitFor()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

DORVEL_PASSES_FORCED_UNWIND void TThread::Run()
{
    bool freeOnTerminate;
    {
        std::unique_lock lock(mutex_);
        stateChanged_.wait(lock, [&] { return state_ != State::Suspended; });
        if (state_ == State::Cancelled)
            return;
        freeOnTerminate = FreeOnTerminate;
    }
    try {
        Execute();
    } catch (const abi::__forced_unwind&) {
        // The thread is ending (pthread_exit in foreign code): let it end,
        // and free the object on the way out.
        if (freeOnTerminate)
            delete this;
        throw;
    } catch (...) {
        // Execute has no caller to report to; its own top level reports.
    }
    if (freeOnTerminate)
        delete this;
}

} // namespace dorvel
