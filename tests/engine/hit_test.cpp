// A hit as one value: the request line's words, where the body starts and
// the status code, taken once where the request is read or answered; then
// what the worker hands the console for each route, through real loopback
// connections and the sample extensions.
#include "worker_harness.h"

#include "AnswerText.h"
#include "Hit.h"

#include <sys/socket.h>

namespace dorvel::test {
namespace {

using HitTest = WorkerTest;

// Each row gives the bytes that arrived and the values SetHitRequest must take from them. The
// words keep the spelling that was sent, a missing word is an empty text, and whatever follows the
// second blank stays in Version.
TEST(HitValue, RequestLineWordsAndBodyStartAreTakenFromTheRequestAsItArrived)
{
    // The request line and "X: " take 20 bytes, so the empty line begins at kMaxHitRequest + 20,
    // past the part that is kept. The row therefore expects no body start although the whole text
    // has one.
    const std::string longHead = "GET /a HTTP/1.0\r\nX: " + std::string(kMaxHitRequest, 'x') + "\r\n\r\nbody";
    constexpr size_t kNone = std::string::npos;
    struct {
        const char* name;
        std::string arrived;
        // Zero stands for a request that arrived whole: RequestSize must then be the length of the
        // text itself.
        uint64_t wholeSize;
        std::string method, target, version;
        // Counted from the first byte of the request. In the first row the request line takes 24
        // bytes, its CR LF 2, the header 17 and the two line ends 4, so the body starts at 47. A
        // head that ends at the last byte gives the text's size, not npos.
        size_t bodyStart;
    } cases[] = {
        { "CR LF head and body", "POST /a.dll?x=1 HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", 0, "POST", "/a.dll?x=1",
          "HTTP/1.1", 47 },
        { "LF head", "GET / HTTP/1.0\nHost: h\n\n", 0, "GET", "/", "HTTP/1.0", 24 },
        { "head ends at the last byte", "GET / HTTP/1.0\r\n\r\n", 0, "GET", "/", "HTTP/1.0", 18 },
        { "head not ended", "GET / HTTP/1.0\r\nHost: h", 0, "GET", "/", "HTTP/1.0", kNone },
        { "no version", "GET /a.htm\r\n", 0, "GET", "/a.htm", "", kNone },
        { "method alone", "GET", 0, "GET", "", "", kNone },
        { "method kept as sent", "get /a HTTP/1.0\r\n\r\n", 0, "get", "/a", "HTTP/1.0", 19 },
        { "version holds the rest of the line", "GET /a HTTP/1.0 extra\r\n\r\n", 0, "GET", "/a", "HTTP/1.0 extra", 25 },
        { "nothing", "", 0, "", "", "", kNone },
        { "head longer than what is kept", longHead, longHead.size(), "GET", "/a", "HTTP/1.0", kNone },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        THit hit;
        SetHitRequest(hit, row.arrived, row.wholeSize);
        EXPECT_EQ(hit.Method, row.method);
        EXPECT_EQ(hit.Target, row.target);
        EXPECT_EQ(hit.Version, row.version);
        EXPECT_EQ(hit.BodyStart, row.bodyStart);
        EXPECT_EQ(hit.Request, row.arrived.substr(0, kMaxHitRequest));
        // The size is that of the whole request even when Request holds only its first
        // kMaxHitRequest bytes.
        EXPECT_EQ(hit.RequestSize, row.arrived.size());
        EXPECT_EQ(hit.KeptInPart(), row.arrived.size() > kMaxHitRequest);
    }
}

// Anything that is not a plain number after an upper-case HTTP version gives 0. "2x0" must not be
// read as 2, and a number too large must not wrap into some other code.
TEST(HitValue, StatusCodeIsTheStatusLinesCodeAsANumber)
{
    struct {
        const char* line;
        int code;
    } cases[] = {
        { "HTTP/1.0 404 Not Found", 404 },
        { "HTTP/1.1 200 OK", 200 },
        { "HTTP/1.0 204", 204 },
        { "HTTP/1.0 2x0 OK", 0 },
        { "HTTP/1.0 -200 OK", 0 },
        { "HTTP/1.0 99999999999 Big", 0 },
        { "HTTP/1.0", 0 },
        { "(no status line)", 0 },
        { "(nothing sent: program started)", 0 },
        { "http/1.0 200 OK", 0 },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(AnswerStatusCode(row.line), row.code);
    }
}

TEST(HitValue, StartupHasNoClientAndAnEmptyConnectionSentNothing)
{
    THit startup;
    startup.Message = "Startup";
    EXPECT_FALSE(startup.HasClient());
    EXPECT_FALSE(startup.SentNothing());
    // Only the message changes between the two SentNothing checks: Request stays empty, so a
    // message alone is enough to make the hit one that sent something.
    THit empty;
    empty.Kind = HitKind::Refused;
    empty.RemoteHost = "client";
    EXPECT_TRUE(empty.HasClient());
    EXPECT_TRUE(empty.SentNothing());
    empty.Message = "a.htm";
    EXPECT_FALSE(empty.SentNothing());
    // A text kept in part knows its whole size.
    empty.Data = "ab";
    // CutFrom has one place for each HitText and holds the size before the cut: Data keeps 2 bytes
    // of 9. Headers was never cut, so its whole size is its own length, 0. One cut text is enough
    // for KeptInPart.
    empty.CutFrom[static_cast<size_t>(HitText::Data)] = 9;
    EXPECT_EQ(empty.WholeSize(HitText::Data), 9u);
    EXPECT_EQ(empty.WholeSize(HitText::Headers), 0u);
    EXPECT_TRUE(empty.KeptInPart());
}

TEST_F(HitTest, EachRouteHandsTheConsoleOneValue)
{
    Write("page.htm", "<p>page</p>");
    LinkExtension("echo.dll", "echo.dll");
    const std::string marker = CurrentFolder() + "/tool.ran";
    WriteMarkerScript(CurrentFolder() + "/tool.exe", marker);
    const std::string post = "POST /echo.dll?a=1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz";
    struct {
        const char* name;
        // Building the table sends nothing: each client is run by Serve in the loop below, so the
        // rows meet the server one at a time and in this order.
        ClientSide client;
        HitKind kind;
        std::string method, target, version, message;
        size_t bodyStart;
        // The number from the answer's status line; 0 for the program, whose hit is answered
        // without one.
        int status;
        bool error;
    } cases[] = {
        { "file", SendAndReceive(GetRequest("page.htm")), HitKind::File, "GET", "/page.htm", "HTTP/1.0", "page.htm",
          GetRequest("page.htm").size(), 200, false },
        { "missing file", SendAndReceive(GetRequest("nofile.htm")), HitKind::File, "GET", "/nofile.htm", "HTTP/1.0",
          "nofile.htm", GetRequest("nofile.htm").size(), 404, true },
        { "extension", SendAndReceive(post), HitKind::Extension, "POST", "/echo.dll?a=1", "HTTP/1.1", "echo.dll",
          post.size() - 3, 200, false },
        { "program", SendAndReceive(GetRequest("tool.exe")), HitKind::Program, "GET", "/tool.exe", "HTTP/1.0",
          "tool.exe", GetRequest("tool.exe").size(), 0, false },
        { "nothing sent", [](int fd) { shutdown(fd, SHUT_WR); return RecvAll(fd); }, HitKind::Refused, "", "", "", "",
          std::string::npos, 500, true },
    };
    // Hits already checked. The wait is for an answer beyond this count, as the last check of a
    // row reads the answer; the count of reports then has to be exactly one higher, so a route
    // that reports twice fails here.
    size_t hits = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Serve(row.client);
        ASSERT_TRUE(loop_.RunUntil([&] { return console_.Answers().size() > hits; }));
        ASSERT_EQ(console_.Reported.size(), ++hits);
        const THit& hit = console_.Reported.back();
        EXPECT_EQ(hit.Kind, row.kind);
        EXPECT_TRUE(hit.HasClient());
        EXPECT_EQ(hit.RemoteHost, "client7");
        EXPECT_EQ(hit.PeerAddress, "127.0.0.1");
        // A default time point is the clock's epoch, which here means that the time was never set.
        EXPECT_NE(hit.Accepted, std::chrono::system_clock::time_point {});
        EXPECT_EQ(hit.Method, row.method);
        EXPECT_EQ(hit.Target, row.target);
        EXPECT_EQ(hit.Version, row.version);
        EXPECT_EQ(hit.Message, row.message);
        EXPECT_EQ(hit.BodyStart, row.bodyStart);
        EXPECT_EQ(hit.Error.empty(), !row.error);
        // The record the log writes is the value's texts.
        EXPECT_EQ(console_.Records.back().Message, hit.Message);
        EXPECT_EQ(console_.Records.back().Error, hit.Error);
        EXPECT_EQ(console_.Answers().back().Answer.StatusCode, row.status);
    }
    // Index 2 is the extension row, the one request with a body; moving the rows means changing
    // this index.
    EXPECT_EQ(console_.Reported[2].Data, "xyz");
    // The hit can be reported before the started program has run its script, so the marker file is
    // waited for rather than looked up once.
    EXPECT_TRUE(WaitForFile(marker, 5000)) << "tool.exe was not started";
}

} // namespace
} // namespace dorvel::test
