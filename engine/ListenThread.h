// The listener: accepts connections one after another and starts a worker
// for each.
#pragma once

#include "ConsoleNotifications.h"
#include "Sockets.h"
#include "Thread.h"

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <string>

namespace dorvel {

// How long the listener waits after the given number of failed accepts in a
// row: 50 ms, doubling to at most 1 s. A failed accept (no descriptor left,
// for one) fails again at once; without a pause the listener would spin and
// the hit counter would race away.
std::chrono::milliseconds AcceptPause(int failuresInARow);

class TListenThread : public TThread {
public:
    TListenThread(MainThreadDispatcher& dispatcher, ConsoleNotifications& console);

    sockaddr_in ClientAddr {};
    int32_t AddrLen = 0;
    std::string ErrorMsg;
    TSocket Sock = 0;

protected:
    void Execute() override;

private:
    // Starts the worker for an accepted connection; on failure the
    // connection is closed and the failure raised.
    void StartWorker(TSocket client, std::chrono::steady_clock::time_point acceptTime,
                     std::chrono::system_clock::time_point acceptedAt);
    void SyncCountHit();
    void SyncShowError();

    ConsoleNotifications& console_;
};

} // namespace dorvel
