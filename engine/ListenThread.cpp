#include "ListenThread.h"

#include "DataThread.h"
#include "Exception.h"

namespace dorvel {

TListenThread::TListenThread(MainThreadDispatcher& dispatcher, ConsoleNotifications& console)
    : TThread(dispatcher), console_(console)
{
}

void TListenThread::StartWorker(TSocket client)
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
    for (;;) {
        try {
            AddrLen = sizeof ClientAddr;
            const TSocket client = SockAccept(Sock, ClientAddr);
            if (client != INVALID_SOCKET && client != 0)
                StartWorker(client);
            else if (Terminated())
                return;
            Synchronize([this] { SyncCountHit(); });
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
