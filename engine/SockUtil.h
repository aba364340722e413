// The send loops under the answer writer (AnswerWriter.h), which is the one
// way an answer's bytes go out; and the receive piece size the request
// reader (RequestReader.h) reads with, on SockRecvWithin.
#pragma once

#include "Sockets.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dorvel {

// Size of one receive piece.
inline constexpr int kRecvPiece = 65536;

// How the sends of one answer went, for the window: each send given it adds
// what went out, marks a failure, and stamps when it returned.
struct SendTally {
    uint64_t Sent = 0;
    bool Failed = false;
    // The failure was a wait for room past the pause limit.
    bool TimedOut = false;
    std::chrono::steady_clock::time_point Last {};

    // Adds one send's outcome.
    void Add(uint64_t sent, bool failed, bool timedOut)
    {
        Sent += sent;
        Failed = Failed || failed;
        TimedOut = TimedOut || timedOut;
        Last = std::chrono::steady_clock::now();
    }
};

// Sends the pieces one after another as gathered sends, the rest again
// after a partial send: a header and a body leave together, in as few
// packets as they fit, waiting for room at most pause at a time (a
// negative pause is none; past it the send failed, timed out). Returns how
// many bytes went out, every byte unless a send failed. Nothing to send is
// one send of zero bytes. A tally, when given, counts what went out. more:
// more bytes follow at once, and a short last segment waits for them
// (MSG_MORE).
size_t SendAllGathered(TSocket sock, std::span<const std::string_view> pieces, SendTally* tally = nullptr,
                       bool more = false, std::chrono::milliseconds pause = std::chrono::milliseconds(-1));

// Sends count bytes of the file open on fd from offset on without copying
// them through the process, waiting for room at most `pause` at a time.
// Returns how many went out: fewer when a send failed (the tally, when
// given, says so) or the file ended first.
uint64_t SendFileAll(TSocket sock, int fd, uint64_t offset, uint64_t count, std::chrono::milliseconds pause,
                     SendTally* tally = nullptr);

// Throws "Send WSAError = %d" with the failed send's result: the failure of
// a file answer whose head did not go out.
[[noreturn]] void RaiseSendError(int result);

} // namespace dorvel
