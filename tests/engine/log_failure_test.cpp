// The client's answer never depends on the log: every route answers the same
// whether its record is logged or not, and the error status shows a log that
// cannot be written.
#include "worker_harness.h"

#include <sys/socket.h>

namespace dorvel::test {
namespace {

class LogFailureTest : public WorkerTest {};

TEST_F(LogFailureTest, EveryAnswerIsTheSameWhenNoRecordCanBeLogged)
{
    Write("page.htm", "the page");
    LinkExtension("cgi/echo.dll", "echo.dll");
    LinkExtension("cgi/crash.dll", "crash.dll");
    const ClientSide sendsNothing = [](int fd) {
        shutdown(fd, SHUT_WR);
        return RecvAll(fd);
    };
    const struct {
        const char* name;
        ClientSide client;
        bool served;
    } cases[] = {
        { "file", SendAndReceive(GetRequest("page.htm")), true },
        { "extension output", SendAndReceive(GetRequest("cgi/echo.dll?a=1")), true },
        { "missing file: error page", SendAndReceive(GetRequest("missing.htm")), false },
        { "refused path: error page", SendAndReceive(GetRequest("../page.htm")), false },
        { "faulting extension: error page", SendAndReceive(GetRequest("cgi/crash.dll")), false },
        { "nothing sent: error page", sendsNothing, false },
    };
    const std::string logFailure = console_.AddHitFailure + " --> Data Thread";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_.Records.clear();
        console_.ErrorStatus.clear();
        const std::string logged = Serve(c.client);
        ASSERT_EQ(console_.Records.size(), 1u);
        const std::string failure = console_.Records[0].Error;
        ASSERT_EQ(failure.empty(), c.served);
        ASSERT_FALSE(logged.empty());

        // Every record fails: the hit's, and the error record tried after it.
        console_.Records.clear();
        console_.ErrorStatus.clear();
        console_.FailAddHits = 2;
        EXPECT_EQ(Serve(c.client), logged);
        EXPECT_TRUE(console_.Records.empty());
        // The window shows that the log fails, after the request's own failure.
        std::vector<std::string> shown { logFailure };
        if (!c.served)
            shown.insert(shown.begin(), failure);
        EXPECT_EQ(console_.ErrorStatus, shown);
        console_.FailAddHits = 0;
    }
}

TEST_F(LogFailureTest, ServedRequestWhoseRecordFailsIsLoggedAsFailedWhenTheLogWorksAgain)
{
    LinkExtension("cgi/echo.dll", "echo.dll");
    const std::string logged = Serve(GetRequest("cgi/echo.dll?a=1"));
    console_.Records.clear();
    console_.FailAddHits = 1;
    EXPECT_EQ(Serve(GetRequest("cgi/echo.dll?a=1")), logged);
    const std::string logFailure = console_.AddHitFailure + " --> Data Thread";
    EXPECT_EQ(console_.ErrorStatus, std::vector<std::string> { logFailure });
    ASSERT_EQ(console_.Records.size(), 1u);
    EXPECT_EQ(console_.Records[0].Message, "cgi\\echo.dll");
    EXPECT_EQ(console_.Records[0].Error, logFailure);
}

// A console whose list keeps the row when only its log fails: one record per
// hit, never a second one for the log's failure, and the row takes the
// client's answer; the error status names the log's failure.
TEST_F(LogFailureTest, ARowKeptWithoutItsLogLineIsTheHitsOnlyRecord)
{
    Write("page.htm", "the page");
    const std::string logFailure = console_.AddHitFailure + " --> Data Thread";
    const struct {
        const char* name;
        std::string request;
        bool served;
    } cases[] = {
        { "served", GetRequest("page.htm"), true },
        { "failed", GetRequest("missing.htm"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_.Records.clear();
        console_.ErrorStatus.clear();
        const size_t answersBefore = console_.Answers().size();
        console_.FailLogKeepingRows = 1;
        EXPECT_TRUE(Serve(c.request).starts_with(c.served ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 404 Not Found\r\n"));
        ASSERT_EQ(console_.Records.size(), 1u);
        EXPECT_EQ(console_.Records[0].Error.empty(), c.served);
        EXPECT_EQ(console_.ErrorStatus.back(), logFailure);
        EXPECT_EQ(console_.ErrorStatus.size(), c.served ? 1u : 2u);
        ASSERT_TRUE(loop_.RunUntil([&] { return console_.Answers().size() > answersBefore; }));
        EXPECT_EQ(console_.Answers().back().Key, console_.Records.size());
    }
}

} // namespace
} // namespace dorvel::test
