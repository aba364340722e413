#include "Loopback.h"
#include "Sockets.h"
#include "TestSeams.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

namespace dorvel {
namespace {

// An IPv4 address's text is inet_ntop's, byte for byte: every byte's one,
// two and three digit forms in every place.
TEST(Sockets, DottedTextIsTheSystemsOwn)
{
    const uint8_t bytes[] = { 0, 1, 9, 10, 99, 100, 109, 110, 199, 200, 255 };
    for (const uint8_t a : bytes)
        for (const uint8_t b : bytes)
            for (const uint8_t c : { uint8_t(0), uint8_t(10), uint8_t(255) })
                for (const uint8_t d : bytes) {
                    sockaddr_in address {};
                    address.sin_family = AF_INET;
                    const uint8_t raw[] = { a, b, c, d };
                    std::memcpy(&address.sin_addr, raw, sizeof raw);
                    char expected[INET_ADDRSTRLEN] = {};
                    ASSERT_NE(inet_ntop(AF_INET, &address.sin_addr, expected, sizeof expected), nullptr);
                    ASSERT_EQ(SockDottedAddr(address), expected);
                }
}

TEST(Sockets, StartupAndCleanupAreACountedPair)
{
    ASSERT_EQ(SockStartup(), 0);
    ASSERT_EQ(SockStartup(), 0);
    EXPECT_EQ(SockCleanup(), 0);
    EXPECT_EQ(SockCleanup(), 0);
    EXPECT_EQ(SockCleanup(), SOCKET_ERROR);
}

TEST(Sockets, HandleZeroIsNoSocket)
{
    EXPECT_EQ(SockClose(0), SOCKET_ERROR);
    // Standard input survived the attempt.
    EXPECT_NE(fcntl(0, F_GETFD), -1);
    const TSocket sock = SockCreate();
    EXPECT_GT(sock, 2);
    EXPECT_EQ(SockClose(sock), 0);
}

TEST(Sockets, InjectedFailuresHitTheNextCallsOnly)
{
    ASSERT_EQ(SockStartup(), 0);
    InjectSockFailure(SockCall::Startup, 2);
    EXPECT_EQ(SockStartup(), SOCKET_ERROR);
    EXPECT_EQ(SockStartup(), SOCKET_ERROR);
    EXPECT_EQ(SockStartup(), 0);
    EXPECT_EQ(SockCleanup(), 0);
    EXPECT_EQ(SockCleanup(), 0);
}

TEST(Sockets, ClosingTheListeningSocketWakesABlockedAccept)
{
    const TSocket listener = SockCreate();
    ASSERT_EQ(SockBind(listener, 0), 0);
    ASSERT_EQ(SockListen(listener, 10), 0);
    auto accepted = std::async(std::launch::async, [listener] {
        TPeerAddress peer {};
        return SockAccept(listener, peer);
    });
    // Give accept a moment to block; the outcome does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(SockClose(listener), 0);
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(accepted.get(), INVALID_SOCKET);
}

// Only descriptors made listening are treated as listeners on close; a
// number that a closed listener had and a connection has now is closed as
// a connection: freed, not kept by a placeholder.
TEST(Sockets, ANumberThatWasAListenerClosesAsAPlainSocketLater)
{
    const TSocket listener = SockCreate();
    ASSERT_EQ(SockBind(listener, 0), 0);
    ASSERT_EQ(SockListen(listener, 10), 0);
    // Replaced by other means than SockClose: the number names a plain
    // socket now.
    const TSocket plain = SockCreate();
    ASSERT_EQ(dup2(plain, listener), listener);
    ASSERT_EQ(close(plain), 0);
    EXPECT_EQ(SockClose(listener), 0);
    EXPECT_EQ(fcntl(listener, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    // A listener closed with SockClose keeps its number taken, as before.
    const TSocket second = SockCreate();
    ASSERT_EQ(SockBind(second, 0), 0);
    ASSERT_EQ(SockListen(second, 10), 0);
    EXPECT_EQ(SockClose(second), 0);
    EXPECT_NE(fcntl(second, F_GETFD), -1);
    close(second);
}

TEST(Sockets, AcceptGivesThePeerAddressAndItsName)
{
    // One socket for both families: an IPv4 client is seen as IPv4, never
    // as a mapped IPv6 address; an IPv6 one by its own text.
    const TSocket listener = SockCreate();
    ASSERT_EQ(SockBind(listener, 0), 0);
    ASSERT_EQ(SockListen(listener, 10), 0);
    const bool v6 = test::HasIPv6Loopback();
    const struct {
        const char* name;
        bool ipv6;
        const char* text;
        int family;
    } cases[] = {
        { "IPv4", false, "127.0.0.1", AF_INET },
        { "IPv6", true, "::1", AF_INET6 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ipv6 && !v6)
            continue;
        const int client = c.ipv6 ? test::ConnectLoopback6(SockLocalPort(listener))
                                  : test::ConnectLoopback(SockLocalPort(listener));
        TPeerAddress peer {};
        const TSocket server = SockAccept(listener, peer);
        ASSERT_GT(server, 0);
        EXPECT_EQ(peer.ss_family, c.family);
        EXPECT_EQ(SockAddressText(peer), c.text);
        // The name is the resolver's own answer for the address (::1 may
        // have none in /etc/hosts).
        char host[NI_MAXHOST] {};
        const bool named = getnameinfo(reinterpret_cast<const sockaddr*>(&peer),
                                       c.ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), host, sizeof host,
                                       nullptr, 0, NI_NAMEREQD)
            == 0;
        std::string name;
        EXPECT_EQ(SockHostByAddr(peer, name), named || !c.ipv6);
        if (named) {
            EXPECT_FALSE(name.empty());
        }
        test::CloseFd(client);
        SockClose(server);
    }
    SockClose(listener);
}

TEST(Sockets, SendToAClosedPeerFailsWithoutSignal)
{
    test::SocketPair pair = test::MakeTcpPair();
    test::CloseFd(pair.client);
    const std::string block(1 << 16, 'x');
    int result = 0;
    for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i)
        result = SockSend(pair.server, block.data(), static_cast<int>(block.size()));
    EXPECT_EQ(result, SOCKET_ERROR);
    SockClose(pair.server);
}

// A file sent without passing through the process: every byte from the
// offset on, fewer when the file ends first; a closed peer is an error,
// never SIGPIPE, and leaves no signal pending for the thread.
TEST(Sockets, SendFileSendsFromTheOffsetAndAClosedPeerFailsWithoutSignal)
{
    test::TempFolder folder;
    const int fd = open(folder.Write("f.bin", "0123456789").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    test::SocketPair pair = test::MakeTcpPair();
    int failure = -5;
    EXPECT_EQ(SockSendFile(pair.server, fd, 3, 7, std::chrono::seconds(10), failure), 7u);
    EXPECT_EQ(failure, 0);
    EXPECT_EQ(test::RecvAtLeast(pair.client, 7), "3456789");
    EXPECT_EQ(SockSendFile(pair.server, fd, 8, 5, std::chrono::seconds(10), failure), 2u);
    EXPECT_EQ(failure, 0);
    EXPECT_EQ(test::RecvAtLeast(pair.client, 2), "89");

    const size_t size = 4u << 20;
    const int big = open(folder.Write("big.bin", std::string(size, 'x')).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(big, 0);
    test::CloseFd(pair.client);
    uint64_t sent = size;
    for (int i = 0; i < 100 && failure == 0; ++i)
        sent = SockSendFile(pair.server, big, 0, size, std::chrono::seconds(10), failure);
    EXPECT_LT(sent, size);
    EXPECT_EQ(failure, SOCKET_ERROR);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    SockClose(pair.server);
    close(big);
    close(fd);
}

} // namespace
} // namespace dorvel
