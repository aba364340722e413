#include "ThreadPool.h"

#include "FaultGuard.h"
#include "Process.h"
#include "Thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dorvel {

// A system thread of the pool, and the object it is to run next. The pool's
// mutex guards parked and quit. The object is handed over without the
// mutex: the thread sleeps on a word of its own, and the starter wakes it
// with one call, so a started thread never waits for the starter to let go
// of the pool. Carriers are never freed, only used again: a wake may still
// reach one whose thread has ended, and then wakes nobody.
struct ThreadCarrier {
    std::atomic<TThread*> job { nullptr };
    // Changes at every hand-over and every notice of the pool; the thread
    // sleeps while it does not.
    std::atomic<uint32_t> signal { 0 };
    bool parked = false;
    bool quit = false;
};

namespace {

struct ThreadPool {
    std::mutex mutex;
    // The last one parked is taken first: its stack is still in the caches.
    std::vector<ThreadCarrier*> parked;
    // Carriers of ended threads, for new ones.
    std::vector<ThreadCarrier*> unused;
    size_t alive = 0;
    std::chrono::milliseconds life = TThread::kParkedThreadLife;
};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex is a plain 32-bit word");

// Sleeps while word holds value, at most limit; may return early (a signal,
// a spurious wake): the caller looks again. Returns false once the time is up.
bool SleepWhile(const std::atomic<uint32_t>& word, uint32_t value, std::chrono::milliseconds limit)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    timespec wait { static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::nanoseconds(limit - seconds).count()) };
    return syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, &wait, nullptr, 0) == 0 || errno != ETIMEDOUT;
}

// Wakes the carrier's thread, should it sleep.
void Notify(ThreadCarrier* carrier)
{
    ++carrier->signal;
    syscall(SYS_futex, &carrier->signal, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

constexpr std::chrono::milliseconds kReleaseMemoryAfter { 1000 };
// More objects than this started while a thread sat parked kReleaseMemoryAfter
// long: the server is busy, and the heap's free memory is left to them.
constexpr uint64_t kBusyObjects = 100;

// Never destroyed: parked threads still use it while the process ends.
ThreadPool& Pool()
{
    static auto* pool = new ThreadPool;
    return *pool;
}

// Gives the pages of this thread's stack below the caller's frame back to
// the system, as an ending thread's stack is given back: a parked thread
// would otherwise keep what its deepest request touched. Then, with heapToo,
// the free memory of the whole heap: blocks that a burst of requests freed
// stay mapped while threads that used them live on. While the burst lasts
// its threads would only take them back page fault by page fault (a large
// file's first 64 KiB kept for the window, say).
__attribute__((noinline)) void ReleaseUnusedMemory(bool heapToo)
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
    if (heapToo)
        ReleaseFreeMemory();
}

void Unpark(ThreadPool& pool, ThreadCarrier* carrier)
{
    pool.parked.erase(std::find(pool.parked.begin(), pool.parked.end(), carrier));
    carrier->parked = false;
}

// The pool's threads (the listener's, the workers') run as batch work
// (SCHED_BATCH, at the same share of the processor), unless
// DORVEL_BATCH_WORKERS is 0: a thread woken for its record's end, a
// connection or a count then waits for the running one's turn to end
// instead of taking the processor from it. The window's thread, mid-batch
// of records, and clients on the same processor are no longer switched
// away from at every wake; that spares about a quarter of the processor
// time per hit. Programs the server starts run under the normal policy
// again (LaunchHidden).
// Read once, before main: the environment may change later, and reading
// it while another thread changes it is a race.
const bool batchWork = [] {
    const char* setting = std::getenv("DORVEL_BATCH_WORKERS");
    return !(setting && std::string_view(setting) == "0");
}();

void ScheduleAsBatchWork()
{
    if (!batchWork)
        return;
    const sched_param none {};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
}

// The body of every system thread of the pool.
void RunCarrier(ThreadCarrier* carrier)
{
    ScheduleAsBatchWork();
    ThreadPool& pool = Pool();
    std::unique_lock lock(pool.mutex, std::defer_lock);
    // However the thread leaves, a forced unwind out of Execute included,
    // the pool forgets it and its carrier is kept for another thread.
    struct Leave {
        ThreadPool& pool;
        std::unique_lock<std::mutex>& lock;
        ThreadCarrier* carrier;
        ~Leave()
        {
            if (!lock.owns_lock())
                lock.lock();
            if (carrier->parked)
                Unpark(pool, carrier);
            carrier->quit = false;
            pool.unused.push_back(carrier);
            --pool.alive;
        }
    } leave { pool, lock, carrier };

    for (;;) {
        // Taken by a suspended object, it waits for Start however long it
        // takes; parked, for kParkedThreadLife. Parked and unused for a
        // second, it first gives back memory it no longer uses: not after
        // every object, which would cost each request page faults; the
        // heap's only once objects have all but stopped coming.
        bool memoryReleased = false;
        const uint64_t startedBefore = ObjectsStarted();
        TThread* job;
        for (;;) {
            // The word is read first: a hand-over after the look below
            // changes it, and the sleep does not begin.
            const uint32_t seen = carrier->signal.load();
            if ((job = carrier->job.exchange(nullptr)) != nullptr)
                break;
            lock.lock();
            if (carrier->quit)
                return;
            const bool releaseFirst = carrier->parked && !memoryReleased && kReleaseMemoryAfter < pool.life;
            const auto wait = releaseFirst ? kReleaseMemoryAfter : pool.life;
            lock.unlock();
            if (SleepWhile(carrier->signal, seen, wait))
                continue;
            lock.lock();
            if (carrier->parked && !carrier->job.load()) {
                if (!releaseFirst)
                    return;
                lock.unlock();
                ReleaseUnusedMemory(ObjectsStarted() - startedBefore <= kBusyObjects);
                memoryReleased = true;
                continue;
            }
            lock.unlock();
        }
        RunThreadObject(job);
        if (FaultRecoveredOnThisThread())
            return;
        lock.lock();
        if (pool.parked.size() >= TThread::kMaxParkedThreads)
            return;
        carrier->parked = true;
        pool.parked.push_back(carrier);
        lock.unlock();
    }
}

} // namespace

ThreadCarrier* TakeCarrier()
{
    ThreadPool& pool = Pool();
    ThreadCarrier* carrier = nullptr;
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.parked.empty()) {
            ThreadCarrier* parked = pool.parked.back();
            Unpark(pool, parked);
            return parked;
        }
        ++pool.alive;
        if (!pool.unused.empty()) {
            carrier = pool.unused.back();
            pool.unused.pop_back();
        }
    }
    try {
        if (!carrier)
            carrier = new ThreadCarrier;
        std::thread(RunCarrier, carrier).detach();
    } catch (...) {
        std::lock_guard lock(pool.mutex);
        --pool.alive;
        if (carrier)
            pool.unused.push_back(carrier);
        throw;
    }
    return carrier;
}

void StartCarrier(ThreadCarrier* carrier, TThread* thread)
{
    carrier->job = thread;
    // Once the object is handed over its thread may run it and end: the
    // wake then reaches a carrier kept for later, and wakes nobody.
    Notify(carrier);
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
        Notify(carrier);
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
        Notify(carrier);
}

} // namespace dorvel
