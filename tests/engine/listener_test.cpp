#include "EngineFixture.h"
#include "Exception.h"
#include "Loopback.h"
#include "Server.h"
#include "TestSeams.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>

namespace dorvel {
namespace {

using namespace std::string_literals;

using namespace std::chrono_literals;

TEST(PortFromText, NamesAPortFrom1To65535OrNone)
{
    const struct {
        const char* text;
        std::optional<uint16_t> port;
    } cases[] = {
        // Every form a port file holds: decimal, hex after $ x X 0x 0X,
        // leading blanks, a leading "+", and blank or empty for 80.
        { "8080", 8080 }, { "$1F90", 8080 }, { "0x1F90", 8080 }, { "0X1f90", 8080 }, { "x1F90", 8080 },
        { "X1f90", 8080 }, { "  8080", 8080 }, { "+8080", 8080 }, { "+$1F90", 8080 }, { "", 80 }, { "   ", 80 },
        { "\t", 80 }, { "1", 1 }, { "65535", 65535 }, { "$FFFF", 65535 }, { "08080", 8080 },
        { "0000000000000000008080", 8080 },
        // Blanks at the end count as those at the start.
        { "8080 ", 8080 }, { "\t8080\t", 8080 }, { " 8080  ", 8080 },
        // No port: out of range, a sign that is not "+", anything but digits.
        { "0", std::nullopt }, { "$0", std::nullopt }, { "-1", std::nullopt }, { "-0", std::nullopt },
        { "65536", std::nullopt }, { "70000", std::nullopt }, { "99999", std::nullopt }, { "$10000", std::nullopt },
        { "2147483648", std::nullopt }, { "99999999999999999999", std::nullopt }, { "$FFFFFFFF", std::nullopt },
        { "80a", std::nullopt }, { "99999abc", std::nullopt }, { "abc", std::nullopt }, { "18,404", std::nullopt },
        { "18 404", std::nullopt }, { "$", std::nullopt }, { "0x", std::nullopt }, { "+", std::nullopt },
        { "-", std::nullopt }, { "++80", std::nullopt }, { "0x$10", std::nullopt }, { "1F90", std::nullopt },
        { "8080\r", std::nullopt }, { "\xEF\xBB\xBF" "8080", std::nullopt }, { "\xFF\xFE" "8", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + '"');
        EXPECT_EQ(PortFromText(c.text), c.port);
    }
}

// A started server on an ephemeral port with a console and loop of its own.
struct Running {
    test::PlainLoop loop;
    test::FakeConsole& console = test::NewConsole();
    TServer* server = &test::NewKept<TServer>(loop.Dispatcher(), console); // its listener may outlive the test
    std::string name;
    std::string address;
    uint16_t port = 0;
    // The cause of a fatal failure of the last start; empty without one.
    std::string cause;

