#include "ListenThread.h"

#include "DataThread.h"
#include "Exception.h"

#include <algorithm>
#include <thread>

namespace dorvel {

std::chrono::milliseconds AcceptPause(int failuresInARow)
{
    constexpr std::chrono::milliseconds kFirst { 50 };
    constexpr std::chrono::milliseconds kLongest { 1000 };
    if (failuresInARow <= 0)
        return {};
    // 50 ms << 5 is past the longest pause already.
    return std::min(kFirst * (1 << std::min(failuresInARow - 1, 5)), kLongest);
}

TListenThread::TListenThread(MainThreadDispatcher& dispatcher, ConsoleNotifications& console)
    : TThread(dispatcher), console_(console)
{
}

void TListenThread::StartWorker(TSocket client, std::chrono::steady_clock::time_point acceptTime,
                                std::chrono::system_clock::time_point acceptedAt)
{
    std::string host;
    if (!SockHostByAddr(ClientAddr, host))
        host = "Unknown";
    TDataThread* worker = nullptr;
    try {
        worker = new TDataThread(Dispatcher(), console_);
        worker->Sock = client;
        worker->RemoteHost = std::move(host);
        worker->RemoteAddr = SockDottedAddr(ClientAddr);
        worker->AcceptTime = acceptTime;
        worker->AcceptedAt = acceptedAt;
        worker->Start();
    } catch (...) {
        // No worker serves this connection: nobody else will close it.
        delete worker;
        SockClose(client);
        throw;
    }
}

void TListenThread::Execute()
{
    int failuresInARow = 0;
    for (;;) {
        try {
            AddrLen = sizeof ClientAddr;
            const TSocket client = SockAccept(Sock, ClientAddr);
            // The client's wait starts here; the host look-up is part of it.
            const auto acceptTime = std::chrono::steady_clock::now();
            const auto acceptedAt = std::chrono::system_clock::now();
            const bool accepted = client != INVALID_SOCKET && client != 0;
            failuresInARow = accepted ? 0 : failuresInARow + 1;
            if (accepted)
                StartWorker(client, acceptTime, acceptedAt);
            else if (Terminated())
                return;
            Synchronize([this] { SyncCountHit(); });
            // Every attempt is counted; the pause only spaces the attempts.
            std::this_thread::sleep_for(AcceptPause(failuresInARow));
        } catch (...) {
            if (Terminated())
                return;
            ErrorMsg = ExceptionMessage(std::current_exception()) + " --> Listen Thread";
            try {
                Synchronize([this] { SyncShowError(); });
            } catch (...) {
                // The error status could not be shown; nothing is left to tell.
            }
        }
    }
}

void TListenThread::SyncCountHit()
{
    console_.IncHits();
}

void TListenThread::SyncShowError()
{
    console_.SetErrorStatus(ErrorMsg);
}

} // namespace dorvel
