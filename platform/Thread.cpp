#include "Thread.h"

#include "Exception.h"
#include "FaultGuard.h"
#include "FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cxxabi.h>
#include <linux/futex.h>
#include <malloc.h>
#include <memory>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dorvel {

namespace {
std::atomic<int> failCreations { 0 };
}

void InjectThreadCreateFailure(int times)
{
    failCreations = times;
}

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

} // namespace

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

bool MainThreadDispatcher::CheckSynchronize()
{
    bool ran = false;
    // Run from inside a step (a modal dialog): the waiters of the steps the
    // outer run finished so far are woken now, not when that step returns.
    WakeFinished();
    // However the loop ends, the waiters of the steps it ran are woken.
    struct AtEnd {
        MainThreadDispatcher& dispatcher;
        ~AtEnd() { dispatcher.WakeFinished(); }
    } atEnd { *this };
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
        // The waiter owns the step's record: nothing touches it once it is
        // marked done. A waiter that has not slept yet leaves at once.
        pending->done = true;
        finishedUnwoken_ = true;
        ran = true;
    }
    return ran;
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

// A system thread of the pool, and the object it is to run next. The pool's
// mutex guards every field.
struct ThreadCarrier {
    std::condition_variable wake;
    TThread* job = nullptr;
    bool parked = false;
    bool quit = false;
};

namespace {

struct ThreadPool {
    std::mutex mutex;
    // The last one parked is taken first: its stack is still in the caches.
    std::vector<ThreadCarrier*> parked;
    size_t alive = 0;
    std::chrono::milliseconds life = TThread::kParkedThreadLife;
};

constexpr std::chrono::milliseconds kReleaseMemoryAfter { 1000 };

// Never destroyed: parked threads still use it while the process ends.
ThreadPool& Pool()
{
    static auto* pool = new ThreadPool;
    return *pool;
}

// The object whose Execute runs on this thread: its destructor, called here
// by FreeOnTerminate, has nothing to wait for.
thread_local TThread* runningHere = nullptr;

// Gives the pages of this thread's stack below the caller's frame back to
// the system, as an ending thread's stack is given back: a parked thread
// would otherwise keep what its deepest request touched. Then the free
// memory of the heap: blocks that a burst of requests freed stay mapped
// while threads that used them live on.
__attribute__((noinline)) void ReleaseUnusedMemory()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void* low = nullptr;
    size_t size = 0;
    const int got = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    if (got != 0)
        return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<uintptr_t>(low) + page - 1) & ~(page - 1);
    // A page of room below this frame, for the calls made from here.
    const auto end = (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - page) & ~(page - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    malloc_trim(0);
}

void Unpark(ThreadPool& pool, ThreadCarrier* carrier)
{
    pool.parked.erase(std::find(pool.parked.begin(), pool.parked.end(), carrier));
    carrier->parked = false;
}

} // namespace

void RunCarrier(ThreadCarrier* carrier)
{
    ThreadPool& pool = Pool();
    std::unique_lock lock(pool.mutex, std::defer_lock);
    // However the thread leaves, a forced unwind out of Execute included,
    // the pool forgets it and its carrier is freed.
    struct Leave {
        ThreadPool& pool;
        std::unique_lock<std::mutex>& lock;
        std::unique_ptr<ThreadCarrier> carrier;
        ~Leave()
        {
            if (!lock.owns_lock())
                lock.lock();
            if (carrier->parked)
                Unpark(pool, carrier.get());
            --pool.alive;
        }
    } leave { pool, lock, std::unique_ptr<ThreadCarrier>(carrier) };

    lock.lock();
    for (;;) {
        // Taken by a suspended object, it waits for Start however long it
        // takes; parked, for kParkedThreadLife. Parked and unused for a
        // second, it first gives back memory it no longer uses: not after
        // every object, which would cost each request page faults.
        bool memoryReleased = false;
        while (!carrier->job) {
            if (carrier->quit)
                return;
            const bool releaseFirst = carrier->parked && !memoryReleased && kReleaseMemoryAfter < pool.life;
            const auto wait = releaseFirst ? kReleaseMemoryAfter : pool.life;
            if (carrier->wake.wait_for(lock, wait) == std::cv_status::timeout && !carrier->job && carrier->parked) {
                if (!releaseFirst)
                    return;
                lock.unlock();
                ReleaseUnusedMemory();
                lock.lock();
                memoryReleased = true;
            }
        }
        TThread* job = std::exchange(carrier->job, nullptr);
        lock.unlock();
        runningHere = job;
        job->Run();
        runningHere = nullptr;
        if (FaultRecoveredOnThisThread())
            return;
        lock.lock();
        if (pool.parked.size() >= TThread::kMaxParkedThreads)
            return;
        carrier->parked = true;
        pool.parked.push_back(carrier);
    }
}

ThreadPoolCounts ThreadPoolNow()
{
    ThreadPool& pool = Pool();
    std::lock_guard lock(pool.mutex);
    return { pool.alive, pool.parked.size() };
}

void SetParkedThreadLife(std::chrono::milliseconds life)
{
    ThreadPool& pool = Pool();
    std::lock_guard lock(pool.mutex);
    pool.life = life;
    // Parked threads wait again, for the new time.
    for (ThreadCarrier* carrier : pool.parked)
        carrier->wake.notify_one();
}

TThread::TThread(MainThreadDispatcher& dispatcher) : dispatcher_(dispatcher)
{
    int n = failCreations.load();
    while (n > 0 && !failCreations.compare_exchange_weak(n, n - 1)) {
    }
    if (n > 0)
        throw Exception(Format("Thread creation error: %s", SysErrorText(EAGAIN).c_str()));
    ThreadPool& pool = Pool();
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.parked.empty()) {
            carrier_ = pool.parked.back();
            Unpark(pool, carrier_);
            return;
        }
        ++pool.alive;
    }
    auto carrier = std::make_unique<ThreadCarrier>();
    try {
        std::thread(RunCarrier, carrier.get()).detach();
    } catch (const std::system_error& e) {
        {
            std::lock_guard lock(pool.mutex);
            --pool.alive;
        }
        throw Exception(Format("Thread creation error: %s", SysErrorText(e.code().value()).c_str()));
    }
    // The new thread owns it now.
    carrier_ = carrier.release();
}

TThread::~TThread()
{
    if (runningHere == this)
        return;
    std::unique_lock lock(mutex_);
    if (state_ == State::Suspended) {
        lock.unlock();
        // Never started: its system thread waits for the next object.
        ThreadPool& pool = Pool();
        std::lock_guard poolLock(pool.mutex);
        if (pool.parked.size() < kMaxParkedThreads) {
            carrier_->parked = true;
            pool.parked.push_back(carrier_);
        } else {
            carrier_->quit = true;
            carrier_->wake.notify_one();
        }
        return;
    }
    stateChanged_.wait(lock, [&] { return state_ == State::Finished; });
}

void TThread::Start()
{
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Suspended)
            throw Exception(Format("Thread Error: %s (%d)", SysErrorText(EINVAL).c_str(), EINVAL));
        state_ = State::Started;
    }
    ThreadCarrier* carrier = std::exchange(carrier_, nullptr);
    ThreadPool& pool = Pool();
    std::lock_guard lock(pool.mutex);
    carrier->job = this;
    // Under the lock: once it is released the carrier may run this object,
    // free it and end.
    carrier->wake.notify_one();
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
