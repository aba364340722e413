/*
 * Counters, one per socket operation, let a test make chosen calls fail or wait. The Inject
 * functions arm a counter, and SeamFails, SeamWaits and SeamThreadCreateFails each use up one
 * count per call through TakeOne. Stalled callers sleep on a shared condition variable until
 * ReleaseSockStalls starts a new round.
 */
#include "TestSeams.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace dorvel {

namespace {

constexpr size_t kCalls = static_cast<size_t>(SockCall::Count);
std::array<std::atomic<int>, kCalls> injected {};
std::array<std::atomic<int>, kCalls> called {};
std::array<std::atomic<int>, kCalls> stalls {};
std::mutex stallMutex;
std::condition_variable stallReleased;
uint64_t stallRound = 0;
std::atomic<int> failCreations { 0 };

// Takes one of the counted times left, if any.
bool TakeOne(std::atomic<int>& left)
{
    int n = left.load();
    while (n > 0) {
        // A failed exchange reloads n, so the loop tests the fresh value: two threads cannot both
        // take the last count, and it never drops below zero.
        if (left.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

} // namespace

bool SeamFails(SockCall call)
{
    ++called[static_cast<size_t>(call)];
    if (!TakeOne(injected[static_cast<size_t>(call)]))
        return false;
    errno = EIO;
    return true;
}

void SeamWaits(SockCall call)
{
    if (!TakeOne(stalls[static_cast<size_t>(call)]))
        return;
    std::unique_lock lock(stallMutex);
    const uint64_t round = stallRound;
    // Comparing rounds sends spurious wakeups back to sleep.
    stallReleased.wait(lock, [&] { return stallRound != round; });
}

bool SeamFailsLater(SockCall call)
{
    // Only looks: the count stays for the SeamFails call that takes it.
    return injected[static_cast<size_t>(call)].load() > 0;
}

bool SeamThreadCreateFails()
{
    return TakeOne(failCreations);
}

void InjectSockFailure(SockCall call, int times)
{
    injected[static_cast<size_t>(call)] = times;
}

void ClearSockFailures()
{
    for (auto& left : injected)
        left = 0;
}

void InjectSockStall(SockCall call, int times)
{
    stalls[static_cast<size_t>(call)] = times;
}

void ReleaseSockStalls()
{
    for (auto& left : stalls)
        left = 0;
    std::lock_guard lock(stallMutex);
    ++stallRound;
    stallReleased.notify_all();
}

int SockCalls(SockCall call)
{
    return called[static_cast<size_t>(call)];
}

void InjectThreadCreateFailure(int times)
{
    failCreations = times;
}

} // namespace dorvel
