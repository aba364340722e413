#include "Thread.h"

#include "Exception.h"
#include "FaultGuard.h"
#include "FileSystem.h"
#include "Seams.h"

#include <cerrno>
#include <cxxabi.h>
#include <system_error>
#include <utility>

namespace dorvel {

namespace {

// The object whose Execute runs on this thread: its destructor, called here
// by FreeOnTerminate, has nothing to wait for.
thread_local TThread* runningHere = nullptr;
// The object to run on this thread once runningHere has ended (StartNext).
thread_local TThread* nextHere = nullptr;
std::atomic<uint64_t> objectsStarted { 0 };

[[noreturn]] void ThrowThreadError()
{
    throw Exception(Format("Thread Error: %s (%d)", SysErrorText(EINVAL).c_str(), EINVAL));
}

} // namespace

uint64_t ObjectsStarted()
{
    return objectsStarted.load(std::memory_order_relaxed);
}

void RunThreadObject(TThread* thread)
{
    while (thread) {
        objectsStarted.fetch_add(1, std::memory_order_relaxed);
        runningHere = thread;
        thread->Run();
        runningHere = nullptr;
        thread = std::exchange(nextHere, nullptr);
    }
}

TThread::TThread(MainThreadDispatcher& dispatcher, Carrier carrier) : dispatcher_(dispatcher)
{
    if (carrier == Carrier::Creator)
        return;
    if (SeamThreadCreateFails())
        throw Exception(Format("Thread creation error: %s", SysErrorText(EAGAIN).c_str()));
    try {
        carrier_ = TakeCarrier();
    } catch (const std::system_error& e) {
        throw Exception(Format("Thread creation error: %s", SysErrorText(e.code().value()).c_str()));
    }
}

TThread::~TThread()
{
    if (runningHere == this)
        return;
    std::unique_lock lock(mutex_);
    if (state_ == State::Suspended) {
        lock.unlock();
        // Never started: its system thread waits for the next object.
        if (carrier_)
            ReturnCarrier(carrier_);
        return;
    }
    stateChanged_.wait(lock, [&] { return state_ == State::Finished; });
}

void TThread::Start()
{
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Suspended || !carrier_)
            ThrowThreadError();
        state_ = State::Started;
    }
    StartCarrier(std::exchange(carrier_, nullptr), this);
}

void TThread::StartNext()
{
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Suspended || carrier_ || !runningHere || nextHere)
            ThrowThreadError();
        state_ = State::Started;
    }
    nextHere = this;
}

void TThread::WaitFor()
{
    if (runningHere == this)
        return;
    std::unique_lock lock(mutex_);
    stateChanged_.wait(lock, [&] { return state_ != State::Started; });
}

DORVEL_PASSES_FORCED_UNWIND void TThread::Run()
{
    // Set before Start, which handed this object over under the pool's lock.
    const bool freeOnTerminate = FreeOnTerminate;
    try {
        Execute();
    } catch (const abi::__forced_unwind&) {
        // The thread is ending (pthread_exit in foreign code): let it end,
        // and free the object on the way out. Its system thread leaves the
        // pool as it unwinds.
        if (freeOnTerminate)
            delete this;
        else
            Finish();
        throw;
    } catch (...) {
        // Execute has no caller to report to; its own top level reports.
    }
    if (freeOnTerminate)
        delete this;
    else
        Finish();
}

void TThread::Finish()
{
    std::lock_guard lock(mutex_);
    state_ = State::Finished;
    stateChanged_.notify_all();
}

} // namespace dorvel
