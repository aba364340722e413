#include "DataThread.h"

#include "RequestReader.h"
#include "SockUtil.h"

namespace dorvel {

TDataThread::TDataThread(MainThreadDispatcher& dispatcher, ConsoleNotifications& console)
    : TThread(dispatcher), console_(console)
{
    FreeOnTerminate = true;
}

void TDataThread::Execute()
{
    // Placeholder until the worker lands: reads the request and closes.
    try {
        ParseRequest(Sock);
    } catch (...) {
    }
    SockClose(Sock);
}

} // namespace dorvel
