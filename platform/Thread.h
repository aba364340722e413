// Threads created suspended, as the Windows thread class has them.
#pragma once

#include "MainThreadDispatcher.h"
#include "ThreadPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

namespace dorvel {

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

    // Where an object runs: on a system thread of its own, taken when it is
    // created, or on the pool thread that creates it, once the object
    // running there has ended (StartNext).
    enum class Carrier { Own, Creator };

    // Takes a system thread for this object (Carrier::Own), suspended.
    // Throws "Thread creation error: %s".
    explicit TThread(MainThreadDispatcher& dispatcher, Carrier carrier = Carrier::Own);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Lets the thread run Execute. Throws "Thread Error: %s (%d)" when the
    // thread was started already.
    void Start();
    // Start for an object created with Carrier::Creator by the Execute of
    // the object running on this pool thread: it runs here once that one
    // has ended, with no hand-over to another thread. Not after a fault was
    // turned into a result on this thread (FaultRecoveredOnThisThread).
    // Throws "Thread Error: %s (%d)" when started already or called
    // elsewhere.
    void StartNext();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Waits until Execute has returned, unless it never started; only
    // without FreeOnTerminate.
    void WaitFor();

    bool FreeOnTerminate = false;

protected:
    virtual void Execute() = 0;
    void Synchronize(const std::function<void()>& step) { dispatcher_.Synchronize(step); }
    // Queues step for the main thread without waiting (MainThreadDispatcher::Post).
    void Post(std::function<void()> step) { dispatcher_.Post(std::move(step)); }
    void Post(std::function<void()> step, std::function<void()> afterBatch)
    {
        dispatcher_.Post(std::move(step), std::move(afterBatch));
    }
    MainThreadDispatcher& Dispatcher() const { return dispatcher_; }

private:
    enum class State { Suspended, Started, Finished };
    friend void RunThreadObject(TThread* thread);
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

} // namespace dorvel
