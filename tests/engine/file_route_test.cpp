// The file route, the error page, the main page file and the worker's
// reporting, through real loopback connections.
#include "worker_harness.h"

#include "DataThread.h"
#include "FileSystem.h"
#include "RequestReader.h"

#include <cerrno>
#include <filesystem>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>

namespace dorvel::test {
namespace {

using namespace std::string_literals;
using FileRouteTest = WorkerTest;

// One row of the table below: the test writes file to disk, asks for request, and compares the
// reply's type with contentType and the console's record with message.
struct TypedFileCase {
    const char* file;        // on disk, below the working folder
    const char* request;     // path in the request line
    const char* message;     // the record's Message: the path as parsed
    const char* contentType; // "" for no Content-Type line
};

const TypedFileCase kTypedFiles[] = {
    { "index.htm", "index.htm", "index.htm", "text/html" },
    { "PAGE.HtMl", "PAGE.HtMl", "PAGE.HtMl", "text/html" },
    { "sub/deep/x.html", "sub/deep/x.html", "sub\\deep\\x.html", "text/html" },
    { "photo.jpeg", "photo.jpeg", "photo.jpeg", "image/jpeg" },
    { "photo.JPG", "photo.JPG", "photo.JPG", "image/jpeg" },
    { "a.b.gif", "a.b.gif", "a.b.gif", "image/gif" },
    { "pic.Bmp", "pic.Bmp", "pic.Bmp", "image/bmp" },
    { "notes.txt", "notes.txt", "notes.txt", "" },
    { "archive.tar.gz", "archive.tar.gz", "archive.tar.gz", "" },
    { "notes.", "notes.", "notes.", "" },
    { "docs.old/readme", "docs.old/readme", "docs.old\\readme", "" },
    { "noextension", "noextension", "noextension", "" },
    { "x.htm.bak", "x.htm.bak", "x.htm.bak", "" },
};

TEST_F(FileRouteTest, SendsHeaderBlockAndBytesWithTheTableContentType)
{
    for (const TypedFileCase& c : kTypedFiles) {
        SCOPED_TRACE(c.file);
        // The body names its file, so a reply with another row's file cannot pass.
        const std::string body = std::string("<p>body of ") + c.file + "</p>\r\n";
        Write(c.file, body);
        // Records pile up over the rows, since all of them share one console; the count taken here
        // shows that this request adds exactly one.
        const size_t before = console_.Records.size();

        EXPECT_EQ(Serve(GetRequest(c.request)), FileReply(body, c.contentType));

        // Stops the test when the row is missing, because back() below would otherwise read an
        // earlier row's record or an empty list.
        ASSERT_EQ(console_.Records.size(), before + 1);
        const HitRow& row = console_.Records.back();
        EXPECT_EQ(row.RemoteHost, "client7");
        EXPECT_EQ(row.Message, c.message);
        EXPECT_EQ(row.Data, "");
        EXPECT_EQ(row.Headers, "Host: h");
        EXPECT_EQ(row.Error, "");
    }
    // ErrorStatus collects failure messages, so after all rows it must still be empty.
    EXPECT_TRUE(console_.ErrorStatus.empty());
}

TEST_F(FileRouteTest, HtmlFileResponseIsExactlyTheFiveHeaderLinesAndTheBody)
{
    // The reply is spelled out here instead of built by FileReply, so that the helper's own layout
    // is pinned too. The body is 6 + 2 + 7 = 15 bytes, which is the Content-Length below.
    Write("page.htm", "<html>hi</html>");
    EXPECT_EQ(Serve(GetRequest("page.htm")),
              "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 15\r\nContent:\r\n\r\n<html>hi</html>");
}

TEST_F(FileRouteTest, UntypedFileResponseHasNoContentTypeLine)
{
    // The s suffix keeps the zero byte: the string has 3 bytes, where a plain literal would end at
    // the zero and give 1. The reply below needs the suffix for the same reason.
    Write("data.bin", "a\0b"s);
    EXPECT_EQ(Serve(GetRequest("data.bin")), "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent:\r\n\r\na\0b"s);
}

// Every byte of every size arrives: with the head up to the first piece's
// size, from the file to the socket past it.
TEST_F(FileRouteTest, SendsEveryByteOfFilesOfEverySize)
{
    // The sizes below sit on both sides of this limit: exactly one piece, then one byte more.
    const size_t inlineSize = TDataThread::kFilePiece;
    struct SizeCase {
        const char* name;
        size_t size;
    } cases[] = {
        { "empty", 0 },
        { "one byte", 1 },
        { "inline buffer full", inlineSize },
        { "just mapped", inlineSize + 1 },
        { "several megabytes", 5 * 1024 * 1024 + 7 },
    };
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body(c.size, '\0');
        // About a quarter of the bytes are forced to zero, so code that treats the content as a C
        // string would cut it short. The others keep the low byte of a second draw.
        for (char& byte : body)
            byte = static_cast<char>(random() % 4 == 0 ? 0 : random());
        Write("blob.gif", body);
        const std::string reply = Serve(GetRequest("blob.gif"));
        // Compares with == inside EXPECT_TRUE, so that a failure prints only the reply's size and
        // not megabytes of binary data.
        EXPECT_TRUE(reply == FileReply(body, "image/gif")) << "reply of " << reply.size() << " bytes";
    }
}

TEST_F(FileRouteTest, AFileAnswerThatEndsShortFailsAsAFailedSendAndNamesAPassedLimit)
{
    // More than the loopback's socket buffers hold, so that the worker is
    // still sending when the client stops reading or the file shrinks.
    constexpr size_t kSize = 48u << 20;
    const std::string path = Write("big.bin", std::string(kSize, 'b'));
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n";
    // FFFFFFFF is -1 written as 32 bits. Only the client that stops reading gets the words about
    // the pause, and their 0.3 s is the 300 ms limit set in the loop. The expected text also holds
    // a DataThread line number, so it must change together with the worker's message.
    const struct {
        const char* name;
        bool shrink; // else the client pauses past the send limit
        const char* failure;
    } cases[] = {
        { "the client stops reading", false,
          "Unable to Send (rc = FFFFFFFF), paused over 0.3 s (DataThread, line 354) --> Data Thread" },
        { "the file shrinks after its head went out", true,
          "Unable to Send (rc = FFFFFFFF) (DataThread, line 354) --> Data Thread" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sendPause_ = std::chrono::milliseconds(300);
        // Both counts are taken before the request: records proves that one row is added, and
        // answered lets the client tell when the worker has reported this request.
        const size_t records = console_.Records.size();
        const size_t answered = console_.Answers().size();
        const std::string reply = Serve([&](int fd) {
            SendAll(fd, GetRequest("big.bin"));
            // Once 1000 bytes are here the head has gone out with the full Content-Length, so what
            // happens next can no longer change what was promised.
            const std::string first = RecvAtLeast(fd, 1000);
            if (c.shrink) {
                // Cuts the file from 48 MiB to 1 MiB while it is being sent, so the worker runs
                // out of file before it has sent the promised length.
                std::filesystem::resize_file(path, 1u << 20);
            } else {
                // Reads on once the worker has given up on it and told the console.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                // The client reads nothing while it waits here, which keeps the socket buffers
                // full and the worker's send paused. The 30 seconds only keep a worker that never
                // reports from hanging the test.
                while (console_.Answers().size() == answered && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return first + RecvAll(fd);
        });
        // Restores the length for any later case. The regrown part reads as zeros instead of b,
        // which does not matter, since only the head and the length of the reply are checked.
        if (c.shrink)
            std::filesystem::resize_file(path, kSize);
        EXPECT_TRUE(reply.starts_with(head)) << reply.substr(0, 80);
        // The answer ended short.
        EXPECT_LT(reply.size(), kSize);
        ASSERT_EQ(console_.Records.size(), records + 1);
        EXPECT_EQ(console_.Records.back().Error, c.failure);
        const auto answers = console_.Answers();
        ASSERT_FALSE(answers.empty());
        // SendFailed is required only of the client that stopped reading; for the shrunken file
        // either value passes, and the next check wants its SendFailure text empty.
        EXPECT_TRUE(answers.back().Answer.SendFailed || c.shrink);
        EXPECT_EQ(answers.back().Answer.SendFailure, c.shrink ? "" : "send paused over 0.3 s");
    }
}

TEST_F(FileRouteTest, EmptyFileGivesContentLengthZeroAndNoBody)
{
    Write("empty.htm", "");
    EXPECT_EQ(Serve(GetRequest("empty.htm")),
              "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\nContent:\r\n\r\n");
}

TEST_F(FileRouteTest, ReadsTheFileAnewForEveryRequest)
{
    // The two texts differ in length as well, 5 and 14 bytes, so a kept length would show just as
    // a kept body would.
    Write("news.htm", "first");
    EXPECT_EQ(Serve(GetRequest("news.htm")), FileReply("first", "text/html"));
    Write("news.htm", "second, longer");
    EXPECT_EQ(Serve(GetRequest("news.htm")), FileReply("second, longer", "text/html"));
}

TEST_F(FileRouteTest, MissingFileWithMarkupCharactersGivesEscaped404Page)
{
    const std::string message = OpenFailure("a<b>&c.htm", ENOENT);
    // Checks the expected message first: it must hold the name with its raw markup characters, or
    // the escaping checked below would prove nothing.
    ASSERT_NE(message.find("a<b>&c.htm\". No such file or directory --> Data Thread"), std::string::npos) << message;

    const std::string reply = Serve(GetRequest("a<b>&c.htm"));

    // The second argument of ErrorReply picks the status: true for the 404 of a file that cannot
    // exist, false for the 500 of other failures.
    EXPECT_EQ(reply, ErrorReply(message, true));
    EXPECT_NE(reply.find("a&lt;b&gt;&amp;c.htm"), std::string::npos) << reply;
    // The console and the log see the message as it is.
    ASSERT_EQ(console_.ErrorStatus.size(), 1u);
    EXPECT_EQ(console_.ErrorStatus[0], message);
    ASSERT_EQ(console_.Records.size(), 1u);
    EXPECT_EQ(console_.Records[0].Message, "a<b>&c.htm");
    EXPECT_EQ(console_.Records[0].Error, message);
}

TEST_F(FileRouteTest, FailuresOtherThanAMissingFileGive500)
{
    // A folder with a file's name exists but cannot be read as a file, so it fails with EISDIR and
    // gives 500, not 404.
    std::filesystem::create_directories("folder.htm");
    EXPECT_EQ(Serve(GetRequest("folder.htm")), ErrorReply(OpenFailure("folder.htm", EISDIR), false));
    // A folder on the way that is a file: the file cannot exist.
    Write("plain.txt", "x");
    EXPECT_EQ(Serve(GetRequest("plain.txt/inner.htm")), ErrorReply(OpenFailure("plain.txt/inner.htm", ENOTDIR), true));
}

// The request line stands here without its line end; the test adds that and a Host header.
struct MainPageCase {
    const char* name;
    const char* request; // request line
    const char* message; // the record's Message
    const char* data;    // the record's Data
};

// A path that ends in a separator names a folder: a file there fails as not a
// folder (404), whatever its route, and is never sent, loaded or started.
TEST_F(FileRouteTest, TrailingSeparatorNeverServesTheFileItself)
{
    LinkExtension("cgi/echo.dll", "echo.dll");
    Write("page.htm", "page");
    // The marker file exists only if ok.exe was run, which makes a start visible even when the
    // reply looks right.
    const std::string marker = CurrentFolder() + "/ok.ran";
    WriteMarkerScript(CurrentFolder() + "/ok.exe", marker);
    // A closing dot segment is dropped but the separator before it stays, and a backslash counts
    // as a separator. So the first three requests all open cgi/echo.dll/.
    const struct {
        const char* request; // as the client sends it
        const char* opened;  // what the worker tries to open
    } cases[] = {
        { "cgi/echo.dll/", "cgi/echo.dll/" },
        { "cgi/echo.dll/.", "cgi/echo.dll/" },
        { "cgi/echo.dll\\", "cgi/echo.dll/" },
        { "ok.exe/", "ok.exe/" },
        { "page.htm/", "page.htm/" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string expected = OpenFailure(c.opened, ENOTDIR);
        // Makes sure the expected text itself has the separator right before the closing quote;
        // without it a worker that dropped the separator could pass.
        EXPECT_NE(expected.find(CurrentFolder() + "/" + c.opened + "\""), std::string::npos) << expected;
        EXPECT_EQ(Serve(GetRequest(c.request)), ErrorReply(expected, true));
    }
    // Waits a while instead of looking once, since a started program could write its marker after
    // the reply has come back.
    EXPECT_FALSE(WaitForFile(marker, 300)) << "ok.exe/ started ok.exe";
}

TEST_F(FileRouteTest, RequestWithoutPathGetsTheMainPageFile)
{
    console_.SetMainPageFile("home.htm");
    Write("home.htm", "welcome");
    // The file sent is home.htm, yet the record's Message stays empty: it tells what the client
    // asked for, not what was chosen for it. A query is still split off into Data, as a=b shows.
    const MainPageCase cases[] = {
        { "root", "GET / HTTP/1.0", "", "" },
        { "root with query", "GET /?a=b HTTP/1.0", "", "a=b" },
        { "only slashes", "GET /// HTTP/1.0", "", "" },
        { "no path", "GET  HTTP/1.0", "", "" },
    };
    for (const MainPageCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Serve(std::string(c.request) + "\r\nHost: h\r\n\r\n"), FileReply("welcome", "text/html"));
        ASSERT_FALSE(console_.Records.empty());
        EXPECT_EQ(console_.Records.back().Message, c.message);
        EXPECT_EQ(console_.Records.back().Data, c.data);
        EXPECT_EQ(console_.Records.back().Error, "");
    }
}

TEST_F(FileRouteTest, MainPageFileOutsideTheWorkingFolderIsServed)
{
    // The working folder is site/; the main page lies beside it.
    std::filesystem::create_directories("site");
    // Must be written before the working folder changes, or it would land below site. The path
    // that Write returns serves as the absolute setting.
    const std::string outside = Write("outside/main.htm", "outside page");
    std::filesystem::current_path("site");
    const struct {
        const char* name;
        std::string setting;
    } cases[] = {
        { "absolute", outside },
        { "relative, leaving the folder", "../outside/main.htm" },
        { "backslashes", "..\\outside\\main.htm" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The relative settings start from site, so ../outside/main.htm climbs one level to reach
        // the file. The backslash form must lead to the same place.
        console_.SetMainPageFile(c.setting);
        EXPECT_EQ(Serve(GetRequest("")), FileReply("outside page", "text/html"));
        EXPECT_EQ(console_.Records.back().Message, "");
        EXPECT_EQ(console_.Records.back().Error, "");
    }
}

TEST_F(FileRouteTest, EmptyMainPageFileFailsNamingAnEmptyFileName)
{
    console_.SetMainPageFile("");
    // Written out in full instead of through OpenFailure. It counts as a missing file, hence the
    // 404 page.
    const std::string message = "Cannot open file \"\". No such file or directory --> Data Thread";
    EXPECT_EQ(Serve(GetRequest("")), ErrorReply(message, true));
    EXPECT_EQ(console_.Records.back().Error, message);
}

TEST_F(FileRouteTest, ConnectionThatSendsNothingGetsTheReadersFailure)
{
    const std::string reply = Serve([](int fd) {
        // Closes only the sending half: the worker sees the end of the input at once, while the
        // client can still receive the error page.
        shutdown(fd, SHUT_WR);
        return RecvAll(fd);
    });
    const std::string message = "List index out of bounds (0) --> Data Thread";
    EXPECT_EQ(reply, ErrorReply(message, false));
    ASSERT_EQ(console_.Records.size(), 1u);
    EXPECT_EQ(console_.Records[0].Message, "");
    EXPECT_EQ(console_.Records[0].Data, "");
    EXPECT_EQ(console_.Records[0].Headers, "");
    EXPECT_EQ(console_.Records[0].Error, message);
    EXPECT_EQ(console_.Requests[0].Size, 0u);
}

TEST_F(FileRouteTest, ARequestThatFailsWhileItsHeadIsReadIsReportedWithWhatArrived)
{
    // Its record stays as the log has it; the row gets the bytes.
    const std::string sent = "GET /a.htm HTTP/1.0\r\nX: " + std::string(70000, 'a');
    Serve([&](int fd) {
        test::SendAll(fd, sent);
        shutdown(fd, SHUT_WR);
        return RecvAll(fd);
    });
    ASSERT_EQ(console_.Records.size(), 1u);
    EXPECT_EQ(console_.Records[0].Message, "");
    EXPECT_EQ(console_.Records[0].Headers, "");
    EXPECT_EQ(console_.Records[0].Error, "Request too large --> Data Thread");
    // The size tells that the head limit was passed, while Raw keeps only the first kMaxHitRequest
    // bytes of what was sent.
    EXPECT_GT(console_.Requests[0].Size, kMaxRequestHead);
    EXPECT_EQ(console_.Requests[0].Raw, sent.substr(0, kMaxHitRequest));
}

TEST_F(FileRouteTest, AHitCarriesTheAddressItsConnectionWasAcceptedOn)
{
    // Served or failed, the record knows the address the client reached.
    Write("page.htm", "the page");
    Serve("GET /page.htm HTTP/1.0\r\n\r\n");
    Serve("GET /missing.htm HTTP/1.0\r\n\r\n");
    ASSERT_EQ(console_.Requests.size(), 2u);
    // Makes sure the second request really failed, so that the loop covers one served and one
    // failed hit.
    EXPECT_FALSE(console_.Records[1].Error.empty());
    for (const auto& request : console_.Requests)
        EXPECT_EQ(request.LocalAddr, "127.0.0.1");
}

TEST_F(FileRouteTest, HitReportFailureAfterAFileResponseIsLoggedAsFailedButNotSent)
{
    Write("page.htm", "the page");
    // Only the first report fails. The worker then reports the same request again with the error,
    // and that second report is the one record found below.
    console_.FailAddHits = 1;
    const std::string message = console_.AddHitFailure + " --> Data Thread";

    // The log's failure is the console's, not the client's: no error page
    // follows the file.
    EXPECT_EQ(Serve(GetRequest("page.htm")), FileReply("the page", "text/html"));

    ASSERT_EQ(console_.ErrorStatus.size(), 1u);
    EXPECT_EQ(console_.ErrorStatus[0], message);
    ASSERT_EQ(console_.Records.size(), 1u);
    EXPECT_EQ(console_.Records[0].Message, "page.htm");
    EXPECT_EQ(console_.Records[0].Error, message);
}

TEST_F(FileRouteTest, FailingErrorReportClosesAfterTheFileWithoutAnErrorPage)
{
    Write("page.htm", "the page");
    // Now the report of the error fails as well, so no record remains. ErrorStatus still gets the
    // message, and only once.
    console_.FailAddHits = 2;
    EXPECT_EQ(Serve(GetRequest("page.htm")), FileReply("the page", "text/html"));
    ASSERT_EQ(console_.ErrorStatus.size(), 1u);
    EXPECT_EQ(console_.ErrorStatus[0], console_.AddHitFailure + " --> Data Thread");
    EXPECT_TRUE(console_.Records.empty());
}

TEST_F(FileRouteTest, ClientGoneDuringTheBodyIsTheLine354Failure)
{
    // Far more than the socket buffers hold, so the body's send is still
    // running when the client resets the connection.
    Write("big.bmp", std::string(32 * 1024 * 1024, 'x'));
    const std::string reply = Serve([](int fd) {
        SendAll(fd, GetRequest("big.bmp"));
        std::string seen;
        char buffer[4096];
        // Reads until the blank line, so the reset comes only after the head has arrived. The last
        // read may bring some of the body too, which is why only the status line is compared
        // below.
        while (seen.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            seen.append(buffer, static_cast<size_t>(n));
        }
        // Makes the closing of the socket reset the connection, so the worker's send fails instead
        // of waiting for a reader.
        ResetOnClose(fd);
        return seen;
    });
    EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n");
    // The client can be done before the worker has noticed the reset, so the loop runs on until
    // the failure has been reported.
    ASSERT_TRUE(loop_.RunUntil([&] { return !console_.ErrorStatus.empty(); }));
    EXPECT_EQ(console_.ErrorStatus[0], "Unable to Send (rc = FFFFFFFF) (DataThread, line 354) --> Data Thread");
    ASSERT_EQ(console_.Records.size(), 1u);
    EXPECT_EQ(console_.Records[0].Error, console_.ErrorStatus[0]);
}

} // namespace
} // namespace dorvel::test
