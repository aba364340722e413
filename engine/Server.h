// Starting and stopping the server's socket and listener. The console shows
// the results; the socket work stays here.
#pragma once

#include "ConsoleNotifications.h"
#include "ListenThread.h"
#include "Sockets.h"
#include "Thread.h"

#include <cstdint>
#include <functional>
#include <string>

namespace dorvel {

// The port of a port text: the whole text as one 32-bit integer (leading
// blanks, an optional sign, decimal digits or hex digits after $ x X 0x 0X),
// else 80; its low 16 bits, without a range check.
uint16_t PortFromText(const std::string& text);

class TServer {
public:
    using ShowHost = std::function<void(const std::string& name, const std::string& address)>;

    TServer(MainThreadDispatcher& dispatcher, ConsoleNotifications& console);

    // Starts sockets, binds every local address on the port of portText,
    // shows the host's name and address through showHost, listens and starts
    // the listener. Returns the fatal message to show before the program
    // ends (bind or host look-up failed), or an empty text on success; the
    // fatal message names no cause, FatalCause then does. Throws
    // EAssertionFailed for a failed check.
    std::string StartServer(const std::string& portText, const ShowHost& showHost);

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
