// Hostile clients against the real program at a descriptor limit of 1024,
// soft and hard alike (raising it gains nothing; the reserve and the
// ceiling are what hold): while they hold on, a plain file is served, and
// each of them is let go with its record. The limits are shortened through
// DORVEL_LIMITS; the defaults are 60 s.
#include "CommaText.h"
#include "Loopback.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace dorvel::test;
using namespace std::chrono_literals;

const std::string kPage(1024, 'p');
const std::string kPageReply =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1024\r\nContent:\r\n\r\n" + kPage;

// Head limit 10 s, 2 s near the ceiling; pauses 2 s. The clients hold on
// for the head limit: long enough to ask for the plain file while they do.
const std::string kLimits = "DORVEL_LIMITS=head=10,busyhead=2,pause=2";

// A file more than the socket buffers of a client that never reads hold.
const size_t kLargeSize = 8u << 20;

// One kind of hostile client: what it sends at once, what it trickles one
// byte a second, and the failure its record names once the server lets it
// go (the page's body and the log's error field).
struct HostileKind {
    const char* name;
    std::string first;
    std::string trickle;
    std::vector<std::string> failures; // after the worker's marker is cut off
    // Its answer is the large file, cut short where the send paused; the
    // failure is in its record only.
    bool cut = false;
    // At most this many clients of the kind; its later turns go to the
    // first kind.
    size_t most = SIZE_MAX;
};

const HostileKind kKinds[] = {
    { "sends nothing", "", "", { "Request head not complete within 10 s", "Request head not complete within 2 s" } },
    { "one byte a second in the head", "", std::string(100, 'G'),
      { "Request head not complete within 10 s", "Request head not complete within 2 s" } },
    { "half a head", "GET /a.htm HTTP/1.0\r\nHost: x", "",
      { "Request head not complete within 10 s", "Request head not complete within 2 s" } },
    // Near the ceiling a body's pause and grace are 1 s: whichever of the
    // two passes first names it.
    { "half a body", "POST /a.htm HTTP/1.0\r\nContent-Length: 100\r\n\r\n12345", "",
      { "Request body paused over 2 s", "Request body paused over 1 s", "Request body slower than 500 bytes/s" } },
    // Each holds a few MiB of socket buffers: a few are enough.
    { "never reads the answer", "GET /large.htm HTTP/1.0\r\n\r\n", "",
      { "Unable to Send (rc = FFFFFFFF), paused over 2 s (DataThread, line 354)" }, true, 20 },
};

// The worker's marker, as the log writes it and as the page escapes it.
std::string WithoutMarker(std::string text)
{
    for (const std::string_view marker : { " --> Data Thread", " --&gt; Data Thread" })
        if (text.ends_with(marker))
            text.resize(text.size() - marker.size());
    return text;
}

struct Client {
    size_t kind;
    int fd;
};

