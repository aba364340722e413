// The limits against exhaustion: their rules as tables, the peer name's
// bounded look-up through a resolver that never answers, and connections
// past the ceiling turned away through the real listener.
#include "EngineFixture.h"
#include "Limits.h"
#include "ListenThread.h"
#include "Loopback.h"
#include "PeerNames.h"
#include "Server.h"
#include "TestSeams.h"

#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

namespace dorvel {
namespace {

using namespace std::chrono_literals;

TEST(Limits, TextShortensTheNamedLimitsAndIgnoresTheRest)
{
    const ServerLimits defaults;
    EXPECT_EQ(defaults.HeadTime, 60s);
    EXPECT_EQ(defaults.PauseTime, 60s);
    EXPECT_EQ(defaults.NameLookUpTime, 1s);
    EXPECT_EQ(defaults.BodyRate, 500u);
    EXPECT_EQ(defaults.BodyGrace, 20s);
    EXPECT_EQ(defaults.BusyBodyTime, 1s);

    const ServerLimits set =
        LimitsFromText("head=2,busyhead=0.5,pause=1.5,lookup=0.1,kept=3,connections=50,reserve=8,bodies=1048576,parked=4");
    EXPECT_EQ(set.HeadTime, 2s);
    EXPECT_EQ(set.BusyHeadTime, 500ms);
    EXPECT_EQ(set.PauseTime, 1500ms);
    EXPECT_EQ(set.NameLookUpTime, 100ms);
    EXPECT_EQ(set.NameKeptTime, 3s);
    EXPECT_EQ(set.MaxConnections, 50u);
    EXPECT_EQ(set.DescriptorReserve, 8u);
    EXPECT_EQ(set.BodyBudget, 1u << 20);
    EXPECT_EQ(set.ParkedThreadLife, 4s);
    EXPECT_EQ(defaults.ParkedThreadLife, 0s);
    const ServerLimits bodies = LimitsFromText("bodyrate=100,bodygrace=0.3,busybody=2");
    EXPECT_EQ(bodies.BodyRate, 100u);
    EXPECT_EQ(bodies.BodyGrace, 300ms);
    EXPECT_EQ(bodies.BusyBodyTime, 2s);

    for (const char* text : { "", "head", "head=", "head=x", "head=-1", "head=0", "nosuch=3", "head=2s", ",,,", "=2" }) {
        const ServerLimits parsed = LimitsFromText(text);
        EXPECT_EQ(parsed.HeadTime, defaults.HeadTime) << text;
        EXPECT_EQ(parsed.MaxConnections, defaults.MaxConnections) << text;
    }
    EXPECT_EQ(LimitsFromText("head=x,pause=2").PauseTime, 2s);
}

TEST(Limits, CeilingHalvesTheDescriptorsLeftWithinItsBounds)
{
    ServerLimits limits;
    limits.DescriptorReserve = 16;
    limits.MaxConnections = 4096;
    const struct {
        uint64_t limit;
        uint64_t inUse;
        size_t ceiling;
    } cases[] = {
        { 1024, 30, 489 },          // a desktop's soft limit, hard equal
        { 4096, 30, 2025 },         // raised to a hard limit of 4096: 1,500 idle connections fit
        { 524288, 30, 4096 },       // the thread ceiling
        { UINT64_MAX, 30, 4096 },   // no limit at all
        { 64, 30, 9 },
        { 40, 30, 1 },              // nothing left: still one at a time
        { 10, 30, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConnectionCeiling(limits, c.limit, c.inUse), c.ceiling) << c.limit << " / " << c.inUse;
}

TEST(Limits, HeadDeadlineShortensNearTheCeiling)
{
    ServerLimits limits;
    const struct {
        size_t served;
        size_t ceiling;
        std::chrono::milliseconds head;
    } cases[] = {
        { 0, 100, 60s }, { 75, 100, 60s }, { 76, 100, 1s }, { 99, 100, 1s }, { 0, 1, 60s }, { 1, 1, 1s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeadTimeFor(limits, c.served, c.ceiling), c.head) << c.served << " of " << c.ceiling;
}

// Polls until condition holds; false after the limit.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TPeerAddress Address(const char* dotted)
{
    TPeerAddress peer {};
    auto& address = reinterpret_cast<sockaddr_in&>(peer);
    address.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &address.sin_addr);
    return peer;
}

std::string LoopbackName()
{
    std::string name;
    return SockHostByAddr(Address("127.0.0.1"), name) ? name : "Unknown";
}

// Every test that stalls the resolver lets it go on again.
struct StallGuard {
    ~StallGuard() { ReleaseSockStalls(); }
};

TEST(PeerNames, AResolverThatNeverAnswersCostsOneWaitThenUnknownAndALateAnswerIsKept)
{
    const std::string loopbackName = LoopbackName();
    ServerLimits limits;
    limits.NameLookUpTime = 200ms;
    limits.NameKeptTime = 60s;
    TPeerNames names(limits);
    StallGuard guard;
    InjectSockStall(SockCall::HostByAddr, 1);
    const int calls = SockCalls(SockCall::HostByAddr);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(names.NameOf(Address("127.0.0.1")), "Unknown");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    // The look-up still runs: the next connections do not wait for it
    // again, nor start another.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(names.NameOf(Address("127.0.0.1")), "Unknown");
    EXPECT_EQ(SockCalls(SockCall::HostByAddr), calls + 1);

    // Once the resolver answers, its answer serves the next connections.
    ReleaseSockStalls();
    EXPECT_TRUE(Eventually([&] { return names.NameOf(Address("127.0.0.1")) == loopbackName; }, 5s));
    EXPECT_EQ(SockCalls(SockCall::HostByAddr), calls + 1);
}

TEST(PeerNames, AnswersAreKeptForAWhileOnlyAndUnansweredLookUpsAreBounded)
{
    const std::string loopbackName = LoopbackName();
    // A look-up that answers is given all the time a loaded machine (and a
    // sanitizer) may take; the answer is kept a second.
    ServerLimits kept;
    kept.NameLookUpTime = 30s;
    kept.NameKeptTime = 1s;
    TPeerNames answered(kept);
    int calls = SockCalls(SockCall::HostByAddr);
    EXPECT_EQ(answered.NameOf(Address("127.0.0.1")), loopbackName);
    EXPECT_EQ(answered.NameOf(Address("127.0.0.1")), loopbackName);
    EXPECT_EQ(SockCalls(SockCall::HostByAddr), calls + 1);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(answered.NameOf(Address("127.0.0.1")), loopbackName);
    EXPECT_EQ(SockCalls(SockCall::HostByAddr), calls + 2);

    // Two look-ups that never answer take the two places; a third address
    // is "Unknown" at once, without a look-up of its own.
    ServerLimits limits;
    limits.NameLookUpTime = 100ms;
    limits.MaxNameLookUps = 2;
    TPeerNames names(limits);
    StallGuard guard;
    InjectSockStall(SockCall::HostByAddr, 2);
    calls = SockCalls(SockCall::HostByAddr);
    EXPECT_EQ(names.NameOf(Address("127.0.0.2")), "Unknown");
    EXPECT_EQ(names.NameOf(Address("127.0.0.3")), "Unknown");
    EXPECT_EQ(names.NameOf(Address("127.0.0.4")), "Unknown");
    EXPECT_EQ(SockCalls(SockCall::HostByAddr), calls + 2);
}

TEST(PeerNames, AConnectionPastTheUnansweredLookUpsIsNotHeld)
{
    // A minute's wait for a name: a connection past the places, if it
    // waited at all, would wait that long, which no loaded machine mistakes
    // for "at once". The two look-ups wait on threads of their own.
    ServerLimits limits;
    limits.NameLookUpTime = 60s;
    limits.MaxNameLookUps = 2;
    TPeerNames names(limits);
    // Declared before the guard: a failed assertion releases the stalls
    // before the waits for these.
    std::future<std::string> second;
    std::future<std::string> third;
    StallGuard guard;
    InjectSockStall(SockCall::HostByAddr, 2);
    const int calls = SockCalls(SockCall::HostByAddr);
    second = std::async(std::launch::async, [&] { return names.NameOf(Address("127.0.0.2")); });
    third = std::async(std::launch::async, [&] { return names.NameOf(Address("127.0.0.3")); });
    ASSERT_TRUE(Eventually([&] { return SockCalls(SockCall::HostByAddr) == calls + 2; }, 30s));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(names.NameOf(Address("127.0.0.4")), "Unknown");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(SockCalls(SockCall::HostByAddr), calls + 2);
    // Answered, the two waiting connections go on.
    ReleaseSockStalls();
    EXPECT_EQ(second.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(third.wait_for(30s), std::future_status::ready);
}

// A started server with the given limits on an ephemeral port.
struct LimitedServer {
    explicit LimitedServer(const ServerLimits& limits) : server(&test::NewKept<TServer>(loop.Dispatcher(), console, limits))
    {
        EXPECT_NO_THROW(server->StartServer(0, [](const std::string&, const std::string&) {}));
        port = server->Port();
    }
    ~LimitedServer() { server->StopServer(); }

    test::PlainLoop loop;
    test::FakeConsole& console = test::NewConsole();
    TServer* server;
    uint16_t port = 0;
};

TEST(Listener, ALookUpThatNeverAnswersHoldsNoConnectionForLong)
{
    ServerLimits limits;
    limits.NameLookUpTime = 200ms;
    LimitedServer r(limits);
    StallGuard guard;
    InjectSockStall(SockCall::HostByAddr, 1);
    test::TempFolder folder;
    folder.Write("a.htm", "<p>a</p>");
    for (int i = 0; i < 5; ++i) {
        auto reply = std::async(std::launch::async, [&] { return test::Exchange(r.port, "GET /a.htm HTTP/1.0\r\n\r\n"); });
        ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Records.size() == static_cast<size_t>(i + 1); }, 5s)) << i;
        EXPECT_EQ(reply.get().substr(0, 17), "HTTP/1.0 200 OK\r\n");
        EXPECT_EQ(r.console.Records.back().RemoteHost, "Unknown");
    }
}

TEST(Listener, ConnectionsPastTheCeilingAreAnsweredBusyAtOnceCountedAndLogged)
{
    ServerLimits limits;
    limits.MaxConnections = 2;
    LimitedServer r(limits);
    EXPECT_EQ(r.server->Listener()->Ceiling, 2u);
    test::TempFolder folder;
    folder.Write("a.htm", "<p>a</p>");

    // Two connections that send nothing hold both places.
    const int held[] = { test::ConnectLoopback(r.port), test::ConnectLoopback(r.port) };
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Hits == 2 && r.server->Listener()->Served() == 2; }));

    auto busy = std::async(std::launch::async, [&] { return test::Exchange(r.port, "GET /a.htm HTTP/1.0\r\n\r\n"); });
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Records.size() == 1; }));
    const std::string page = "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: 11\r\n"
                             "Content:\r\n\r\nServer busy";
    EXPECT_EQ(busy.get(), page);
    EXPECT_EQ(r.console.Hits, 3);
    const test::HitRow& row = r.console.Records.back();
    EXPECT_EQ(row.Hit, 3);
    EXPECT_EQ(row.Error, "Server busy");
    EXPECT_EQ(row.Message, "");
    EXPECT_EQ(r.console.ErrorStatus.back(), "Server busy");
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Answers().size() == 1; }));
    const HitAnswer answer = r.console.Answers().back().Answer;
    EXPECT_EQ(answer.StatusLine, "HTTP/1.0 503 Service Unavailable");
    EXPECT_EQ(answer.Bytes, page.size());
    EXPECT_FALSE(answer.SendFailed);

    // Once a place is free, a request is served again.
    for (const int fd : held)
        test::CloseFd(fd);
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.server->Listener()->Served() == 0; }));
    auto good = std::async(std::launch::async, [&] { return test::Exchange(r.port, "GET /a.htm HTTP/1.0\r\n\r\n"); });
    ASSERT_TRUE(r.loop.RunUntil([&] { return !r.console.Records.empty() && r.console.Records.back().Message == "a.htm"; }));
    EXPECT_EQ(good.get().substr(0, 17), "HTTP/1.0 200 OK\r\n");
}

