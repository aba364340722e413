// One accepted connection as its worker owns it: the socket, the peer, when
// it was accepted and the limits its request is read under.
#pragma once

#include "RequestReader.h"
#include "Sockets.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace dorvel {

struct TConnection {
    TSocket Sock = 0;
    // The peer's host name ("Unknown" when it has none) and its address text
    // (dotted for IPv4), for REMOTE_ADDR.
    std::string RemoteHost;
    std::string RemoteAddr;
    // The peer's port.
    uint16_t RemotePort = 0;
    // When the connection was accepted: the answer's time runs from here.
    std::chrono::steady_clock::time_point AcceptTime = std::chrono::steady_clock::now();
    // The same moment by the wall clock, for the hit list.
    std::chrono::system_clock::time_point AcceptedAt = std::chrono::system_clock::now();
    // The time limits and body budget the request is read under.
    ReadLimits Reading;
    // Held by the worker, and by the main thread while it finishes the
    // worker's hit (THitEnd): the listener counts the connection among those
    // served until both have let it go. Empty when nobody counts.
    std::shared_ptr<void> Counted;
};

} // namespace dorvel
