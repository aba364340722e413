// The listener: accepts connections one after another and starts a worker
// for each. A worker that has answered serves a connection that waits
// already itself, counted and limited as the listener's are (TakeWaiting).
#pragma once

#include "BodyBudget.h"
#include "ConsoleNotifications.h"
#include "Limits.h"
#include "PeerNames.h"
#include "Sockets.h"
#include "Thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace dorvel {

class TDataThread;

// How long the listener waits after the given number of failed accepts in a
// row: 50 ms, doubling to at most 1 s. A failed accept (no descriptor left,
// for one) fails again at once; without a pause the listener would spin and
// the hit counter would race away.
std::chrono::milliseconds AcceptPause(int failuresInARow);

// The text a connection past the ceiling or the descriptor reserve is
// answered and logged with.
inline constexpr const char* kServerBusy = "Server busy";

class TListenThread : public TThread {
public:
    // Accepts on the listening sockets under these limits for its whole
    // life: descriptorLimit is the descriptor limit in force, ceiling the
    // most connections served at once (ConnectionCeiling).
    TListenThread(MainThreadDispatcher& dispatcher, ConsoleNotifications& console, std::vector<TSocket> socks,
                  const ServerLimits& limits, uint64_t descriptorLimit, size_t ceiling);

    const uint64_t DescriptorLimit;
    const size_t Ceiling;

    // Connections served now: each worker from its start to its end.
    size_t Served() const { return served_; }

    // Main thread, before its sockets are closed: asks the listener to end,
    // and from its return no worker takes a connection from them.
    void Stop();
    // A worker at its end, on its own thread: accepts a connection that
    // waits already, counts it as the listener does and serves it on this
    // thread next (TThread::StartNext), or turns it away. Nothing when none
    // waits, or after Stop. Never fails.
    void TakeWaiting();

protected:
    void Execute() override;

private:
    // Starts the worker for an accepted connection and counts it just
    // before; on failure the connection is closed and the failure raised. A
    // worker that could not be created is not counted; one whose thread
    // could not start is, as a failed accept is.
    void StartWorker(TSocket client, const TPeerAddress& peer, std::chrono::steady_clock::time_point acceptTime,
                     std::chrono::system_clock::time_point acceptedAt);
    // The worker for an accepted connection, counted among those served and
    // set up to serve it; ending: workers counted that are about to end.
    TDataThread* NewWorker(TSocket client, const TPeerAddress& peer, TThread::Carrier carrier, size_t ending,
                           std::chrono::steady_clock::time_point acceptTime,
                           std::chrono::system_clock::time_point acceptedAt);
    // Whether a connection just accepted finds no room: the ceiling is
    // reached, or its descriptor is one of the reserve's (every lower
    // number is taken); ending as for NewWorker.
    bool NoRoomFor(TSocket client, size_t ending) const;
    // Answers a connection that finds no room with the "Server busy" page
    // (503) at once, closes it, counts it and logs it as a failed request.
    void TurnAway(TSocket client, const TPeerAddress& peer, std::chrono::steady_clock::time_point acceptTime,
                  std::chrono::system_clock::time_point acceptedAt);
    void SyncCountHit();
    // Counts an accept through the main thread. The listener waits when
    // kCountsAhead counts are queued already; a worker (byWorker) never:
    // its record's hand-off, which comes next, holds it.
    void CountHit(bool byWorker = false);
    // Main thread: counts the hit, and shows a count that fails on the
    // error status as the listener's failure.
    void CountHitOrShowFailure();
    // Shows a failure of the listener's own on the error status.
    void ShowFailure();

    const std::vector<TSocket> socks_;
    ConsoleNotifications& console_;
    const ServerLimits limits_;
    TPeerNames peerNames_;
    // Shared by the workers' reads; lives as long as the listener.
    TBodyBudget bodies_;
    std::atomic<size_t> served_ { 0 };
    // Counts queued for the main thread and not yet taken; at most
    // kCountsAhead before the listener waits for one.
    static constexpr int kCountsAhead = 8;
    std::atomic<int> countsQueued_ { 0 };
    // Held by a worker while it accepts, and by Stop: socks_ are not closed
    // under an accept, nor a descriptor of the same number taken for it.
    std::mutex taking_;
};

} // namespace dorvel
