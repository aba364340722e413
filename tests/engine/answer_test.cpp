// What each client got, as the worker tells the console after its answer:
// status line, bytes that went out, time and head, through real loopback
// connections, the sample extensions and a real started program.
#include "worker_harness.h"

#include "AnswerText.h"
#include "FileSystem.h"
#include "RequestReader.h"

#include <cerrno>
#include <filesystem>
#include <sys/socket.h>
#include <thread>

namespace dorvel::test {
namespace {

using AnswerTest = WorkerTest;

TEST(AnswerText, HeadIsTheLinesBeforeTheEmptyLineAndStatusIsTheFirst)
{
    const std::string longLine = "HTTP/1.0 200 OK\r\nX: " + std::string(5000, 'x') + "\r\n\r\nbody";
    struct {
        const char* name;
        std::string answer;
        std::string head;
        std::string status;
        std::string body = {};
    } cases[] = {
        { "CR LF block", "HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", "HTTP/1.0 200 OK\r\nA: b", "HTTP/1.0 200 OK", "body" },
        { "LF block", "HTTP/1.1 302 Found\nLocation: /\n\nbody", "HTTP/1.1 302 Found\nLocation: /", "HTTP/1.1 302 Found",
          "body" },
        { "CR LF then LF", "HTTP/1.0 200 OK\r\n\nbody", "HTTP/1.0 200 OK", "HTTP/1.0 200 OK", "body" },
        { "empty lines in the body", "HTTP/1.0 200 OK\r\n\r\na\n\nb\r\n\r\n", "HTTP/1.0 200 OK", "HTTP/1.0 200 OK",
          "a\n\nb\r\n\r\n" },
        { "status line and body, no empty line", "HTTP/1.0 200 OK\r\nhello", "HTTP/1.0 200 OK\r\nhello",
          "HTTP/1.0 200 OK" },
        { "header text ending in its line end", "HTTP/1.0 200 OK\r\nContent:\r\n", "HTTP/1.0 200 OK\r\nContent:",
          "HTTP/1.0 200 OK" },
        // Without a status line every byte is body to the client.
        { "no status line", "count=7", "count=7", "(no status line)", "count=7" },
        { "lower-case http is no status line", "http/1.0 200 OK\r\n\r\n", "http/1.0 200 OK", "(no status line)",
          "http/1.0 200 OK\r\n\r\n" },
        { "empty line first", "\r\n\r\nbody", "", "(no status line)", "\r\n\r\nbody" },
        { "nothing", "", "", "(no status line)" },
        { "long head is cut", longLine, longLine.substr(0, kMaxAnswerHead), "HTTP/1.0 200 OK", "body" },
        { "status line alone", "HTTP/1.0 204", "HTTP/1.0 204", "HTTP/1.0 204" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string head = AnswerHead(row.answer);
        EXPECT_EQ(head, row.head);
        EXPECT_LE(head.size(), kMaxAnswerHead);
        EXPECT_EQ(AnswerStatusLine(head), row.status);
        // A status line and no empty line: all of it is the head, no byte
        // the body.
        EXPECT_EQ(row.answer.substr(AnswerBodyStart(row.answer)), row.body);
    }
}

// The answer posted for the console's latest record, the n-th of the test;
// fails the test when it does not come or another one does.
HitAnswer AnswerOfHit(PlainLoop& loop, const FakeConsole& console, size_t n)
{
    EXPECT_TRUE(loop.RunUntil([&] { return console.Answers().size() >= n; }));
    const std::vector<FakeConsole::PostedAnswer> answers = console.Answers();
    EXPECT_EQ(answers.size(), n);
    EXPECT_EQ(console.Records.size(), n);
    if (answers.size() < n)
        return {};
    // The key is the one the console gave the record.
    EXPECT_EQ(answers[n - 1].Key, console.Records.size());
    return answers[n - 1].Answer;
}

// Sends nothing: the worker's reader fails.
std::string SendNothing(int fd)
{
    shutdown(fd, SHUT_WR);
    return RecvAll(fd);
}

TEST_F(AnswerTest, EveryRouteTellsItsStatusBytesAndHead)
{
    Write("page.htm", "<p>page</p>");
    std::string large(200000, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 31 + i / 1000);
    Write("large.bmp", large);
    LinkExtension("echo.dll", "echo.dll");
    LinkExtension("counter.dll", "counter.dll");
    const std::string marker = CurrentFolder() + "/tool.ran";
    WriteMarkerScript(CurrentFolder() + "/tool.exe", marker);

    struct {
        const char* name;
        ClientSide client;
        std::string status;
        std::string head; // "" checks only that the head begins the reply
    } cases[] = {
        { "file", SendAndReceive(GetRequest("page.htm")), "HTTP/1.0 200 OK",
          "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 11\r\nContent:" },
        // A file's first 64 KiB, as read when it is sent.
        { "large file", SendAndReceive(GetRequest("large.bmp")), "HTTP/1.0 200 OK", "" },
        { "missing file", SendAndReceive(GetRequest("nofile.htm")), "HTTP/1.0 404 Not Found", "" },
        { "refused path", SendAndReceive(GetRequest("../x.htm")), "HTTP/1.0 404 Not Found", "" },
        { "extension with its own status line", SendAndReceive(GetRequest("echo.dll?a=1")), "HTTP/1.0 200 OK",
          "HTTP/1.0 200 OK\r\nContent-Type: text/plain" },
        { "extension without a status line", SendAndReceive(GetRequest("counter.dll")), "(no status line)", "" },
        { "started program", SendAndReceive(GetRequest("tool.exe")), "(nothing sent: program started)", "" },
        { "request that cannot be read", SendNothing, "HTTP/1.0 500 Internal Server Error", "" },
    };
    size_t hits = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto before = std::chrono::steady_clock::now();
        const std::string reply = Serve(row.client);
        const HitAnswer answer = AnswerOfHit(loop_, console_, ++hits);
        const auto took = std::chrono::steady_clock::now() - before;
        EXPECT_EQ(answer.StatusLine, row.status);
        EXPECT_EQ(answer.Bytes, reply.size());
        EXPECT_FALSE(answer.SendFailed);
        // From the accept to the last byte: within what the exchange took here.
        EXPECT_GT(answer.Time.count(), 0);
        EXPECT_LE(answer.Time, took);
        if (!row.head.empty()) {
            EXPECT_EQ(answer.Head, row.head);
        }
        // The head is what began the client's reply, the body what followed
        // its empty line.
        EXPECT_EQ(reply.substr(0, answer.Head.size()), answer.Head);
        const std::string body = reply.substr(AnswerBodyStart(reply));
        EXPECT_EQ(answer.BodySize, body.size());
        EXPECT_EQ(ReadAnswerBody(answer).Bytes, body.substr(0, kMaxAnswerBody));
        if (row.status.starts_with("HTTP/")) {
            EXPECT_EQ(answer.Head.substr(0, row.status.size() + 2), row.status + "\r\n");
        }
    }
    EXPECT_TRUE(WaitForFile(marker, 5000)) << "tool.exe was not started";
}

TEST_F(AnswerTest, ClientGoneMidDownloadCountsWhatWentOutAndSaysSo)
{
    const size_t size = 32 * 1024 * 1024;
    Write("big.bmp", std::string(size, 'x'));
    const auto before = std::chrono::steady_clock::now();
    const std::string reply = Serve([](int fd) {
        SendAll(fd, GetRequest("big.bmp"));
        const std::string seen = RecvAtLeast(fd, 100000);
        ResetOnClose(fd);
        return seen;
    });
    const HitAnswer answer = AnswerOfHit(loop_, console_, 1);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(console_.Records[0].Error, "Unable to Send (rc = FFFFFFFF) (DataThread, line 354) --> Data Thread");
    EXPECT_EQ(answer.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(answer.Head, "HTTP/1.0 200 OK\r\nContent-Type: image/bmp\r\nContent-Length: 33554432\r\nContent:");
    EXPECT_TRUE(answer.SendFailed);
    // What the client read went out; what lay in the buffers when it reset
    // went out too, as far as this end can tell, but never the whole file.
    EXPECT_GE(answer.Bytes, reply.size());
    EXPECT_LT(answer.Bytes, size);
    // The body as far as it went out, its first 64 KiB kept.
    const size_t head = answer.Head.size() + 4;
    EXPECT_EQ(answer.BodySize, answer.Bytes - head);
    EXPECT_EQ(ReadAnswerBody(answer).Bytes, std::string(kMaxAnswerBody, 'x'));
    // From the accept to the last byte that went out: within what the
    // exchange took here.
    EXPECT_GT(answer.Time.count(), 0);
    EXPECT_LE(answer.Time, took);
}

TEST_F(AnswerTest, OutputTheClientStopsReadingNamesThePauseLimitInTheAnswerOnly)
{
    // The echo of a 16 MiB body: more than the loopback's socket buffers
    // hold, so the worker is still sending when the pause limit passes.
    LinkExtension("echo.dll", "echo.dll");
    const std::string body(kMaxRequestBody, 'e');
    const std::string request = "POST /echo.dll HTTP/1.0\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body;
    sendPause_ = std::chrono::milliseconds(300);
    const std::string reply = Serve([&](int fd) {
        SendAll(fd, request);
        const std::string first = RecvAtLeast(fd, 1000);
        // Reads on once the worker has given up on it and told the console.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (console_.Answers().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return first + RecvAll(fd);
    });
    const HitAnswer answer = AnswerOfHit(loop_, console_, 1);
    // Its record was logged before the output went out, and stays as it was.
    EXPECT_EQ(console_.Records[0].Error, "");
    EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 OK\r\n")) << reply.substr(0, 80);
    EXPECT_LT(reply.size(), body.size());
    EXPECT_TRUE(answer.SendFailed);
    EXPECT_EQ(answer.SendFailure, "send paused over 0.3 s");
    EXPECT_LT(answer.Bytes, body.size());
}

// A file's body is kept as where it went out from, never as a copy: a view
// reads its first bytes when it asks, as far as they went out, and only
// while the file is still the version that was sent.
TEST_F(AnswerTest, AFileHitKeepsWhereItsBodyWentOutFromAndShowsItOnlyWhileTheFileIsUnchanged)
{
    std::string large(3 * kMaxAnswerBody + 5, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i % 251);
    const std::string small = large.substr(7, 1000);
    const std::string largePath = Write("large.bin", large);
    const std::string smallPath = Write("small.bin", small);
    const struct {
        const char* name;
        std::string request;
        std::string path; // of the file it went out from
        std::string sent; // the body the client got
        uint64_t offset;
        std::string shown; // ReadAnswerBody's bytes
    } cases[] = {
        { "small file", GetRequest("small.bin"), smallPath, small, 0, small },
        { "large file: its first bytes", GetRequest("large.bin"), largePath, large, 0, large.substr(0, kMaxAnswerBody) },
        { "a byte range: from its first byte", "GET /large.bin HTTP/1.0\r\nRange: bytes=70000-70099\r\n\r\n",
          largePath, large.substr(70000, 100), 70000, large.substr(70000, 100) },
        { "HEAD: no body", "HEAD /large.bin HTTP/1.0\r\n\r\n", "", "", 0, "" },
    };
    std::vector<HitAnswer> answers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = Serve(SendAndReceive(c.request));
        const HitAnswer answer = AnswerOfHit(loop_, console_, answers.size() + 1);
        EXPECT_TRUE(reply.substr(AnswerBodyStart(reply)) == c.sent);
        // Not a byte of the body is held per hit.
        EXPECT_TRUE(answer.Body.empty());
        EXPECT_EQ(answer.BodyFile.has_value(), !c.shown.empty());
        if (answer.BodyFile) {
            EXPECT_EQ(answer.BodyFile->Path, c.path);
            EXPECT_EQ(answer.BodyFile->Offset, c.offset);
        }
        const HitAnswerBody body = ReadAnswerBody(answer);
        EXPECT_FALSE(body.FileChanged);
        EXPECT_TRUE(body.Bytes == c.shown) << body.Bytes.size() << " bytes";
        EXPECT_EQ(ReadAnswerBody(answer, 10).Bytes, c.shown.substr(0, 10));
        answers.push_back(answer);
    }
    // The large file replaced by another of the same size and bytes, the
    // small one cut: neither shows what it holds now.
    const std::string replacement = largePath + ".new";
    std::filesystem::copy_file(largePath, replacement);
    std::filesystem::rename(replacement, largePath);
    std::filesystem::resize_file(smallPath, 10);
    for (size_t n = 0; n < answers.size(); ++n) {
        SCOPED_TRACE(cases[n].name);
        const HitAnswerBody body = ReadAnswerBody(answers[n]);
        EXPECT_EQ(body.FileChanged, !cases[n].shown.empty());
        EXPECT_TRUE(body.Bytes.empty());
    }
    // Gone: the same.
    std::filesystem::remove(largePath);
    EXPECT_TRUE(ReadAnswerBody(answers[1]).FileChanged);
    // Bytes an answer holds are its own, whatever happens to any file.
    HitAnswer bytes;
    bytes.Body = "page";
    bytes.BodySize = 4;
    EXPECT_EQ(ReadAnswerBody(bytes).Bytes, "page");
    EXPECT_FALSE(ReadAnswerBody(bytes).FileChanged);
}

TEST_F(AnswerTest, NoRowNoAnswer)
{
    // The record cannot be logged, nor its failure: no row took the hit.
    Write("page.htm", "the page");
    console_.FailAddHits = 2;
    Serve(GetRequest("page.htm"));
    loop_.RunFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(console_.Records.empty());
    EXPECT_TRUE(console_.Answers().empty());
}

} // namespace
} // namespace dorvel::test
