// Starting and stopping the server's socket and listener. The console shows
// the results; the socket work stays here.
#pragma once

#include "ConsoleNotifications.h"
#include "Exception.h"
#include "Limits.h"
#include "ListenThread.h"
#include "Sockets.h"
#include "Thread.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel {

inline constexpr uint16_t kDefaultPort = 80;
inline constexpr uint16_t kLowestPort = 1;
inline constexpr uint16_t kHighestPort = 65535;

// The port a port text names: blanks (spaces, tabs) at both ends ignored, an
// optional "+", then decimal digits, or hex digits after "$", "x", "X", "0x"
// or "0X", for a number from 1 to 65535; kDefaultPort for a blank or empty
// text. Nothing for any other text: a text that names no port never stands
// for another one.
std::optional<uint16_t> PortFromText(std::string_view text);

// A start that cannot go on: Message() is the fatal message the operator is
// shown before the program ends, in the system's words, naming no cause;
// Cause() says why, for the terminal: the port and the reason of a failed
// bind, or the host name and the resolver's reason.
class EStartFailed : public Exception {
public:
    EStartFailed(std::string message, std::string cause) : Exception(std::move(message)), cause_(std::move(cause)) {}
    const std::string& Cause() const noexcept { return cause_; }

private:
    std::string cause_;
};

class TServer {
public:
    using ShowHost = std::function<void(const std::string& name, const std::string& address)>;

    // Serves under these limits once started.
    TServer(MainThreadDispatcher& dispatcher, ConsoleNotifications& console, const ServerLimits& limits = Limits());

    // Starts sockets, binds every local address on the port (0: one the
    // system picks), IPv6 beside IPv4 where the system has it, or with
    // localOnly 127.0.0.1 and ::1 alone; shows the host's name and address
    // through showHost, listens and starts the listener. Every failure is an
    // exception: EStartFailed when the bind or the host look-up failed,
    // EAssertionFailed for a failed check.
    void StartServer(uint16_t port, const ShowHost& showHost, bool localOnly = false);

    // Asks the listener to stop, closes the listening socket and cleans up
    // sockets. Throws EAssertionFailed for a failed check.
    void StopServer();

    // Whether a start made the listening socket (it may have failed later).
    bool HasSocket() const { return !listenSocks_.empty() && listenSocks_.front() > 0; }
    // The port the server listens on; 0 before a start bound one.
    uint16_t Port() const;
    // The listener, once started; it lives until the process ends.
    TListenThread* Listener() const { return listener_; }

private:
    MainThreadDispatcher& dispatcher_;
    ConsoleNotifications& console_;
    const ServerLimits limits_;
    // The listening sockets: one for every address (IPv6 and IPv4 at once,
    // or IPv4 alone), or one each for 127.0.0.1 and ::1.
    std::vector<TSocket> listenSocks_;
    TListenThread* listener_ = nullptr;
};

} // namespace dorvel
