#include "AnswerWriter.h"
#include "Exception.h"
#include "Loopback.h"
#include "SockUtil.h"

#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dorvel {
namespace {

using namespace std::string_literals;

// Reads everything until the peer shuts down, slowly at first so that the
// sender's sends come back partial.
std::future<std::string> SlowReader(int fd)
{
    return std::async(std::launch::async, [fd] {
        std::string got;
        char buffer[1000];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return got;
            got.append(buffer, static_cast<size_t>(n));
            if (got.size() < 200000)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
}

std::string Pattern(size_t size, int step)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * static_cast<size_t>(step) % 253);
    return text;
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

TEST(RaiseSendError, NamesTheFailedSendsResult)
{
    try {
        RaiseSendError(SOCKET_ERROR);
        FAIL() << "nothing raised";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Send WSAError = -1");
    }
}

TEST(AnswerWriter, TallyAddsWhatWentOutAndNothingGoesOutAfterAFailure)
{
    test::SocketPair pair = test::MakeTcpPair();
    const auto accepted = std::chrono::steady_clock::now();
    TAnswerWriter writer(pair.server, std::chrono::milliseconds(-1));
    EXPECT_EQ(writer.Send("HTTP/1.0 200 OK\r\nA: b\r\n\r\nab"), 27u);
    EXPECT_EQ(writer.Send("cd"), 2u);
    EXPECT_EQ(writer.Tally().Sent, 29u);
    EXPECT_FALSE(writer.Tally().Failed);
    const auto afterTwo = writer.Tally().Last;
    EXPECT_NE(afterTwo, std::chrono::steady_clock::time_point {});

    // A peer gone with unread data resets the connection: a send fails, and
    // only part of its bytes, if any, went out before.
    const linger reset { 1, 0 };
    setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    test::CloseFd(pair.client);
    const std::string big(1 << 16, 'x');
    uint64_t whole = 0;
    while (whole < 100 && writer.Send(big) == big.size())
        ++whole;
    ASSERT_LT(whole, 100u) << "send never failed";
    EXPECT_TRUE(writer.Tally().Failed);
    const uint64_t sent = writer.Tally().Sent;
    EXPECT_GE(sent, 29 + whole * big.size());
    EXPECT_LT(sent, 29 + (whole + 1) * big.size());
    EXPECT_GE(writer.Tally().Last, afterTwo);
    // Nothing more is tried: an error page would only hold the worker.
    EXPECT_EQ(writer.Send("more"), 0u);
    EXPECT_EQ(writer.Tally().Sent, sent);

    // The window is told the first send's head and status line, and the
    // body as far as it went out.
    const HitAnswer answer = writer.Answer(accepted, false);
    EXPECT_EQ(answer.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(answer.Head, "HTTP/1.0 200 OK\r\nA: b");
    EXPECT_EQ(answer.Bytes, sent);
    EXPECT_EQ(answer.BodySize, sent - 25);
    EXPECT_EQ(answer.Body, "ab");
    EXPECT_TRUE(answer.SendFailed);
    writer.Close();
}

TEST(AnswerWriter, AnAnswerThatNeverStartedSaysWhy)
{
    const struct {
        const char* name;
        bool programStarted;
        const char* statusLine;
    } cases[] = {
        { "nothing went out", false, "(no status line)" },
        { "a program was started", true, "(nothing sent: program started)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SocketPair pair = test::MakeTcpPair();
        TAnswerWriter writer(pair.server, std::chrono::milliseconds(-1));
        writer.Close();
        const HitAnswer answer = writer.Answer(std::chrono::steady_clock::now(), c.programStarted);
        EXPECT_EQ(answer.StatusLine, c.statusLine);
        EXPECT_EQ(answer.Bytes, 0u);
        EXPECT_FALSE(answer.SendFailed);
        // Closed once: the client sees the end.
        char byte;
        EXPECT_EQ(recv(pair.client, &byte, 1, 0), 0);
        test::CloseFd(pair.client);
    }
}

} // namespace
} // namespace dorvel
