#include "Sockets.h"

#include "FileSystem.h"
#include "HostsFile.h"
#include "Seams.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace dorvel {

namespace {

std::mutex startupMutex;
int startupCount = 0;

// Descriptors that SockListen made listening, so that SockClose probes only
// those and every connection's close costs no extra call. A server has one;
// should more than fit be open at once, every close probes again.
std::array<std::atomic<int>, 16> listeners {};
std::atomic<bool> listenersOverflow { false };

void RememberListener(int fd)
{
    for (std::atomic<int>& slot : listeners) {
        int free = 0;
        if (slot.compare_exchange_strong(free, fd))
            return;
    }
    listenersOverflow = true;
}

// Whether fd may be listening; forgets it, as it is about to be closed.
bool ForgetListener(int fd)
{
    bool found = false;
    for (std::atomic<int>& slot : listeners) {
        int expected = fd;
        found = slot.compare_exchange_strong(expected, 0) || found;
    }
    return found || listenersOverflow;
}

} // namespace

void KeepStdDescriptorsOpen()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
}

int SockStartup()
{
    if (SeamFails(SockCall::Startup))
        return SOCKET_ERROR;
    KeepStdDescriptorsOpen();
    std::lock_guard lock(startupMutex);
    ++startupCount;
    return 0;
}

int SockCleanup()
{
    if (SeamFails(SockCall::Cleanup))
        return SOCKET_ERROR;
    std::lock_guard lock(startupMutex);
    if (startupCount == 0)
        return SOCKET_ERROR;
    --startupCount;
    return 0;
}

TSocket SockCreate(SockFamily family)
{
    if (SeamFails(SockCall::Socket))
        return INVALID_SOCKET;
    int fd = socket(family == SockFamily::IPv4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A system without IPv6 serves IPv4 as before, and says nothing of it.
    if (fd < 0 && family == SockFamily::Both && SockNoIPv6(errno))
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? INVALID_SOCKET : fd;
}

bool SockNoIPv6(int error)
{
    return error == EAFNOSUPPORT || error == EPFNOSUPPORT || error == EADDRNOTAVAIL;
}

int SockBind(TSocket sock, uint16_t port, bool loopbackOnly)
{
    if (SeamFails(SockCall::Bind))
        return SOCKET_ERROR;
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int domain = AF_INET;
    socklen_t size = sizeof domain;
    if (getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0)
        return SOCKET_ERROR;
    if (domain == AF_INET6) {
        // IPv4 clients reach the same socket as mapped addresses, so one
        // listener serves both, unless it is for ::1 alone.
        const int v6Only = loopbackOnly ? 1 : 0;
        setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = loopbackOnly ? in6addr_loopback : in6addr_any;
        return bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : SOCKET_ERROR;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    return bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : SOCKET_ERROR;
}

int SockListen(TSocket sock, int backlog)
{
    if (SeamFails(SockCall::Listen))
        return SOCKET_ERROR;
    if (listen(sock, backlog) != 0)
        return SOCKET_ERROR;
    // Never blocks in accept: SockAccept waits for a connection with poll,
    // and SockAcceptWaiting takes one only when it is there already.
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0)
        return SOCKET_ERROR;
    RememberListener(sock);
    return 0;
}

namespace {

// An IPv4 address that an IPv6 socket gives in its mapped form becomes the
// IPv4 address it is, so that an IPv4 client is seen exactly as on an IPv4
// socket.
void UnmapIPv4(TPeerAddress& address)
{
    if (address.ss_family != AF_INET6)
        return;
    const sockaddr_in6 six = *reinterpret_cast<const sockaddr_in6*>(&address);
    if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr))
        return;
    sockaddr_in four {};
    four.sin_family = AF_INET;
    four.sin_port = six.sin6_port;
    std::memcpy(&four.sin_addr, six.sin6_addr.s6_addr + 12, 4);
    address = {};
    std::memcpy(&address, &four, sizeof four);
}

