#include "SockUtil.h"

#include "Exception.h"

#include <poll.h>


namespace dorvel {

// Sends the pieces until all are out or a send fails; total counts what went out.
static void GatheredSends(TSocket sock, std::span<const std::string_view> pieces, size_t& total, bool& failed,
                          bool& timedOut, bool more, std::chrono::milliseconds pause);

size_t SendAllGathered(TSocket sock, std::span<const std::string_view> pieces, SendTally* tally, bool more,
                       std::chrono::milliseconds pause)
{
    size_t total = 0;
    bool failed = false;
    bool timedOut = false;
    GatheredSends(sock, pieces, total, failed, timedOut, more, pause);
    if (tally)
        tally->Add(total, failed, timedOut);
    return total;
}

uint64_t SendFileAll(TSocket sock, int fd, uint64_t offset, uint64_t count, std::chrono::milliseconds pause,
                     SendTally* tally)
{
    int failure = 0;
    const uint64_t total = SockSendFile(sock, fd, offset, count, pause, failure);
    // A file that ended first failed nothing on the socket.
    if (tally)
        tally->Add(total, failure != 0, failure == SOCKET_TIMEOUT);
    return total;
}

static void GatheredSends(TSocket sock, std::span<const std::string_view> pieces, size_t& total, bool& failed,
                          bool& timedOut, bool more, std::chrono::milliseconds pause)
{
    size_t first = 0; // the first piece not yet sent whole
    size_t offset = 0; // how much of it went out
    bool noDelay = false;
    for (;;) {
        std::string_view rest[kMaxGatheredPieces];
        size_t count = 0;
        size_t left = 0;
        for (size_t n = first; n < pieces.size() && count < kMaxGatheredPieces; ++n) {
            rest[count] = n == first ? pieces[n].substr(offset) : pieces[n];
            left += rest[count++].size();
        }
        const ssize_t sent = SockSendGathered(sock, { rest, count }, more);
        // No room now: the client is given the pause to read on. A poll that
        // finds the connection failed lets the next send tell how.
        if (sent == SOCKET_TIMEOUT) {
            if (SockWaitReady(sock, POLLOUT, pause) > 0)
                continue;
            failed = true;
            timedOut = true;
            return;
        }
        // A send of a non-empty buffer never returns 0; should one, it
        // would never progress either.
        if (sent < 0 || (sent == 0 && left > 0)) {
            failed = true;
            return;
        }
        total += static_cast<size_t>(sent);
        for (auto step = static_cast<size_t>(sent); first < pieces.size(); ++first, offset = 0) {
            if (step < pieces[first].size() - offset) {
                offset += step;
                break;
            }
            step -= pieces[first].size() - offset;
        }
        if (first == pieces.size())
            return;
        // More than one write: the last one's short segment must not wait.
        if (!noDelay) {
            SockNoDelay(sock);
            noDelay = true;
        }
    }
}

void RaiseSendError(int result)
{
    throw Exception(Format("Send WSAError = %d", result));
}

} // namespace dorvel
