/*
 * Supplies tests with real loopback connections, ports and a temporary working folder. Servers and
 * clients get kernel-chosen ports, and the exchange helpers chain connecting, sending and reading
 * to the close into one call. Sockets are handed out as bare descriptors that the caller must
 * close, while TakenPort and TempFolder clean up after themselves. Most setup failures end in an
 * exception carrying errno; the receiving helpers instead return whatever arrived.
 */
#include "Loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace dorvel::test {

namespace {
[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::to_string(errno));
}
}

SocketPair MakeTcpPair(int serverReceiveBuffer)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Set before listen, because an accepted socket takes its buffer size from the listener and
    // the TCP window scale is settled during the handshake. Zero keeps the system default.
    if (serverReceiveBuffer > 0)
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &serverReceiveBuffer, sizeof serverReceiveBuffer);
    // The port is still zero here, so the kernel picks a free one; getsockname below learns which.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0)
        Fail("listen");
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    SocketPair pair;
    pair.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // One thread can do both ends: the kernel finishes the handshake through the listen queue, so
    // connect returns before accept4 is called.
    if (connect(pair.client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Fail("connect");
    pair.server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (pair.server < 0)
        Fail("accept");
    return pair;
}

TakenPort::TakenPort()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The zeroed address means every local IPv4 address and a port of the kernel's choice.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 1) != 0)
        Fail("listen");
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

void TakenPort::Close()
{
    if (fd_ >= 0)
        close(fd_);
    // Marks the socket as closed, so the destructor's call after an explicit Close does nothing.
    fd_ = -1;
}

uint16_t FreePort()
{
    TakenPort probe;
    // The port number is read first; the probe's destructor then releases the port as the function
    // returns.
    return probe.Port();
}

int ConnectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        Fail("connect");
    }
    return fd;
}

bool HasIPv6Loopback()
{
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // A socket alone proves only that the address family exists; binding fails when ::1 is not
    // configured on the system.
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

int ConnectLoopback6(uint16_t port)
{
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        Fail("connect to ::1");
    }
    return fd;
}

std::string Exchange6(uint16_t port, std::string_view request, int patience)
{
    const int fd = ConnectLoopback6(port);
    SendAll(fd, request);
    std::string reply = RecvAll(fd, patience);
    CloseFd(fd);
    return reply;
}

void SendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would by
        // default kill the test process.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("send");
        }
        // send may take only part: if 4 of 10 bytes went out, the next round offers the remaining
        // 6.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string RecvAll(int fd, int patience)
{
    std::string all;
    char buffer[65536];
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        // The patience starts afresh on every round, so a peer that keeps sending can hold this
        // far longer than that in total.
        if (poll(&p, 1, patience) <= 0)
            return all;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A close and a reset both end the read with the bytes gathered so far, so the caller
        // cannot tell them apart.
        if (n <= 0)
            return all;
        all.append(buffer, static_cast<size_t>(n));
    }
}

std::string RecvAtLeast(int fd, size_t bytes)
{
    std::string seen;
    char buffer[4096];
    while (seen.size() < bytes) {
        // Blocks with no time limit. A single call can bring more than was asked for, and the
        // surplus is returned too.
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return seen;
}

void ResetOnClose(int fd)
{
    // Linger on with zero seconds: close drops unsent data and sends a reset in place of the
    // normal shutdown.
    const linger reset { 1, 0 };
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

std::string Exchange(uint16_t port, std::string_view request, int patience)
{
    const int fd = ConnectLoopback(port);
    SendAll(fd, request);
    std::string reply = RecvAll(fd, patience);
    close(fd);
    return reply;
}

void CloseFd(int fd)
{
    // Lets a descriptor that was never opened, such as the -1 a SocketPair starts with, be passed
    // without a check.
    if (fd >= 0)
        close(fd);
}

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvel-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so it needs the string's own writable
    // buffer.
    if (!mkdtemp(pattern.data()))
        Fail("mkdtemp");
    path_ = pattern;
    previous_ = std::filesystem::current_path().string();
    // The current folder belongs to the whole process, so nested TempFolders must end in reverse
    // order for each to restore the right one.
    std::filesystem::current_path(path_);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // Steps out before deleting. Errors go to the ignored code, since a throw from a destructor
    // would end the process.
    std::filesystem::current_path(previous_, ignored);
    // A test may have taken away rights on the folder; without them its entries could not be
    // removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& relative, std::string_view bytes) const
{
    const std::filesystem::path full = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(full.parent_path());
    // Opening this way empties an existing file, so the bytes replace its content.
    std::ofstream out(full, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full.string();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, just like an empty one.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace dorvel::test