// One accept: the connection, or -1 with errno.
int AcceptOne(TSocket sock, TPeerAddress& peer)
{
    int fd;
    do {
        socklen_t length = sizeof peer;
        fd = accept4(sock, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        UnmapIPv4(peer);
    return fd;
}

// The first connection that waits on one of the sockets, or -1 with errno
// (EAGAIN when none waits).
int AcceptOneOf(std::span<const TSocket> socks, TPeerAddress& peer)
{
    int fd = -1;
    for (const TSocket sock : socks) {
        fd = AcceptOne(sock, peer);
        if (fd >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return fd;
    }
    errno = EAGAIN;
    return fd;
}

} // namespace

TSocket SockAccept(TSocket sock, TPeerAddress& peer)
{
    return SockAccept(std::span<const TSocket>(&sock, 1), peer);
}

TSocket SockAccept(std::span<const TSocket> socks, TPeerAddress& peer)
{
    if (SeamFails(SockCall::Accept))
        return INVALID_SOCKET;
    SeamWaits(SockCall::Accept);
    int fd;
    // Another thread may take the connection that woke this one
    // (SockAcceptWaiting): then this one waits again.
    while ((fd = AcceptOneOf(socks, peer)) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd waiting[4] {};
        const size_t count = std::min<size_t>(socks.size(), 4);
        for (size_t n = 0; n < count; ++n)
            waiting[n] = { socks[n], POLLIN, 0 };
        if (poll(waiting, count, -1) < 0 && errno != EINTR)
            return INVALID_SOCKET;
    }
    if (fd < 0)
        return INVALID_SOCKET;
    // Nagle stays on here: an answer that goes out in one write is never
    // held back by it (Linux keeps a short last segment waiting only while an
    // earlier short one is unacknowledged). Where an answer takes more than
    // one write, the sender turns it off (SockNoDelay).
    return fd;
}

TSocket SockAcceptWaiting(std::span<const TSocket> socks, TPeerAddress& peer)
{
    // While accept failures are to come, every connection is left to
    // SockAccept, whose calls they are meant for.
    if (SeamFailsLater(SockCall::Accept))
        return INVALID_SOCKET;
    const int fd = AcceptOneOf(socks, peer);
    return fd < 0 ? INVALID_SOCKET : fd;
}

namespace {

// One recv with these flags, EINTR retried.
ssize_t RecvRetried(TSocket sock, char* buffer, int length, int flags)
{
    ssize_t n;
    do {
        n = recv(sock, buffer, static_cast<size_t>(length), flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

int SockRecv(TSocket sock, char* buffer, int length)
{
    const ssize_t n = RecvRetried(sock, buffer, length, 0);
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int SockRecvWithin(TSocket sock, char* buffer, int length, std::chrono::milliseconds limit)
{
    // A request has nearly always come by the time it is read: a look that
    // does not wait spares the poll. Only when nothing is there yet does the
    // limit's wait begin.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const ssize_t n = RecvRetried(sock, buffer, length, MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return SOCKET_ERROR;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int ready = SockWaitReady(sock, POLLIN, limit.count() < 0 ? limit : std::max(left, std::chrono::milliseconds(0)));
        if (ready == 0)
            return SOCKET_TIMEOUT;
        if (ready < 0)
            return SOCKET_ERROR;
    }
}

int SockWaitReady(TSocket sock, short events, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int wait = -1;
        if (limit.count() >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
        }
        pollfd waiting { sock, events, 0 };
        const int ready = poll(&waiting, 1, wait);
        if (ready >= 0)
            return ready > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

int SockSend(TSocket sock, const char* buffer, int length)
{
    ssize_t n;
    do {
        n = send(sock, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

ssize_t SockSendGathered(TSocket sock, std::span<const std::string_view> pieces, bool more)
{
    iovec vectors[kMaxGatheredPieces];
    msghdr message {};
    message.msg_iov = vectors;
    for (const std::string_view piece : pieces.first(std::min(pieces.size(), kMaxGatheredPieces)))
        vectors[message.msg_iovlen++] = { const_cast<char*>(piece.data()), piece.size() };
    ssize_t n;
    do {
        n = sendmsg(sock, &message, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? SOCKET_TIMEOUT : SOCKET_ERROR;
    return n;
}

uint64_t SockSendFile(TSocket sock, int fd, uint64_t offset, uint64_t count, std::chrono::milliseconds pause,
                      int& failure)
{
    // sendfile has no MSG_NOSIGNAL: SIGPIPE is held back on this thread for
    // the calls, and one that a closed peer raised is taken before it is
    // let through again, so the peer's close is an error as for every send.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    // Without waiting inside sendfile: it waits anew, the whole send limit,
    // for each piece it moves, and a client that stops reading could hold
    // it several limits long. The wait for room is the poll below. An
    // accepted connection is non-blocking already.
    const int flags = fcntl(sock, F_GETFL);
    const bool blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (blocking)
        fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    failure = 0;
    uint64_t total = 0;
    while (total < count) {
        auto at = static_cast<off_t>(offset + total);
        const auto piece = static_cast<size_t>(std::min<uint64_t>(count - total, 1u << 30));
        const ssize_t n = sendfile(sock, fd, &at, piece);
        if (n > 0) {
            total += static_cast<uint64_t>(n);
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            failure = SOCKET_ERROR;
            break;
        }
        const int ready = SockWaitReady(sock, POLLOUT, pause);
        if (ready == 0) {
            failure = SOCKET_TIMEOUT;
            break;
        }
        if (ready < 0) {
            failure = SOCKET_ERROR;
            break;
        }
    }
    if (blocking)
        fcntl(sock, F_SETFL, flags);
    // A send that failed after some bytes went out raised SIGPIPE all the
    // same; a whole send raised none.
    if (total < count && !sigismember(&before, SIGPIPE)) {
        sigset_t pending;
        sigemptyset(&pending);
        const timespec now {};
        while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)
               && (sigtimedwait(&pipe, nullptr, &now) >= 0 || errno == EINTR)) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return total;
}

ssize_t SockSendNowAndClose(TSocket sock, std::string_view bytes)
{
    ssize_t sent;
    do {
        sent = send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    shutdown(sock, SHUT_WR);
    char drop[4096];
    for (int n = 0; n < 16 && recv(sock, drop, sizeof drop, MSG_DONTWAIT) > 0; ++n) {
    }
    SockClose(sock);
    return sent < 0 ? SOCKET_ERROR : sent;
}

void SockNoDelay(TSocket sock)
{
    const int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int SockClose(TSocket sock)
{
    if (SeamFails(SockCall::Close))
        return SOCKET_ERROR;
    if (sock <= 0) {
        errno = EBADF;
        return SOCKET_ERROR;
    }
    int listening = 0;
    socklen_t size = sizeof listening;
    // The probe confirms: a number remembered may have been closed by other
    // means and name a connection now.
    if (ForgetListener(sock) && getsockopt(sock, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) {
        // close() alone does not wake a thread blocked in accept on Linux.
        shutdown(sock, SHUT_RDWR);
        // The accepting thread may be just about to call accept again: keep
        // the number taken by a dead descriptor so that it cannot name a new
        // socket meanwhile. This costs one descriptor per closed listener.
        const int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (placeholder >= 0) {
            const int replaced = dup3(placeholder, sock, O_CLOEXEC);
            close(placeholder);
            return replaced == sock ? 0 : SOCKET_ERROR;
        }
    }
    return close(sock) == 0 ? 0 : SOCKET_ERROR;
}

bool SockHostName(std::string& name)
{
    if (SeamFails(SockCall::HostName))
        return false;
    char buffer[261] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return false;
    name = buffer;
    return true;
}

bool SockHostByName(const std::string& name, std::string& official, std::string& dotted, std::string* reason)
{
    if (SeamFails(SockCall::HostByName)) {
        if (reason)
            *reason = SysErrorText(errno);
        return false;
    }
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    const int error = getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (error != 0 || result == nullptr) {
        if (reason)
            *reason = error == EAI_SYSTEM ? SysErrorText(errno) : error != 0 ? gai_strerror(error) : "no address";
        return false;
    }
    official = result->ai_canonname ? result->ai_canonname : name;
    dotted = SockDottedAddr(*reinterpret_cast<const sockaddr_in*>(result->ai_addr));
    freeaddrinfo(result);
    return true;
}

bool SockHostByAddr(const sockaddr_in& address, std::string& name)
{
    if (SeamFails(SockCall::HostByAddr))
        return false;
    SeamWaits(SockCall::HostByAddr);
    // What the resolver would find in its hosts file, without reading it again.
    if (HostsFileName(address.sin_addr.s_addr, name))
        return true;
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return false;
    name = host;
    return true;
}

bool SockHostByAddr(const TPeerAddress& address, std::string& name)
{
    if (address.ss_family == AF_INET)
        return SockHostByAddr(*reinterpret_cast<const sockaddr_in*>(&address), name);
    if (SeamFails(SockCall::HostByAddr))
        return false;
    SeamWaits(SockCall::HostByAddr);
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_in6), host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return false;
    name = host;
    return true;
}

std::string SockAddressText(const TPeerAddress& address)
{
    if (address.ss_family == AF_INET)
        return SockDottedAddr(*reinterpret_cast<const sockaddr_in*>(&address));
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    return text;
}

uint16_t SockAddressPort(const TPeerAddress& address)
{
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                                               : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

std::string SockDottedAddr(const sockaddr_in& address)
{
    // inet_ntop's text, without its formatted print: done twice a hit.
    unsigned char bytes[4];
    std::memcpy(bytes, &address.sin_addr, sizeof bytes);
    char text[INET_ADDRSTRLEN];
    char* at = text;
    for (const unsigned char byte : bytes) {
        if (at != text)
            *at++ = '.';
        if (byte >= 100)
            *at++ = static_cast<char>('0' + byte / 100);
        if (byte >= 10)
            *at++ = static_cast<char>('0' + byte / 10 % 10);
        *at++ = static_cast<char>('0' + byte % 10);
    }
    return std::string(text, at);
}

uint16_t SockLocalPort(TSocket sock)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    // The port lies at the same place in both families' addresses.
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                                               : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

std::string SockLocalAddr(TSocket sock)
{
    TPeerAddress address {};
    socklen_t length = sizeof address;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || (address.ss_family != AF_INET && address.ss_family != AF_INET6))
        return {};
    UnmapIPv4(address);
    return SockAddressText(address);
}

} // namespace dorvel
