/*
 * Checks the string, gathered and tallied socket helpers over real TCP connections, where short
 * receives, partial sends and resets come from the kernel and not from a mock. In each test the
 * helper under test works on the server end while the client end plays the peer. The tests with
 * large data start a reading thread first, send, shut down the sending side and only then collect
 * what was read. Sending before a reader exists could block for good once the buffers are full.
 */
#include "Exception.h"
#include "Loopback.h"
#include "SockUtil.h"

#include <future>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dorvel {
namespace {

using namespace std::string_literals;

// The bytes after the zero are dropped, not kept: "def" came in with the first call, and the
// second call finds only the closed connection and returns an empty string.
TEST(RecvString, StopsAtTheFirstShortPieceAndCutsAtZero)
{
    test::SocketPair pair = test::MakeTcpPair();
    test::SendAll(pair.client, "abc\0def"s);
    EXPECT_EQ(RecvString(pair.server), "abc");
    test::CloseFd(pair.client);
    EXPECT_EQ(RecvString(pair.server), "");
    test::CloseFd(pair.server);
}

// A receive that fills the piece exactly cannot show whether more follows, so the call must block
// until a shorter piece comes. Here that is "tail", and both parts come back joined.
TEST(RecvString, AFullPieceAsksForMore)
{
    test::SocketPair pair = test::MakeTcpPair(1 << 20);
    const std::string full(kRecvPiece, 'f');
    test::SendAll(pair.client, full);
    // The whole piece has arrived before the first receive.
    int arrived = 0;
    // FIONREAD reports the waiting bytes without taking them. If the receive began earlier it
    // could get a short piece and return too soon. The wait is limited to 3000 rounds of 10 ms,
    // about 30 seconds.
    for (int i = 0; i < 3000 && ioctl(pair.server, FIONREAD, &arrived) == 0
         && static_cast<size_t>(arrived) < full.size();
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(static_cast<size_t>(arrived), full.size());
    auto received = std::async(std::launch::async, [&] { return RecvString(pair.server); });
    // A timeout here means the call is still blocked after the full piece. The async policy
    // matters, since a deferred task would never report a timeout.
    EXPECT_EQ(received.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    test::SendAll(pair.client, "tail");
    EXPECT_EQ(received.get(), full + "tail");
    test::CloseFd(pair.client);
    test::CloseFd(pair.server);
}

// Reads everything until the peer shuts down, slowly at first so that the
// sender's sends come back partial.
std::future<std::string> SlowReader(int fd)
{
    return std::async(std::launch::async, [fd] {
        std::string got;
        char buffer[1000];
        for (;;) {
            // An error ends the reading just like a close, so callers must compare the size of
            // what they got.
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return got;
            got.append(buffer, static_cast<size_t>(n));
            // At most 1000 bytes come per receive, so the slow phase takes about 200 rounds or
            // more; after that the reader runs at full speed to keep the test short.
            if (got.size() < 200000)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
}

// The values wrap at 253, not at a power of two, so lost or swapped blocks show up. With step 1,
// losing 4096 bytes shifts the rest by 4096 - 16 * 253 = 48.
std::string Pattern(size_t size, int step)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * static_cast<size_t>(step) % 253);
    return text;
}

TEST(SendString, EveryByteArrivesThroughPartialSends)
{
    // A small receive buffer and a slow reader force partial sends.
    test::SocketPair pair = test::MakeTcpPair(4096);
    const std::string text = Pattern(8 << 20, 1);
    auto reader = SlowReader(pair.client);
    SendLine(pair.server, text);
    // The reader stops only at the end of the stream, so without this shutdown reader.get() would
    // never return.
    shutdown(pair.server, SHUT_WR);
    const std::string got = reader.get();
    ASSERT_EQ(got.size(), text.size() + 2);
    // A plain comparison keeps a failure from printing megabytes of text.
    EXPECT_TRUE(got == text + "\r\n");
    test::CloseFd(pair.client);
    test::CloseFd(pair.server);
}

TEST(SendAllGathered, EveryPieceArrivesInOrderThroughPartialSends)
{
    test::SocketPair pair = test::MakeTcpPair(4096);
    // Empty pieces, pieces cut by partial sends and more pieces than one
    // gathered send takes.
    std::vector<std::string> texts { "HTTP/1.0 200 OK\r\n", "", "\r\n", Pattern(3 << 20, 7), "" };
    for (int n = 0; n < 12; ++n)
        texts.push_back(Pattern(static_cast<size_t>(n) * 1000 + 1, n + 2));
    texts.push_back(Pattern(2 << 20, 3));
    // The views point into texts, which must not grow or change from here on.
    std::vector<std::string_view> pieces(texts.begin(), texts.end());
    std::string whole;
    for (const std::string& text : texts)
        whole += text;
    auto reader = SlowReader(pair.client);
    EXPECT_EQ(SendAllGathered(pair.server, pieces), whole.size());
    shutdown(pair.server, SHUT_WR);
    const std::string got = reader.get();
    ASSERT_EQ(got.size(), whole.size());
    EXPECT_TRUE(got == whole);
    test::CloseFd(pair.client);
    test::CloseFd(pair.server);
}

// Unlike SendString, the gathered send reports a failure through a count below the 32 MiB total,
// not by raising.
TEST(SendAllGathered, AFailedSendReturnsHowMuchWentOut)
{
    test::SocketPair pair = test::MakeTcpPair();
    test::CloseFd(pair.client);
    const std::string big(1 << 20, 'x');
    const std::vector<std::string_view> pieces(32, big);
    const size_t sent = SendAllGathered(pair.server, pieces);
    EXPECT_LT(sent, pieces.size() * big.size());
    test::CloseFd(pair.server);
}

TEST(SendString, FailedSendRaisesTheSocketMessage)
{
    test::SocketPair pair = test::MakeTcpPair();
    test::CloseFd(pair.client);
    try {
        // The first sends may succeed because the kernel accepts bytes before the peer's reset
        // arrives, hence the repeated tries.
        for (int i = 0; i < 100; ++i)
            SendString(pair.server, std::string(1 << 16, 'x'));
        FAIL() << "send never failed";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Send WSAError = -1");
    }
    test::CloseFd(pair.server);
}

TEST(SendAll, TallyAddsWhatWentOutAndMarksAFailure)
{
    test::SocketPair pair = test::MakeTcpPair();
    SendTally tally;
    EXPECT_EQ(SendAll(pair.server, "abc", &tally), 0);
    EXPECT_EQ(SendAll(pair.server, "defg", &tally), 0);
    EXPECT_EQ(tally.Sent, 7u);
    EXPECT_FALSE(tally.Failed);
    const auto afterTwo = tally.Last;
    EXPECT_NE(afterTwo, std::chrono::steady_clock::time_point {});

    // A peer gone with unread data resets the connection: a send fails, and
    // only part of its bytes, if any, went out before.
    const linger reset { 1, 0 };
    // Lingering switched on with a time of zero makes close reset the connection at once.
    setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    test::CloseFd(pair.client);
    const std::string big(1 << 16, 'x');
    uint64_t whole = 0;
    while (whole < 100 && SendAll(pair.server, big, &tally) == 0)
        ++whole;
    ASSERT_LT(whole, 100u) << "send never failed";
    EXPECT_TRUE(tally.Failed);
    // The failed call may add part of its bytes but never all. With two whole sends the tally lies
    // from 131079 up to, but not including, 196615.
    EXPECT_GE(tally.Sent, 7 + whole * big.size());
    EXPECT_LT(tally.Sent, 7 + (whole + 1) * big.size());
    EXPECT_GE(tally.Last, afterTwo);
    test::CloseFd(pair.server);
}

} // namespace
} // namespace dorvel