    // The fatal message of a start, or an empty text when it started.
    // Failed checks throw on.
    std::string Start(uint16_t wanted = 0, bool localOnly = false)
    {
        std::string fatal;
        cause.clear();
        try {
            server->StartServer(
                wanted,
                [this](const std::string& n, const std::string& a) {
                    name = n;
                    address = a;
                },
                localOnly);
        } catch (const EStartFailed& e) {
            fatal = e.Message();
            cause = e.Cause();
        }
        port = server->Port();
        return fatal;
    }
};

// Connects, sends nothing, and closes.
void Knock(uint16_t port)
{
    test::CloseFd(test::ConnectLoopback(port));
}

TEST(Listener, EveryAcceptIsCountedAndTheHostShown)
{
    Running r;
    ASSERT_EQ(r.Start(), "");
    EXPECT_FALSE(r.name.empty());
    EXPECT_FALSE(r.address.empty());
    for (int i = 0; i < 5; ++i)
        Knock(r.port);
    EXPECT_TRUE(r.loop.RunUntil([&] { return r.console.Hits == 5; }));
    // A failed accept is counted too, and the loop goes on.
    InjectSockFailure(SockCall::Accept, 1);
    Knock(r.port);
    EXPECT_TRUE(r.loop.RunUntil([&] { return r.console.Hits == 7; }));
    r.server->StopServer();
}

// The name the resolver gives an address, "Unknown" for none.
std::string NameOf(const char* text)
{
    TPeerAddress peer {};
    if (std::string_view(text).find(':') != std::string_view::npos) {
        auto& six = reinterpret_cast<sockaddr_in6&>(peer);
        six.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &six.sin6_addr);
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(peer);
        four.sin_family = AF_INET;
        inet_pton(AF_INET, text, &four.sin_addr);
    }
    std::string name;
    return SockHostByAddr(peer, name) ? name : "Unknown";
}

TEST(Listener, AnIPv6ClientIsServedBesideAnIPv4OneEachByItsOwnAddressAndName)
{
    test::TempFolder folder;
    std::filesystem::copy_file(std::string(DORVEL_EXTENSIONS_DIR) + "/echo.dll", "echo.dll");
    Running r;
    ASSERT_EQ(r.Start(), "");
    const bool v6 = test::HasIPv6Loopback();
    const struct {
        const char* name;
        bool ipv6;
        const char* address;
    } cases[] = {
        { "IPv4", false, "127.0.0.1" },
        { "IPv6", true, "::1" },
        { "IPv4 again", false, "127.0.0.1" },
    };
    size_t records = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ipv6 && !v6)
            continue;
        const std::string request = "GET /echo.dll?x HTTP/1.0\r\n\r\n";
        // The client's own port, which its hit carries beside its address.
        const int client = c.ipv6 ? test::ConnectLoopback6(r.port) : test::ConnectLoopback(r.port);
        sockaddr_storage own {};
        socklen_t length = sizeof own;
        ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&own), &length), 0);
        auto reply = std::async(std::launch::async, [&] {
            test::SendAll(client, request);
            return test::RecvAll(client);
        });
        ++records;
        ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Records.size() == records; }));
        const std::string got = reply.get();
        test::CloseFd(client);
        EXPECT_EQ(r.console.Reported.back().PeerAddress, c.address);
        EXPECT_EQ(r.console.Reported.back().PeerPort, SockAddressPort(own));
        // The extension is told the client's own address text: never a
        // mapped "::ffff:" form for an IPv4 client.
        EXPECT_NE(got.find("REMOTE_ADDR: "s + c.address + "\n"), std::string::npos) << got;
        EXPECT_EQ(r.console.Records.back().RemoteHost, NameOf(c.address));
        EXPECT_EQ(r.console.Records.back().Message, "echo.dll");
        EXPECT_EQ(r.console.Records.back().Error, "");
    }
    r.server->StopServer();
}

// The addresses listening on port by the system's own tables: "0.0.0.0",
// "127.0.0.1", "::", "::1" and so on.
std::set<std::string> ListeningAddresses(uint16_t port)
{
    std::set<std::string> found;
    for (const bool six : { false, true }) {
        std::ifstream table(six ? "/proc/net/tcp6" : "/proc/net/tcp");
        std::string line;
        std::getline(table, line); // the column names
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = local.find(':');
            if (state != "0A" || colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
                continue;
            // The address as the kernel prints it: 32-bit words in host order.
            const std::string hex = local.substr(0, colon);
            unsigned char bytes[16] {};
            for (size_t word = 0; word < hex.size() / 8; ++word) {
                const uint32_t value = static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
                std::memcpy(bytes + word * 4, &value, 4);
            }
            char text[INET6_ADDRSTRLEN] {};
            inet_ntop(six ? AF_INET6 : AF_INET, bytes, text, sizeof text);
            found.insert(text);
        }
    }
    return found;
}

TEST(Listener, ThisMachineOnlyListensOnTheLoopbackAddressesAlone)
{
    const bool v6 = test::HasIPv6Loopback();
    {
        Running r;
        ASSERT_EQ(r.Start(0, true), "");
        const std::set<std::string> expected = v6 ? std::set<std::string> { "127.0.0.1", "::1" }
                                                  : std::set<std::string> { "127.0.0.1" };
        EXPECT_EQ(ListeningAddresses(r.port), expected);
        // Both serve.
        Knock(r.port);
        if (v6)
            test::CloseFd(test::ConnectLoopback6(r.port));
        EXPECT_TRUE(r.loop.RunUntil([&] { return r.console.Hits == (v6 ? 2 : 1); }));
        r.server->StopServer();
    }
    {
        // Without it: every address, IPv6 beside IPv4 on one socket.
        Running r;
        ASSERT_EQ(r.Start(), "");
        EXPECT_EQ(ListeningAddresses(r.port), std::set<std::string> { v6 ? "::" : "0.0.0.0" });
        r.server->StopServer();
    }
}

