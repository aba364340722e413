// Real sockets and folders for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvel::test {

// A connected TCP pair over 127.0.0.1.
struct SocketPair {
    int client = -1;
    int server = -1;
};
SocketPair MakeTcpPair(int serverReceiveBuffer = 0);

// A socket listening on every local address, keeping its port taken until
// it is closed.
class TakenPort {
public:
    TakenPort();
    ~TakenPort() { Close(); }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    void Close();
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port no one listens on right now; a server started on it soon after
// gets it (the tests' own ports come from the ephemeral range).
uint16_t FreePort();

int ConnectLoopback(uint16_t port);
// Whether this system has ::1 (IPv6 may be missing or switched off).
bool HasIPv6Loopback();
// The same over ::1, and one HTTP exchange over it (as Exchange).
int ConnectLoopback6(uint16_t port);
std::string Exchange6(uint16_t port, std::string_view request, int patience = 10000);
void SendAll(int fd, std::string_view bytes);
// Reads until the peer closes (or `patience` ms pass without data).
std::string RecvAll(int fd, int patience = 10000);
// Receives until at least `bytes` have come, or the peer closes; returns what
// came.
std::string RecvAtLeast(int fd, size_t bytes);
// Makes the next close of fd reset the connection, as a client that leaves
// with data unread does: a zero linger.
void ResetOnClose(int fd);
// One HTTP exchange: connect, send, read to close, close.
std::string Exchange(uint16_t port, std::string_view request, int patience = 10000);
void CloseFd(int fd);

// A fresh folder under /tmp that is the current folder while the object lives.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    // Writes a file below the folder (creating folders), returns its full path.
    std::string Write(const std::string& relative, std::string_view bytes) const;

private:
    std::string path_;
    std::string previous_;
};

std::string ReadFile(const std::string& path);

} // namespace dorvel::test
