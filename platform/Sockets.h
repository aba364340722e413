// Stream sockets, IPv6 beside IPv4, never blocking: every wait, for a
// connection, for bytes or for room to send, is a poll with its own limit.
// A handle of 0 means "no socket": the layer never hands out descriptor 0,
// and closing handle 0 fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace dorvel {

using TSocket = int;
inline constexpr TSocket INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;
// What a receive or send with a time limit returns when the limit passed
// with nothing received or sent.
inline constexpr int SOCKET_TIMEOUT = -2;

// A connection's peer as accept gives it: a sockaddr_in for an IPv4 client
// (also one that reached an IPv6 socket, as a mapped address), else a
// sockaddr_in6.
using TPeerAddress = sockaddr_storage;

// Start-up and clean-up form a counted pair, as Windows Sockets has them:
// clean-up without a matching start-up fails, and the checks that depend on
// that still hold. Returns 0 on success.
int SockStartup();
int SockCleanup();

// Which addresses a socket is for: IPv6 and IPv4 at once where the system
// has IPv6 (else IPv4 alone, silently), or one of them.
enum class SockFamily { Both, IPv4, IPv6 };
// A new stream socket (close-on-exec), or INVALID_SOCKET.
TSocket SockCreate(SockFamily family = SockFamily::Both);
// Binds to every local address on port (host order), or to the loopback
// address of the socket's family alone, with SO_REUSEADDR so a restart is
// not refused for sockets in TIME_WAIT. An IPv6 socket takes IPv4 clients
// too, unless bound to loopback (::1 only). 0 or SOCKET_ERROR.
int SockBind(TSocket sock, uint16_t port, bool loopbackOnly = false);
// Whether a failed SockCreate or SockBind failed for want of IPv6 on this
// system (its errno): then IPv4 alone serves.
bool SockNoIPv6(int error);
int SockListen(TSocket sock, int backlog);
// Waits for a connection on any of the listening sockets; INVALID_SOCKET on
// failure.
TSocket SockAccept(std::span<const TSocket> socks, TPeerAddress& peer);
TSocket SockAccept(TSocket sock, TPeerAddress& peer);
// A connection that waits to be accepted already on one of the sockets,
// else INVALID_SOCKET at once (errno EAGAIN when none waits). Any thread,
// beside one in SockAccept.
TSocket SockAcceptWaiting(std::span<const TSocket> socks, TPeerAddress& peer);
// One recv: bytes received, 0 when the peer closed, SOCKET_ERROR on failure.
int SockRecv(TSocket sock, char* buffer, int length);
// One recv that waits at most `limit` for the first byte: bytes received, 0
// when the peer closed, SOCKET_TIMEOUT, or SOCKET_ERROR. A negative limit
// is none. Blocking sockets or not.
int SockRecvWithin(TSocket sock, char* buffer, int length, std::chrono::milliseconds limit);
// Waits until the socket is ready for events (POLLIN, POLLOUT) or limit has
// passed, the limit kept across interruptions: 1 ready, 0 timed out, -1
// failed (errno). A negative limit is none.
int SockWaitReady(TSocket sock, short events, std::chrono::milliseconds limit);
// One send without SIGPIPE: bytes sent or SOCKET_ERROR.
int SockSend(TSocket sock, const char* buffer, int length);
// One gathered send of the pieces, in order, without SIGPIPE and without
// waiting: bytes sent, SOCKET_TIMEOUT when there is no room now, or
// SOCKET_ERROR. Pieces after the first kMaxGatheredPieces are not sent.
// more: more bytes follow at once, and a short last segment waits for them
// (MSG_MORE).
inline constexpr size_t kMaxGatheredPieces = 8;
ssize_t SockSendGathered(TSocket sock, std::span<const std::string_view> pieces, bool more = false);
// Sends count bytes of the file open on fd, from offset on, without
// copying them through the process (sendfile) and without SIGPIPE, as much
// at a time as the socket takes; waits for room at most `pause` each time
// (a negative pause is none). Returns how many bytes went out; fewer than
// count when the file ended first (failure 0) or a send failed (failure
// SOCKET_TIMEOUT or SOCKET_ERROR).
uint64_t SockSendFile(TSocket sock, int fd, uint64_t offset, uint64_t count, std::chrono::milliseconds pause,
                      int& failure);
// Sends what is written from now on without waiting to fill a segment: for
// an answer that takes more than one write, whose last short segment Nagle
// would hold back until the peer's delayed ACK. Failure changes nothing.
void SockNoDelay(TSocket sock);
// Sends what of bytes goes out at once, without waiting (a short answer to a
// fresh connection always does), ends the sending side, reads and drops what
// the peer has sent so far (else the close would reset the connection and
// the peer could lose the answer) and closes. Returns the bytes sent, or
// SOCKET_ERROR when none could be.
ssize_t SockSendNowAndClose(TSocket sock, std::string_view bytes);
// Closes the socket; a listening socket is shut down first so that a thread
// blocked in accept on it wakes, and its number stays taken by a dead
// descriptor so that a late accept fails instead of reaching a newer socket.
// 0 or SOCKET_ERROR.
int SockClose(TSocket sock);

// The local host name, or false.
bool SockHostName(std::string& name);
// Official name and first IPv4 address (dotted) of a host name, or false;
// then reason, when given, receives the resolver's own words for the failure.
bool SockHostByName(const std::string& name, std::string& official, std::string& dotted,
                    std::string* reason = nullptr);
// The host name of an address, or false when it has none.
bool SockHostByAddr(const sockaddr_in& address, std::string& name);
bool SockHostByAddr(const TPeerAddress& address, std::string& name);
// The address in dotted form.
std::string SockDottedAddr(const sockaddr_in& address);
// A peer's address as text: dotted for IPv4, the standard text for IPv6
// ("::1", "fe80::1").
std::string SockAddressText(const TPeerAddress& address);
// A peer's port (host order).
uint16_t SockAddressPort(const TPeerAddress& address);
// The port a socket is bound to (host order), 0 on failure.
uint16_t SockLocalPort(TSocket sock);
// The address a socket is bound to as SockAddressText gives it (for an
// accepted connection, the address the client reached); empty on failure.
std::string SockLocalAddr(TSocket sock);

// Keeps descriptors 0-2 open (on /dev/null when the process started without
// them) so that no socket is ever handed out as 0.
void KeepStdDescriptorsOpen();

} // namespace dorvel