// Sends what fits without failing on a connection the server closed.
void SendSome(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

TEST(HostileClients, APlainFileIsServedWhileTheyHoldOnAndEachIsLetGoWithItsRecord)
{
    // The clients need more descriptors than the program has.
    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    rlimit raised { own.rlim_max, own.rlim_max };
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_GE(raised.rlim_cur, 1500u) << "the clients need 1,500 descriptors";

    TempFolder folder;
    const uint16_t port = WriteFreePortFile(folder);
    folder.Write("a.htm", kPage);
    folder.Write("large.htm", std::string(kLargeSize, 'l'));
    Launch launch;
    launch.env = { kLimits };
    launch.descriptorLimit = 1024;
    ServerProcess server(launch);
    ASSERT_TRUE(StartsUp(server));
    std::this_thread::sleep_for(1s);

    // 1,100 connections, the kinds in turn: more than the ceiling a limit
    // of 1024 allows, so the last are turned away at once.
    constexpr size_t kConnections = 1100;
    std::vector<Client> clients;
    std::vector<size_t> ofKind(std::size(kKinds));
    for (size_t i = 0; i < kConnections; ++i) {
        size_t kind = i % std::size(kKinds);
        if (ofKind[kind] == kKinds[kind].most)
            kind = 0;
        ++ofKind[kind];
        const int fd = ConnectLoopback(port);
        // Only a broken run waits this long for an answer.
        const timeval patience { 40, 0 };
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        SendSome(fd, kKinds[kind].first);
        clients.push_back({ kind, fd });
    }
    std::atomic<bool> trickling { true };
    std::thread trickler([&] {
        for (size_t n = 0; trickling && n < 100; ++n) {
            for (const Client& client : clients)
                if (!kKinds[client.kind].trickle.empty())
                    SendSome(client.fd, kKinds[client.kind].trickle.substr(n, 1));
            for (int tenth = 0; trickling && tenth < 10; ++tenth)
                std::this_thread::sleep_for(100ms);
        }
    });

    // While they hold on, a plain file is served: at once, or after a few
    // "Server busy" answers while the connections accepted near the
    // ceiling are let go. The bound is a liveness bound; the time it takes
    // is measured in bench/.
    const auto start = std::chrono::steady_clock::now();
    int busyAnswers = 0;
    std::string reply;
    while (std::chrono::steady_clock::now() - start < 10s) {
        reply = Exchange(port, "GET /a.htm HTTP/1.0\r\n\r\n");
        if (reply == kPageReply)
            break;
        EXPECT_TRUE(reply.starts_with("HTTP/1.0 503 Service Unavailable\r\n")) << reply.substr(0, 80);
        ++busyAnswers;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(reply, kPageReply) << "no plain file within 10 s";
    std::cout << "plain file served after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
              << " ms and " << busyAnswers << " busy answers" << std::endl;

    // Each is let go: with the page of its limit, or "Server busy" at once.
    // The last is let go 10 s after its accept; a broken run stops waiting
    // after a minute.
    std::map<std::string, int> answered; // error text -> connections
    const auto readStart = std::chrono::steady_clock::now();
    for (const Client& client : clients) {
        const HostileKind& kind = kKinds[client.kind];
        SCOPED_TRACE(kind.name);
        const bool late = std::chrono::steady_clock::now() - readStart > 60s;
        const std::string answer = RecvAll(client.fd, late ? 1 : 30000);
        CloseFd(client.fd);
        const size_t bodyAt = answer.find("\r\n\r\n");
        const std::string body = bodyAt == std::string::npos ? "" : WithoutMarker(answer.substr(bodyAt + 4));
        if (answer.starts_with("HTTP/1.0 503 Service Unavailable\r\n")) {
            EXPECT_EQ(body, "Server busy");
            ++answered[body];
        } else if (kind.cut) {
            EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n")) << answer.substr(0, 120);
            EXPECT_LT(answer.size(), kLargeSize);
            ++answered[kind.failures.front()];
        } else {
            EXPECT_TRUE(answer.starts_with("HTTP/1.0 408 Request Timeout\r\n")) << answer.substr(0, 120);
            EXPECT_NE(std::find(kind.failures.begin(), kind.failures.end(), body), kind.failures.end()) << body;
            ++answered[body];
        }
    }
    trickling = false;
    trickler.join();
    EXPECT_GT(answered["Server busy"], 0) << "the ceiling was never reached";
    EXPECT_GT(answered[kKinds[std::size(kKinds) - 1].failures.front()], 0) << "no client got the large file";

    // One record per connection, naming what its answer named.
    const size_t expected = 1 + kConnections + static_cast<size_t>(busyAnswers) + 1;
    ASSERT_TRUE(WaitUntil([&] { return LogLines().size() >= expected; }, 20s)) << LogLines().size();
    std::map<std::string, int> logged;
    std::vector<std::string> fields;
    for (const std::string& line : LogLines())
        if (ReadCommaText(line, fields) && fields.size() == 6 && !fields[5].empty())
            ++logged[WithoutMarker(fields[5])];
    answered["Server busy"] += busyAnswers;
    for (const auto& [failure, count] : answered)
        EXPECT_EQ(logged[failure], count) << failure;

    // It serves on, with the descriptors it had.
    EXPECT_EQ(Exchange(port, "GET /a.htm HTTP/1.0\r\n\r\n"), kPageReply);
    EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
    setrlimit(RLIMIT_NOFILE, &own);
}

} // namespace
