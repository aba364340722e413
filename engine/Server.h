// Starting and stopping the server's socket and listener. The console shows
// the results; the socket work stays here.
#pragma once

#include "ConsoleNotifications.h"
#include "ListenThread.h"
#include "Sockets.h"
#include "Thread.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

class TServer {
public:
    using ShowHost = std::function<void(const std::string& name, const std::string& address)>;

    TServer(MainThreadDispatcher& dispatcher, ConsoleNotifications& console);

    // Starts sockets, binds every local address on the port (0: one the
    // system picks),
    // shows the host's name and address through showHost, listens and starts
    // the listener. Returns the fatal message to show before the program
    // ends (bind or host look-up failed), or an empty text on success; the
    // fatal message names no cause, FatalCause then does. Throws
    // EAssertionFailed for a failed check.
    std::string StartServer(uint16_t port, const ShowHost& showHost);

    // Asks the listener to stop, closes the listening socket and cleans up
    // sockets. Throws EAssertionFailed for a failed check.
    void StopServer();

    TSocket ListenSock = 0;
    // Why the last start met a fatal failure, in the system's words: the
    // port and the reason of a failed bind, or the host name and the
    // resolver's reason. Empty after a start without one.
    std::string FatalCause;
    // The listener, once started; it lives until the process ends.
    TListenThread* Listener() const { return listener_; }

private:
    MainThreadDispatcher& dispatcher_;
    ConsoleNotifications& console_;
    TListenThread* listener_ = nullptr;
};

} // namespace dorvel
