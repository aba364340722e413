#include "ThreadPool.h"

#include "FaultGuard.h"
#include "Thread.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dorvel {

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

// The body of every system thread of the pool.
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
        RunThreadObject(job);
        if (FaultRecoveredOnThisThread())
            return;
        lock.lock();
        if (pool.parked.size() >= TThread::kMaxParkedThreads)
            return;
        carrier->parked = true;
        pool.parked.push_back(carrier);
    }
}

} // namespace

ThreadCarrier* TakeCarrier()
{
    ThreadPool& pool = Pool();
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.parked.empty()) {
            ThreadCarrier* carrier = pool.parked.back();
            Unpark(pool, carrier);
            return carrier;
        }
        ++pool.alive;
    }
    auto carrier = std::make_unique<ThreadCarrier>();
    try {
        std::thread(RunCarrier, carrier.get()).detach();
    } catch (...) {
        std::lock_guard lock(pool.mutex);
        --pool.alive;
        throw;
    }
    // The new thread owns it now.
    return carrier.release();
}

void StartCarrier(ThreadCarrier* carrier, TThread* thread)
{
    ThreadPool& pool = Pool();
    std::lock_guard lock(pool.mutex);
    carrier->job = thread;
    // Under the lock: once it is released the carrier may run the object,
    // free it and end.
    carrier->wake.notify_one();
}

void ReturnCarrier(ThreadCarrier* carrier)
{
    ThreadPool& pool = Pool();
    std::lock_guard lock(pool.mutex);
    if (pool.parked.size() < TThread::kMaxParkedThreads) {
        carrier->parked = true;
        pool.parked.push_back(carrier);
    } else {
        carrier->quit = true;
        carrier->wake.notify_one();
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

} // namespace dorvel