TEST(Listener, PauseAfterFailedAcceptsDoublesUpToOneSecond)
{
    const struct {
        int failuresInARow;
        int ms;
    } cases[] = { { 0, 0 }, { 1, 50 }, { 2, 100 }, { 3, 200 }, { 4, 400 }, { 5, 800 }, { 6, 1000 }, { 7, 1000 },
                  { 40, 1000 }, { 1 << 30, 1000 } };
    for (const auto& c : cases)
        EXPECT_EQ(AcceptPause(c.failuresInARow).count(), c.ms) << c.failuresInARow << " in a row";
}

TEST(Listener, RepeatedFailedAcceptsAreCountedWithoutSpinningAndASuccessResetsThePause)
{
    Running r;
    ASSERT_EQ(r.Start(), "");
    // The failures begin with the listener's next accept: after the knock
    // when it waits in accept already, before it when it is still starting.
    InjectSockFailure(SockCall::Accept, 1000000);
    Knock(r.port);
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Hits >= 1; }));
    // Failing accepts are still counted, but paced: 50, 100, 200, 400 ms...
    // A listener that spins would count hundreds of thousands here.
    r.loop.RunFor(1s);
    EXPECT_GE(r.console.Hits, 3);
    EXPECT_LE(r.console.Hits, 7);
    ClearSockFailures();
    // It recovers once accept works again (after at most the longest pause).
    test::TempFolder folder;
    folder.Write("a.htm", "<p>a</p>");
    auto reply = std::async(std::launch::async, [&] { return test::Exchange(r.port, "GET /a.htm HTTP/1.0\r\n\r\n"); });
    // Searched, not taken from the end: when the listener had not reached
    // accept before the failures began, the knock waits in the queue and its
    // record may arrive after this one.
    ASSERT_TRUE(r.loop.RunUntil(
        [&] {
            return std::any_of(r.console.Records.begin(), r.console.Records.end(),
                               [](const auto& record) { return record.Message == "a.htm"; });
        },
        5s));
    EXPECT_EQ(reply.get().substr(0, 17), "HTTP/1.0 200 OK\r\n");
    r.loop.RunFor(100ms);

    // A success starts the pauses over: three failures after it take
    // 50 + 100 + 200 ms, not three of the longest pauses.
    const int before = r.console.Hits;
    InjectSockFailure(SockCall::Accept, 3);
    const auto start = std::chrono::steady_clock::now();
    Knock(r.port);
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Hits == before + 4; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    r.server->StopServer();
}

// Starts r serving a.htm in folder, and waits until a first connection has
// been taken and logged: the listener waits in accept again.
void StartAndKnock(Running& r, test::TempFolder& folder)
{
    ASSERT_EQ(r.Start(), "");
    folder.Write("a.htm", "<p>a</p>");
    Knock(r.port);
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Records.size() == 1; }));
}

TEST(Listener, AWorkerAtItsEndServesTheConnectionsWaitingWithoutTheListener)
{
    Running r;
    test::TempFolder folder;
    // The listener waits in accept already: it takes the first connection,
    // then stops at its next accept until released.
    ASSERT_NO_FATAL_FAILURE(StartAndKnock(r, folder));
    InjectSockStall(SockCall::Accept, 1);
    struct Release {
        ~Release() { ReleaseSockStalls(); }
    } release;
    const int first = test::ConnectLoopback(r.port);
    test::SendAll(first, "GET /a.htm HTTP/1.0\r\n");
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Hits == 2; }));
    // These wait in the queue: only the first connection's worker can take
    // them, one after another, once it is done.
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(test::ConnectLoopback(r.port));
        test::SendAll(waiting.back(), "GET /a.htm HTTP/1.0\r\n\r\n");
    }
    test::SendAll(first, "\r\n");
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Records.size() == 5; }, 10s));
    EXPECT_EQ(r.console.Hits, 5);
    for (int client : waiting) {
        EXPECT_EQ(test::RecvAll(client).substr(0, 17), "HTTP/1.0 200 OK\r\n");
        test::CloseFd(client);
    }
    EXPECT_EQ(test::RecvAll(first).substr(0, 17), "HTTP/1.0 200 OK\r\n");
    test::CloseFd(first);
    for (size_t i = 1; i < r.console.Records.size(); ++i)
        EXPECT_EQ(r.console.Records[i].Message, "a.htm");
    ReleaseSockStalls();
    r.server->StopServer();
}

