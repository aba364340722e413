#include "Server.h"

#include "Exception.h"
#include "FileSystem.h"
#include "Limits.h"
#include "Resources.h"
#include "ThreadPool.h"

#include <cerrno>
#include <cstdint>

namespace dorvel {

std::optional<uint16_t> PortFromText(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return kDefaultPort;
    if (text.front() == '+')
        text.remove_prefix(1);
    int base = 10;
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
        // Checked at every digit, so the value never wraps.
        if (value > kHighestPort)
            return std::nullopt;
    }
    if (value < kLowestPort)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

TServer::TServer(MainThreadDispatcher& dispatcher, ConsoleNotifications& console, const ServerLimits& limits)
    : dispatcher_(dispatcher), console_(console), limits_(limits)
{
}

uint16_t TServer::Port() const
{
    return HasSocket() ? SockLocalPort(listenSocks_.front()) : 0;
}

void TServer::StartServer(uint16_t port, const ShowHost& showHost, bool localOnly)
{
    if (SockStartup() != 0)
        AssertFailed("Unable to Start WinSock", "Main", 85);
    // Not checked here: a socket that could not be created fails the bind.
    TSocket first = SockCreate(localOnly ? SockFamily::IPv4 : SockFamily::Both);
    listenSocks_.assign(1, first);
    int createError = first == INVALID_SOCKET ? errno : 0;
    int bindFailed = SockBind(first, port, localOnly);
    int bindError = errno;
    // An IPv6 socket on a system whose IPv6 is switched off: IPv4 alone, as
    // on a system without it.
    if (bindFailed != 0 && createError == 0 && !localOnly && SockNoIPv6(bindError)) {
        SockClose(first);
        first = SockCreate(SockFamily::IPv4);
        listenSocks_.assign(1, first);
        createError = first == INVALID_SOCKET ? errno : 0;
        bindFailed = SockBind(first, port);
        bindError = errno;
    }
    if (bindFailed != 0) {
        throw EStartFailed("FATAL ERROR: Unable to bind to Server Socket!\r\nShutting Down!",
                           createError != 0 ? "cannot create a socket: " + SysErrorText(createError)
                                            : "cannot bind port " + std::to_string(port) + ": " + SysErrorText(bindError));
    }
    if (localOnly) {
        // ::1 on the port 127.0.0.1 got; a system without IPv6 has 127.0.0.1
        // alone.
        const uint16_t bound = SockLocalPort(first);
        const TSocket second = SockCreate(SockFamily::IPv6);
        if (second != INVALID_SOCKET && SockBind(second, bound, true) == 0) {
            listenSocks_.push_back(second);
        } else {
            const int error = errno;
            if (second != INVALID_SOCKET)
                SockClose(second);
            if (!SockNoIPv6(error))
                throw EStartFailed("FATAL ERROR: Unable to bind to Server Socket!\r\nShutting Down!",
                                   "cannot bind port " + std::to_string(bound) + " on ::1: " + SysErrorText(error));
        }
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
    for (const TSocket sock : listenSocks_)
        if (SockListen(sock, SOMAXCONN) != 0)
            AssertFailed("Unable to Listen", "Main", 119);
    // Every descriptor the system allows: idle connections are cheap, and
    // the reserve and the ceiling keep the last ones for the server itself.
    const uint64_t descriptorLimit = RaiseDescriptorLimit();
    auto* listener = new TListenThread(dispatcher_, console_, listenSocks_, limits_, descriptorLimit,
                                       ConnectionCeiling(limits_, descriptorLimit, DescriptorsInUse()));
    if (const auto parked = limits_.ParkedThreadLife; parked.count() > 0)
        SetParkedThreadLife(parked);
    listener_ = listener;
    listener->Start();
}

void TServer::StopServer()
{
    if (listener_)
        listener_->Stop();
    // Every socket is closed; a failure to close any is the stop's failure.
    bool closed = SockClose(listenSocks_.empty() ? 0 : listenSocks_.front()) == 0;
    for (size_t n = 1; n < listenSocks_.size(); ++n)
        closed = SockClose(listenSocks_[n]) == 0 && closed;
    if (!closed)
        AssertFailed("Unable to Close LisSocket", "Main", 132);
    if (SockCleanup() != 0)
        AssertFailed("Unable to Shutdown WinSock", "Main", 136);
}

} // namespace dorvel