// A client that announces a body of `length` bytes and sends `sent` of it.
int Announce(uint16_t port, size_t length, std::string_view sent = {})
{
    const int fd = test::ConnectLoopback(port);
    test::SendAll(fd, "POST /a.htm HTTP/1.0\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
    test::SendAll(fd, sent);
    return fd;
}

TEST(Listener, SlowBodiesHoldNoPlaceForLongAndAnnouncedOnesNoMemory)
{
    ServerLimits limits;
    limits.MaxConnections = 4;
    limits.BodyRate = 100;
    limits.BodyGrace = 300ms;
    // Eight times what the clients below announce, and a quarter of what
    // eight announced bodies would hold.
    limits.BodyBudget = 1 << 20;
    LimitedServer r(limits);
    test::TempFolder folder;
    folder.Write("a.htm", "<p>a</p>");

    // Every place taken by a client that sends a byte of 30000 and then
    // waits within the pause: each is let go once its grace is over...
    int slow[4];
    for (int& fd : slow)
        fd = Announce(r.port, 30000, "x");
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Records.size() == 4; }, 30s));
    for (const test::HitRow& row : r.console.Records)
        EXPECT_EQ(row.Error, "Request body slower than 100 bytes/s --> Data Thread");
    for (const int fd : slow) {
        EXPECT_EQ(test::RecvAll(fd).substr(0, 34), "HTTP/1.0 408 Request Timeout\r\nCont");
        test::CloseFd(fd);
    }
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.server->Listener()->Served() == 0; }));

    // ... and announcing holds none of the budget: three clients announce
    // three quarters of it, and an upload of 600 KiB beside them is read.
    int announced[3];
    for (int& fd : announced)
        fd = Announce(r.port, 256 << 10);
    auto upload = std::async(std::launch::async, [&] {
        return test::Exchange(r.port,
                              "POST /a.htm HTTP/1.0\r\nContent-Length: 614400\r\n\r\n" + std::string(600 << 10, 'u'));
    });
    ASSERT_TRUE(r.loop.RunUntil([&] { return upload.wait_for(0s) == std::future_status::ready; }, 30s));
    EXPECT_EQ(upload.get().substr(0, 17), "HTTP/1.0 200 OK\r\n");
    for (const int fd : announced)
        test::CloseFd(fd);
    ASSERT_TRUE(r.loop.RunUntil([&] { return r.console.Records.size() == 8; }, 30s));
}

TEST(Listener, TheDescriptorLimitIsRaisedToTheHardOneAtStart)
{
    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlimit lowered { std::min<rlim_t>(own.rlim_max, 256), own.rlim_max };
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    LimitedServer r { ServerLimits() };
    rlimit now {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, own.rlim_max);
    EXPECT_EQ(r.server->Listener()->DescriptorLimit, own.rlim_max == RLIM_INFINITY ? UINT64_MAX : own.rlim_max);
}

} // namespace
} // namespace dorvel