// A file's bytes go out before its record; the connection ends only once the
// record is in, and the worker does not wait for that: while the window runs
// nothing, file requests are answered one after another without a worker
// held for each.
TEST(Listener, FileHitsEndOnlyOnceLoggedAndHoldNoWorkerWhileTheWindowIsBusy)
{
    Running r;
    test::TempFolder folder;
    ASSERT_NO_FATAL_FAILURE(StartAndKnock(r, folder));
    const auto busy = [] {
        const ThreadPoolCounts now = ThreadPoolNow();
        return now.Alive - now.Parked;
    };
    // The knock's worker may still be on its way back to the pool.
    size_t busyBefore = busy();
    for (auto settled = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - settled < 100ms;) {
        std::this_thread::sleep_for(1ms);
        if (busy() != busyBefore) {
            busyBefore = busy();
            settled = std::chrono::steady_clock::now();
        }
    }
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 8\r\nContent:\r\n\r\n<p>a</p>";
    // From here the window runs nothing until every file has gone out.
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(test::ConnectLoopback(r.port));
        test::SendAll(clients.back(), "GET /a.htm HTTP/1.0\r\n\r\n");
        EXPECT_EQ(test::RecvAtLeast(clients.back(), reply.size()), reply) << i;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (busy() > busyBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_LE(busy(), busyBefore) << "workers wait for the window";
    EXPECT_EQ(r.console.Records.size(), 1u);
    for (const int client : clients) {
        pollfd end { client, POLLIN, 0 };
        EXPECT_EQ(poll(&end, 1, 50), 0) << "a connection ended before its record was in";
    }
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Records.size() == 4; }));
    for (const int client : clients) {
        EXPECT_EQ(test::RecvAll(client), "");
        test::CloseFd(client);
    }
    for (size_t i = 1; i < r.console.Records.size(); ++i)
        EXPECT_EQ(r.console.Records[i].Message, "a.htm");
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.server->Listener()->Served() == 0; }));
    r.server->StopServer();
}

TEST(Listener, AfterStopNoHandOffAndTheListenerEnds)
{
    Running r;
    ASSERT_EQ(r.Start(), "");
    Knock(r.port);
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Hits == 1; }));
    r.server->StopServer();
    auto ended = std::async(std::launch::async, [&] { r.server->Listener()->WaitFor(); });
    EXPECT_EQ(ended.wait_for(10s), std::future_status::ready);
    r.loop.RunFor(50ms);
    EXPECT_EQ(r.console.Hits, 1);
    EXPECT_THROW(test::ConnectLoopback(r.port), std::runtime_error);
}

TEST(Listener, WorkerThatCannotBeCreatedIsReportedAndTheLoopGoesOn)
{
    Running r;
    ASSERT_EQ(r.Start(), "");
    InjectThreadCreateFailure(1);
    const int client = test::ConnectLoopback(r.port);
    ASSERT_TRUE(r.loop.RunUntil([&] { return !r.console.ErrorStatus.empty(); }));
    EXPECT_EQ(r.console.ErrorStatus.back(), "Thread creation error: Resource temporarily unavailable --> Listen Thread");
    // The pass was cut short before its count; the connection was closed.
    EXPECT_EQ(r.console.Hits, 0);
    EXPECT_EQ(test::RecvAll(client), "");
    test::CloseFd(client);
    Knock(r.port);
    EXPECT_TRUE(r.loop.RunUntil([&] { return r.console.Hits == 1; }));
    // The worker of the second connection may report its empty request; the
    // listener reported once.
    EXPECT_EQ(std::count_if(r.console.ErrorStatus.begin(), r.console.ErrorStatus.end(),
                            [](const std::string& e) { return e.ends_with(" --> Listen Thread"); }),
              1);
    r.server->StopServer();
}

