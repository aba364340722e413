// Every limit that keeps one client from exhausting the server, named in one
// place. The defaults are what well-kept servers use; DORVEL_LIMITS, read
// once at start, shortens them for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dorvel {

struct ServerLimits {
    // A request's head must have arrived this long after the accept; one
    // byte a second must not keep a thread.
    std::chrono::milliseconds HeadTime { std::chrono::seconds(60) };
    // While more connections than three quarters of the ceiling are served,
    // a new connection's head gets this much instead.
    std::chrono::milliseconds BusyHeadTime { std::chrono::seconds(1) };
    // Longest pause while a body is read or an answer is sent.
    std::chrono::milliseconds PauseTime { std::chrono::seconds(60) };
    // A body must average this many bytes a second from the end of its head
    // once its grace is over: one byte every 50 s must not keep a thread for
    // days. An upload of 1 KiB/s is well within it.
    uint64_t BodyRate = 500;
    std::chrono::milliseconds BodyGrace { std::chrono::seconds(20) };
    // While the server is near its ceiling, a body's grace and its longest
    // pause are at most this, as a new connection's head time shortens.
    std::chrono::milliseconds BusyBodyTime { std::chrono::seconds(1) };
    // How long the listener waits for a peer's name before it logs
    // "Unknown", and how long an answer is kept for the next connection.
    std::chrono::milliseconds NameLookUpTime { std::chrono::seconds(1) };
    std::chrono::milliseconds NameKeptTime { std::chrono::seconds(30) };
    // Look-ups still unanswered at most (past it a peer is "Unknown" at
    // once), and names kept at most.
    size_t MaxNameLookUps = 16;
    size_t MaxNamesKept = 4096;
    // Connections served at once, each with its own thread, at most; the
    // descriptor limit may set a lower ceiling (ConnectionCeiling).
    size_t MaxConnections = 4096;
    // Descriptors kept free for the log, the port file and a library load.
    size_t DescriptorReserve = 16;
    // Memory for all request bodies being read at once, in bytes; 0: the
    // default for this machine (DefaultBodyBudget).
    uint64_t BodyBudget = 0;
    // How long a parked worker thread waits for work before it ends; 0:
    // the thread pool's own (TThread::kParkedThreadLife).
    std::chrono::milliseconds ParkedThreadLife { 0 };
};

// The limits in force: the defaults with DORVEL_LIMITS applied, read on the
// first call.
ServerLimits Limits();

// The defaults with a DORVEL_LIMITS text applied: comma-separated name=value
// pairs; times in seconds (fractions allowed): head, busyhead, pause,
// bodygrace, busybody, lookup, kept, parked; counts: connections, reserve;
// bytes: bodies; bytes a second: bodyrate. A pair with an unknown name or a
// value that is not a number greater than 0 is ignored.
ServerLimits LimitsFromText(std::string_view text);

// The ceiling on connections served at once: each connection may hold two
// descriptors (its socket and the file it sends or the library it loads),
// so the descriptors left above those in use at start and the reserve,
// halved; at most MaxConnections, at least 1.
size_t ConnectionCeiling(const ServerLimits& limits, uint64_t descriptorLimit, uint64_t descriptorsInUse);

// Whether `served` connections are near `ceiling`: more than three quarters
// of it. Heads and bodies get their shorter limits then.
bool NearCeiling(size_t served, size_t ceiling);

// The head deadline of a connection accepted while `served` connections
// (itself not counted) are served under `ceiling`.
std::chrono::milliseconds HeadTimeFor(const ServerLimits& limits, size_t served, size_t ceiling);

} // namespace dorvel
