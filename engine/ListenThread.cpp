#include "ListenThread.h"

#include "AnswerWriter.h"
#include "DataThread.h"
#include "Exception.h"
#include "FaultGuard.h"
#include "Resources.h"
#include "Responses.h"

#include <algorithm>
#include <memory>
#include <thread>

namespace dorvel {

namespace {

// At its end a worker serves the next connection that waits already, on the
// same thread: while connections keep coming, they are not handed one by one
// from the listener's thread to parked ones, each hand-over a wake.
class TCountedWorker final : public TDataThread {
public:
    TCountedWorker(MainThreadDispatcher& dispatcher, ConsoleNotifications& console, TConnection connection,
                   TThread::Carrier carrier, TListenThread& listener)
        : TDataThread(dispatcher, console, std::move(connection), carrier), listener_(listener)
    {
    }

protected:
    DORVEL_PASSES_FORCED_UNWIND void Execute() override
    {
        TDataThread::Execute();
        // A thread that abandoned frames to a fault serves nothing more.
        if (!FaultRecoveredOnThisThread())
            listener_.TakeWaiting();
    }

private:
    TListenThread& listener_;
};

// The text a failure caught now is shown with, marked as the listener's.
std::string ListenFailureText()
{
    return ExceptionMessage(std::current_exception()) + " --> Listen Thread";
}

} // namespace

std::chrono::milliseconds AcceptPause(int failuresInARow)
{
    constexpr std::chrono::milliseconds kFirst { 50 };
    constexpr std::chrono::milliseconds kLongest { 1000 };
    if (failuresInARow <= 0)
        return {};
    // 50 ms << 5 is past the longest pause already.
    return std::min(kFirst * (1 << std::min(failuresInARow - 1, 5)), kLongest);
}

TListenThread::TListenThread(MainThreadDispatcher& dispatcher, ConsoleNotifications& console, std::vector<TSocket> socks,
                             const ServerLimits& limits, uint64_t descriptorLimit, size_t ceiling)
    : TThread(dispatcher), DescriptorLimit(descriptorLimit), Ceiling(ceiling), socks_(std::move(socks)), console_(console),
      limits_(limits), peerNames_(limits_),
      bodies_(limits_.BodyBudget != 0 ? limits_.BodyBudget : DefaultBodyBudget(PhysicalMemory()))
{
}

TDataThread* TListenThread::NewWorker(TSocket client, const TPeerAddress& peer, TThread::Carrier carrier,
                                      size_t ending, std::chrono::steady_clock::time_point acceptTime,
                                      std::chrono::system_clock::time_point acceptedAt)
{
    TConnection connection;
    connection.Sock = client;
    connection.RemoteHost = peerNames_.NameOf(peer);
    connection.RemoteAddr = SockAddressText(peer);
    connection.RemotePort = SockAddressPort(peer);
    connection.AcceptTime = acceptTime;
    connection.AcceptedAt = acceptedAt;
    // A client that stops reading its answer holds the worker one pause
    // long at most: the answer writer waits for room that long.
    connection.Reading.PauseTime = limits_.PauseTime;
    connection.Reading.BodyRate = limits_.BodyRate;
    connection.Reading.BodyGrace = limits_.BodyGrace;
    connection.Reading.BusyBodyTime = limits_.BusyBodyTime;
    // Asked while the body is read: slots that filled since the accept
    // shorten its limits too. The worker itself is among those served.
    connection.Reading.NearCeiling = [this] { return NearCeiling(served_ - 1, Ceiling); };
    connection.Reading.Bodies = &bodies_;
    // The worker is counted from its creation: those served now, less those
    // ending, are the others.
    connection.Reading.HeadTime = HeadTimeFor(limits_, served_ - ending, Ceiling);
    connection.Reading.HeadDeadline = acceptTime + connection.Reading.HeadTime;
    // Counted from the worker's creation until the connection is let go:
    // with the worker, or after it when the main thread closes it.
    ++served_;
    connection.Counted = std::shared_ptr<void>(nullptr, [this](void*) { --served_; });
    return new TCountedWorker(Dispatcher(), console_, std::move(connection), carrier, *this);
}

void TListenThread::StartWorker(TSocket client, const TPeerAddress& peer,
                                std::chrono::steady_clock::time_point acceptTime,
                                std::chrono::system_clock::time_point acceptedAt)
{
    TDataThread* worker = nullptr;
    try {
        worker = NewWorker(client, peer, TThread::Carrier::Own, 0, acceptTime, acceptedAt);
        // Counted before the worker starts: the main thread takes the count
        // before the worker's record, which shows the counter.
        CountHit();
        worker->Start();
    } catch (...) {
        // No worker serves this connection: nobody else will close it.
        delete worker;
        SockClose(client);
        throw;
    }
}

void TListenThread::Stop()
{
    Terminate();
    // A worker accepting now is done with the listening socket once this lock is ours; any
    // later one finds the listener terminated.
    std::lock_guard wait(taking_);
}

void TListenThread::TakeWaiting()
{
    TPeerAddress peer {};
    TSocket client;
    {
        // Another worker accepting now takes what waits: this one does not
        // sleep for its turn.
        std::unique_lock lock(taking_, std::try_to_lock);
        if (!lock.owns_lock() || Terminated())
            return;
        client = SockAcceptWaiting(socks_, peer);
    }
    // None waits, or accept failed: the listener, which waits for the next
    // connection, tries it and counts the failure.
    if (client == INVALID_SOCKET || client == 0)
        return;
    const auto acceptTime = std::chrono::steady_clock::now();
    const auto acceptedAt = std::chrono::system_clock::now();
    // The calling worker is still counted among those served, and ends next.
    constexpr size_t kEnding = 1;
    TDataThread* worker = nullptr;
    bool turnedAway = false;
    try {
        if (NoRoomFor(client, kEnding)) {
            turnedAway = true;
            TurnAway(client, peer, acceptTime, acceptedAt);
            return;
        }
        worker = NewWorker(client, peer, TThread::Carrier::Creator, kEnding, acceptTime, acceptedAt);
        CountHit(true);
        worker->StartNext();
    } catch (...) {
        if (!turnedAway) {
            // No worker serves this connection: nobody else will close it.
            delete worker;
            SockClose(client);
        }
        ShowFailure();
    }
}

void TListenThread::Execute()
{
    int failuresInARow = 0;
    for (;;) {
        try {
            TPeerAddress peer {};
            const TSocket client = SockAccept(socks_, peer);
            // The client's wait starts here; the host look-up is part of it.
            const auto acceptTime = std::chrono::steady_clock::now();
            const auto acceptedAt = std::chrono::system_clock::now();
            const bool accepted = client != INVALID_SOCKET && client != 0;
            failuresInARow = accepted ? 0 : failuresInARow + 1;
            const bool busy = accepted && NoRoomFor(client, 0);
            if (busy)
                TurnAway(client, peer, acceptTime, acceptedAt);
            else if (accepted)
                StartWorker(client, peer, acceptTime, acceptedAt);
            else if (Terminated())
                return;
            // A worker's start counts its hit; a failed accept is counted too.
            if (!busy && !accepted)
                CountHit();
            // Every attempt is counted; the pause only spaces the attempts.
            std::this_thread::sleep_for(AcceptPause(failuresInARow));
        } catch (...) {
            if (Terminated())
                return;
            ShowFailure();
        }
    }
}

bool TListenThread::NoRoomFor(TSocket client, size_t ending) const
{
    const uint64_t reserve = limits_.DescriptorReserve;
    return served_ - ending >= Ceiling || static_cast<uint64_t>(client) + reserve >= DescriptorLimit;
}

void TListenThread::TurnAway(TSocket client, const TPeerAddress& peer,
                             std::chrono::steady_clock::time_point acceptTime,
                             std::chrono::system_clock::time_point acceptedAt)
{
    std::string page;
    MakeErrorResponse(kServerBusy, page, ErrorStatus::ServiceUnavailable);
    TAnswerWriter writer(client, limits_.PauseTime);
    writer.SendNowAndClose(page);
    HitAnswer answer = writer.Answer(acceptTime, false);
    // The name is looked up once the answer is out: the client does not
    // wait for it.
    THit hit;
    hit.Kind = HitKind::TurnedAway;
    hit.RemoteHost = peerNames_.NameOf(peer);
    hit.Error = kServerBusy;
    hit.Accepted = acceptedAt;
    hit.PeerAddress = SockAddressText(peer);
    hit.PeerPort = SockAddressPort(peer);
    // Counted like every accept; a count that fails does not keep the
    // record from the log. Either failure is shown as the listener's.
    std::exception_ptr failure;
    try {
        Synchronize([this] { SyncCountHit(); });
    } catch (...) {
        failure = std::current_exception();
    }
    HitKey key = 0;
    try {
        Synchronize([&] {
            console_.SetErrorStatus(kServerBusy);
            hit.Number = console_.HitCount();
            key = console_.AddHit(hit);
        });
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (key != 0)
        console_.PostHitAnswer(key, std::move(answer));
    if (failure)
        std::rethrow_exception(failure);
}

void TListenThread::SyncCountHit()
{
    console_.IncHits();
}

void TListenThread::CountHit(bool byWorker)
{
    // Queued, not waited for, while few are: the main thread takes the
    // counts in order, before any later step of this thread, and the next
    // accept does not wait for the window. With kCountsAhead queued the
    // listener waits for this one, so that it accepts no faster than the
    // window follows: workers waiting for their records would otherwise
    // pile up. A count that fails shows as the listener's failure and stops
    // nothing.
    if (byWorker || countsQueued_ < kCountsAhead) {
        ++countsQueued_;
        Post([this] {
            --countsQueued_;
            CountHitOrShowFailure();
        });
    } else {
        Synchronize([this] { CountHitOrShowFailure(); });
    }
}

void TListenThread::CountHitOrShowFailure()
{
    try {
        SyncCountHit();
    } catch (...) {
        try {
            console_.SetErrorStatus(ListenFailureText());
        } catch (...) {
            // The error status could not be shown; nothing is left to tell.
        }
    }
}

void TListenThread::ShowFailure()
{
    try {
        const std::string failure = ListenFailureText();
        Synchronize([&] { console_.SetErrorStatus(failure); });
    } catch (...) {
        // The error status could not be shown; nothing is left to tell.
    }
}

} // namespace dorvel