TEST(Listener, FailedCountIsShownAndTheWorkerLogsWithoutIt)
{
    Running r;
    ASSERT_EQ(r.Start(), "");
    test::TempFolder folder;
    folder.Write("a.htm", "<p>a</p>");
    r.console.FailIncHits = 1;
    // The worker closes the connection only once its record is logged.
    auto reply = std::async(std::launch::async, [&] { return test::Exchange(r.port, "GET /a.htm HTTP/1.0\r\n\r\n"); });
    ASSERT_TRUE(r.loop.RunUntil([&] { return !r.console.Records.empty() && !r.console.ErrorStatus.empty(); }));
    EXPECT_EQ(reply.get().substr(0, 17), "HTTP/1.0 200 OK\r\n");
    EXPECT_EQ(r.console.ErrorStatus.front(), "Count failed --> Listen Thread");
    // The record does not wait for its count: it carries the counter as it
    // stood when it was logged.
    EXPECT_EQ(r.console.Records.front().Hit, 0);
    EXPECT_EQ(r.console.Records.front().Message, "a.htm");
    EXPECT_EQ(r.console.Hits, 0);
    // The listener goes on counting.
    Knock(r.port);
    EXPECT_TRUE(r.loop.RunUntil([&] { return r.console.Hits == 1; }));
    r.server->StopServer();
}

TEST(Server, PortInUseGivesTheBindMessageWithoutHostLookUp)
{
    Running first;
    ASSERT_EQ(first.Start(), "");
    Running second;
    const int lookUps = SockCalls(SockCall::HostName) + SockCalls(SockCall::HostByName);
    EXPECT_EQ(second.Start(first.port), "FATAL ERROR: Unable to bind to Server Socket!\r\nShutting Down!");
    EXPECT_EQ(SockCalls(SockCall::HostName) + SockCalls(SockCall::HostByName), lookUps);
    EXPECT_TRUE(second.name.empty());
    EXPECT_EQ(second.cause, "cannot bind port " + std::to_string(first.port) + ": Address already in use");
    second.server->StopServer();
    first.server->StopServer();
}

TEST(Server, FailuresGiveTheirExactMessages)
{
    const struct {
        SockCall inject;
        const char* message;
        // How the cause starts and ends; a host name lies between.
        const char* causeStart;
        const char* causeEnd;
    } starts[] = {
        { SockCall::Startup, "Unable to Start WinSock (Main, line 85)", "", "" },
        { SockCall::HostName, "Unable to GetHostName (Main, line 103)", "", "" },
        { SockCall::Listen, "Unable to Listen (Main, line 119)", "", "" },
        { SockCall::Socket, "FATAL ERROR: Unable to bind to Server Socket!\r\nShutting Down!",
          "cannot create a socket: Input/output error", "" },
        { SockCall::HostByName,
          "FATAL ERROR:  Unable to GetHostByName\rBe sure to start Dial-Up Networking BEFORE you start the Server",
          "cannot resolve this machine's name \"", "\": Input/output error" },
    };
    for (const auto& c : starts) {
        Running r;
        InjectSockFailure(c.inject, 1);
        std::string outcome;
        try {
            outcome = r.Start();
        } catch (const EAssertionFailed& e) {
            outcome = e.Message();
        }
        ClearSockFailures();
        EXPECT_EQ(outcome, c.message);
        EXPECT_EQ(r.server->Listener(), nullptr) << c.message;
        EXPECT_EQ(!r.name.empty(), c.inject == SockCall::Listen) << c.message;
        const std::string& cause = r.cause;
        EXPECT_TRUE(cause.starts_with(c.causeStart) && cause.ends_with(c.causeEnd)) << cause;
        EXPECT_EQ(cause.empty(), *c.causeStart == '\0') << cause;
    }
}

TEST(Server, StopFailuresGiveTheirExactMessages)
{
    const struct {
        SockCall inject;
        const char* message;
    } stops[] = {
        { SockCall::Close, "Unable to Close LisSocket (Main, line 132)" },
        { SockCall::Cleanup, "Unable to Shutdown WinSock (Main, line 136)" },
    };
    for (const auto& c : stops) {
        Running r;
        ASSERT_EQ(r.Start(), "");
        InjectSockFailure(c.inject, 1);
        try {
            r.server->StopServer();
            ADD_FAILURE() << "no failure: " << c.message;
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        ClearSockFailures();
    }
    // Sockets never started: no socket was created, so closing it fails first.
    Running r;
    InjectSockFailure(SockCall::Startup, 1);
    EXPECT_THROW(r.Start(), EAssertionFailed);
    try {
        r.server->StopServer();
        ADD_FAILURE() << "no failure";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Unable to Close LisSocket (Main, line 132)");
    }
}

} // namespace
} // namespace dorvel
