// The client the window resends with: seen by the server from the port it
// tells beforehand, its bytes arriving exactly and then the end, and every
// failure told within its pause.
#include "Loopback.h"
#include "LoopbackClient.h"
#include "Sockets.h"

#include <future>
#include <gtest/gtest.h>

namespace dorvel {
namespace {

TEST(LoopbackClient, IsSeenFromItsOwnPortAndItsRequestEndsWhereItsBytesDo)
{
    const TSocket listener = SockCreate(SockFamily::IPv4);
    ASSERT_EQ(SockBind(listener, 0, true), 0);
    ASSERT_EQ(SockListen(listener, 4), 0);
    TLoopbackClient client;
    ASSERT_NE(client.LocalPort(), 0);
    // A head that never ends: the server sees the end after it all the same.
    const std::string request("GET / HTTP/1.0\r\nX: a\0b", 22);
    auto reply = std::async(std::launch::async, [&] {
        return client.Exchange(SockLocalPort(listener), request, std::chrono::seconds(20), 8);
    });
    TPeerAddress peer {};
    const TSocket server = SockAccept(listener, peer);
    ASSERT_GT(server, 0);
    EXPECT_EQ(SockAddressText(peer), TLoopbackClient::kAddress);
    EXPECT_EQ(SockAddressPort(peer), client.LocalPort());
    EXPECT_EQ(test::RecvAll(server), request);
    test::SendAll(server, "HTTP/1.0 200 OK\r\n\r\nanswered");
    SockClose(server);
    const TLoopbackReply got = reply.get();
    EXPECT_EQ(got.Failure, "");
    EXPECT_EQ(got.Start, "HTTP/1.0");
    EXPECT_EQ(got.Size, 27u);
    SockClose(listener);
}

TEST(LoopbackClient, FailuresAreToldWithinThePause)
{
    // A listener that never accepts: the connection is made by the system
    // and no answer ever comes.
    test::TakenPort silent;
    struct {
        const char* name;
        uint16_t port;
        std::string failure;
    } cases[] = {
        { "no answer", silent.Port(), "no answer within 0.2 s" },
        { "nobody listens", test::FreePort(), "no connection to 127.0.0.1:%: Connection refused" },
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (const size_t at = row.failure.find('%'); at != std::string::npos)
            row.failure.replace(at, 1, std::to_string(row.port));
        TLoopbackClient client;
        const TLoopbackReply got = client.Exchange(row.port, "GET / HTTP/1.0\r\n\r\n", std::chrono::milliseconds(200), 8);
        EXPECT_EQ(got.Failure, row.failure);
        EXPECT_EQ(got.Size, 0u);
    }
}

} // namespace
} // namespace dorvel
