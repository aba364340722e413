/*
 * Holds one IPv4 TCP socket that is bound to a loopback port on construction and used for a single
 * request and answer. Exchange goes through connecting, sending, closing the sending side and
 * reading, and the first step that fails ends it with words in Failure. Only the constructor
 * reports its failure by throwing. Since the socket never blocks, each step tries its call first
 * or waits in a poll limited by the caller's pause.
 */
#include "LoopbackClient.h"

#include "Exception.h"
#include "FileSystem.h"
#include "Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace dorvel {

namespace {

sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// "60 s", "0.3 s".
std::string SecondsText(std::chrono::milliseconds pause)
{
    char text[32];
    if (pause.count() % 1000 == 0)
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(pause.count() / 1000));
    else
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(pause.count()) / 1000.0);
    return text;
}

} // namespace

TLoopbackClient::TLoopbackClient()
{
    // Non-blocking from the start: every wait below is a poll with a limit.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        throw Exception("Cannot create a socket: " + SysErrorText(errno));
    // Bound before it connects, so that its port is known before the server
    // can see it.
    sockaddr_in address = LoopbackAddress(0);
    // Goes in as the size of address for bind, then getsockname overwrites both: port 0 in address
    // becomes the port the system picked.
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0
        || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, since close may change errno. The socket is closed here because the
        // destructor does not run for a constructor that throws.
        const int error = errno;
        close(fd_);
        fd_ = -1;
        throw Exception("Cannot bind a socket to " + std::string(kAddress) + ": " + SysErrorText(error));
    }
    localPort_ = ntohs(address.sin_port);
}

TLoopbackClient::~TLoopbackClient()
{
    if (fd_ >= 0)
        close(fd_);
}

TLoopbackReply TLoopbackClient::Exchange(uint16_t port, std::string_view bytes, std::chrono::milliseconds pause,
                                         size_t keep)
{
    TLoopbackReply reply;
    const std::string server = std::string(kAddress) + ":" + std::to_string(port);
    const sockaddr_in to = LoopbackAddress(port);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        // With either error the connection attempt goes on in the background, and its outcome is
        // collected below.
        if (errno != EINPROGRESS && errno != EINTR) {
            reply.Failure = "no connection to " + server + ": " + SysErrorText(errno);
            return reply;
        }
        const int ready = SockWaitReady(fd_, POLLOUT, pause);
        int error = 0;
        socklen_t length = sizeof error;
        if (ready == 0) {
            reply.Failure = "no connection to " + server + " within " + SecondsText(pause);
            return reply;
        }
        // A refused connection makes the socket ready too, so readiness alone proves nothing:
        // SO_ERROR holds the real outcome, 0 when connected.
        if (ready < 0)
            error = errno;
        else if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            reply.Failure = "no connection to " + server + ": " + SysErrorText(error);
            return reply;
        }
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        // May take only part of the bytes, hence the offset. Without MSG_NOSIGNAL, a server that
        // has closed would raise SIGPIPE, which by default ends the process.
        const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        // Only a full send buffer is worth waiting for; any other error becomes -1 with errno
        // still the one from send. Each wait gets the whole pause anew, so it limits a stall and
        // not the sending as a whole.
        const int ready = errno == EAGAIN || errno == EWOULDBLOCK ? SockWaitReady(fd_, POLLOUT, pause) : -1;
        if (ready == 0) {
            reply.Failure = "the server took no more of the request within " + SecondsText(pause);
            return reply;
        }
        if (ready < 0) {
            reply.Failure = "the request could not be sent: " + SysErrorText(errno);
            return reply;
        }
    }
    // The end of the request: the server reads what was sent and no more.
    shutdown(fd_, SHUT_WR);
    char buffer[16384];
    for (;;) {
        const int n = SockRecvWithin(fd_, buffer, sizeof buffer, pause);
        if (n > 0) {
            // Start never grows past keep, so the subtraction cannot wrap. With keep 20000 and two
            // full reads of 16384, the second adds 3616 bytes while Size reaches 32768.
            if (reply.Start.size() < keep)
                reply.Start.append(buffer, std::min(static_cast<size_t>(n), keep - reply.Start.size()));
            reply.Size += static_cast<uint64_t>(n);
            continue;
        }
        // The server closed its side: the one way out that leaves Failure empty, even when no byte
        // came.
        if (n == 0)
            return reply;
        if (n == SOCKET_TIMEOUT)
            reply.Failure = (reply.Size == 0 ? "no answer within " : "the answer paused for more than ")
                + SecondsText(pause);
        else
            reply.Failure = "the answer could not be read: " + SysErrorText(errno);
        return reply;
    }
}

} // namespace dorvel
