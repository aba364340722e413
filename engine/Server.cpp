#include "Server.h"

#include "Exception.h"
#include "FileSystem.h"

#include <cerrno>
#include <cstdint>

namespace dorvel {

uint16_t PortFromText(const std::string& text)
{
    constexpr uint16_t kDefault = 80;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return kDefault;
    // Decimal must fit a signed 32-bit number; hex may use all 32 bits.
    const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return kDefault;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > limit)
            return kDefault;
    }
    const uint32_t bits = static_cast<uint32_t>(negative ? (0 - value) : value);
    return static_cast<uint16_t>(bits & 0xFFFFu);
}

TServer::TServer(MainThreadDispatcher& dispatcher, ConsoleNotifications& console)
    : dispatcher_(dispatcher), console_(console)
{
}

void TServer::StartServer(const std::string& portText, const ShowHost& showHost)
{
    if (SockStartup() != 0)
        AssertFailed("Unable to Start WinSock", "Main", 85);
    // Not checked here: a socket that could not be created fails the bind.
    ListenSock = SockCreate();
    const int createError = ListenSock == INVALID_SOCKET ? errno : 0;
    const uint16_t port = PortFromText(portText);
    if (SockBind(ListenSock, port) != 0) {
        const int bindError = errno;
        throw EStartFailed("FATAL ERROR: Unable to bind to Server Socket!\r\nShutting Down!",
                           createError != 0 ? "cannot create a socket: " + SysErrorText(createError)
                                            : "cannot bind port " + std::to_string(port) + ": " + SysErrorText(bindError));
    }
    std::string hostName;
    if (!SockHostName(hostName))
        AssertFailed("Unable to GetHostName", "Main", 103);
    std::string official;
    std::string dotted;
    std::string reason;
    if (!SockHostByName(hostName, official, dotted, &reason)) {
        throw EStartFailed(
            "FATAL ERROR:  Unable to GetHostByName\rBe sure to start Dial-Up Networking BEFORE you start the Server",
            "cannot resolve this machine's name \"" + hostName + "\": " + reason);
    }
    showHost(official, dotted);
    // The system's longest queue: on Linux a full queue drops a handshake
    // silently (Windows refuses it at once), and the client then waits
    // through seconds of retries or meets a reset without a hit.
    if (SockListen(ListenSock, SOMAXCONN) != 0)
        AssertFailed("Unable to Listen", "Main", 119);
    auto* listener = new TListenThread(dispatcher_, console_);
    listener->Sock = ListenSock;
    listener_ = listener;
    listener->Start();
}

void TServer::StopServer()
{
    if (listener_)
        listener_->Terminate();
    if (SockClose(ListenSock) != 0)
        AssertFailed("Unable to Close LisSocket", "Main", 132);
    if (SockCleanup() != 0)
        AssertFailed("Unable to Shutdown WinSock", "Main", 136);
}

} // namespace dorvel
