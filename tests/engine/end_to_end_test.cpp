/*
 * Runs 200 real clients against one server over loopback and checks that each reply is the
 * client's own file and that the console's hits and records add up to 200. A connector thread
 * opens the sockets and then starts one thread per client, while the test's own thread runs the
 * loop until replies, hits and records are all in. Two atomics link the sides: the loop publishes
 * the hits that pace the connector, and the clients publish how many of them have finished.
 */
#include "EngineFixture.h"
#include "Loopback.h"
#include "Server.h"

#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace dorvel {
namespace {

// Number, length and filler all depend on i, so a reply that reached the wrong client cannot
// compare equal: i = 2 gives "<html>file 2</html>" followed by 74 times 'c'.
std::string FileBody(int i)
{
    return "<html>file " + std::to_string(i) + "</html>" + std::string(static_cast<size_t>(i * 37), 'a' + i % 26);
}

std::string FileResponse(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nContent:\r\n\r\n" + body;
}

TEST(EndToEnd, ConcurrentClientsEachGetTheirOwnFileAndTheCountsAddUp)
{
    constexpr int kClients = 200;
    test::TempFolder folder;
    for (int i = 0; i < kClients; ++i)
        folder.Write("site/f" + std::to_string(i) + ".htm", FileBody(i));
    test::PlainLoop loop;
    test::FakeConsole& console = test::NewConsole();
    TServer& server = test::NewKept<TServer>(loop.Dispatcher(), console);
    ASSERT_NO_THROW(server.StartServer(0, [](const std::string&, const std::string&) {}));
    const uint16_t port = server.Port();

    // The clients connect one after another, never more than a few ahead of
    // the listener's count, so that the listen backlog of 10 never overflows
    // into the kernel's slow handshake retries; then all 200 send and read at
    // once, each served by a worker of its own.
    std::vector<std::string> replies(kClients);
    std::atomic<int> done { 0 };
    std::atomic<int> counted { 0 };
    std::vector<std::thread> clients;
    std::thread connector([&] {
        std::vector<int> fds;
        for (int i = 0; i < kClients; ++i) {
            // While counted is 0, sockets 0 to 5 are opened and number 6 waits.
            while (i - counted > 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            fds.push_back(test::ConnectLoopback(port));
        }
        for (int i = 0; i < kClients; ++i) {
            // i and fd are copied: i moves on, and fds ends with the connector while clients may
            // still be reading.
            clients.emplace_back([&, i, fd = fds[static_cast<size_t>(i)]] {
                try {
                    test::SendAll(fd, "GET /site/f" + std::to_string(i) + ".htm HTTP/1.0\r\nHost: h\r\n\r\n");
                    replies[static_cast<size_t>(i)] = test::RecvAll(fd, 60000);
                } catch (const std::exception& e) {
                    replies[static_cast<size_t>(i)] = e.what();
                }
                test::CloseFd(fd);
                ++done;
            });
        }
    });
    EXPECT_TRUE(loop.RunUntil([&] {
        counted = console.Hits;
        return done == kClients && console.Hits == kClients && console.Records.size() == size_t(kClients);
    }, std::chrono::seconds(120)));
    // The connector fills clients, so it must have ended before the vector is walked.
    connector.join();
    for (auto& c : clients)
        c.join();

    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(replies[static_cast<size_t>(i)], FileResponse(FileBody(i))) << "client " << i;
    std::set<std::string> messages;
    for (const auto& record : console.Records) {
        EXPECT_EQ(record.Error, "");
        EXPECT_GE(record.Hit, 1);
        EXPECT_LE(record.Hit, kClients);
        messages.insert(record.Message);
    }
    EXPECT_EQ(messages.size(), size_t(kClients));
    EXPECT_TRUE(messages.count("site\\f7.htm"));
    EXPECT_TRUE(console.ErrorStatus.empty());
    server.StopServer();
}

} // namespace
} // namespace dorvel
