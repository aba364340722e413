// Sending on a connection, and the system's text helpers for it. Every byte
// of the worker's answers leaves through SendAllGathered; the request reader
// (RequestReader.h) reads with SockRecv itself, as its rule needs.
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

// RecvString, SendString and SendLine are the system's own connection
// routines, under its names. Only tests call them now: the worker reads a
// request with ParseRequest, which reads on to the end of the head instead
// of stopping at the first short piece, and sends every answer gathered.
// They stay, with their tests, because they pin the system's own rules: the
// one-piece read cut at a zero byte that the request reader replaced, and
// the "Send WSAError = -1" failure that the file route still raises
// (RaiseSendError) for a head that does not go out.

// Receives what the peer has sent: pieces of up to 64 KiB until one is
// shorter than a full piece. Each piece is cut at its first zero byte, which
// ends the read. Never fails: a receive error returns what was gathered.
std::string RecvString(TSocket sock);

// How the sends of one answer went, for the window: each send given it adds
// what went out, marks a failure, and stamps when it returned.
struct SendTally {
    uint64_t Sent = 0;
    bool Failed = false;
    // The failure was a pause past the socket's send limit (SockSetSendPause).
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

// Sends every byte, the rest again after a partial send. Returns 0 when all
// went out, else the result of the send that failed.
int SendAll(TSocket sock, std::string_view bytes, SendTally* tally = nullptr);

// Sends the pieces one after another as gathered sends, the rest again
// after a partial send: a header and a body leave together, in as few
// packets as they fit. Returns how many bytes went out, every byte unless a
// send failed. Nothing to send is one send of zero bytes. A tally, when
// given, counts what went out.
size_t SendAllGathered(TSocket sock, std::span<const std::string_view> pieces, SendTally* tally = nullptr);

// Sends count bytes of the file open on fd from offset on without copying
// them through the process, waiting for room at most `pause` at a time.
// Returns how many went out: fewer when a send failed (the tally, when
// given, says so) or the file ended first.
uint64_t SendFileAll(TSocket sock, int fd, uint64_t offset, uint64_t count, std::chrono::milliseconds pause,
                     SendTally* tally = nullptr);

// Sends every byte of text, sending the rest after a partial send. Throws
// "Send WSAError = -1" when a send fails. An empty text is one send of zero
// bytes.
void SendString(TSocket sock, std::string_view text, SendTally* tally = nullptr);

// Throws "Send WSAError = %d" with the failed send's result.
[[noreturn]] void RaiseSendError(int result);

// Sends text and CR LF as one SendString.
void SendLine(TSocket sock, std::string_view text, SendTally* tally = nullptr);

} // namespace dorvel
