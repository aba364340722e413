// The connection worker: serves the one request of one accepted connection.
#pragma once

#include "ConsoleNotifications.h"
#include "Sockets.h"
#include "Thread.h"

#include <string>

namespace dorvel {

class TDataThread : public TThread {
public:
    // Created suspended and freed when Execute has returned.
    TDataThread(MainThreadDispatcher& dispatcher, ConsoleNotifications& console);

    std::string ErrorMsg;
    std::string FileName;
    std::string Data;
    std::string Headers;
    std::string DllName;
    std::string ExtOutput;
    TSocket Sock = 0;
    std::string RemoteHost;
    std::string RemoteAddr; // the peer's dotted address, for REMOTE_ADDR

protected:
    void Execute() override;

private:
    ConsoleNotifications& console_;
};

} // namespace dorvel
