#include "EngineFixture.h"
#include "Loopback.h"
#include "Server.h"

#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace dorvel {
namespace {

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
    ASSERT_EQ(server.StartServer("0", [](const std::string&, const std::string&) {}), "");
    const uint16_t port = SockLocalPort(server.ListenSock);

    std::vector<std::string> replies(kClients);
    std::atomic<int> done { 0 };
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            try {
                // With a listen backlog of 10, a burst of connections waits
                // for the kernel's handshake retries: be patient.
                replies[static_cast<size_t>(i)] = test::Exchange(
                    port, "GET /site/f" + std::to_string(i) + ".htm HTTP/1.0\r\nHost: h\r\n\r\n", 60000);
            } catch (const std::exception& e) {
                replies[static_cast<size_t>(i)] = e.what();
            }
            ++done;
        });
    }
    EXPECT_TRUE(loop.RunUntil([&] {
        return done == kClients && console.Hits == kClients && console.Records.size() == size_t(kClients);
    }, std::chrono::seconds(120)));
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
