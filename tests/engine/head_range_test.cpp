// HEAD and byte ranges through the worker: the exact bytes a client gets,
// and what the window is told of them.
#include "worker_harness.h"

#include "DataThread.h"

#include <string>

namespace dorvel::test {
namespace {

using namespace std::string_literals;
using HeadRangeTest = WorkerTest;

// Bytes 0..size-1 of a pattern that shows any offset slip.
std::string Pattern(size_t size)
{
    std::string text(size, '\0');
    // Each letter is 7 places after the last, round the alphabet: a, h, o, v, c. As 7 and 26 share
    // no factor, the text repeats only every 26 bytes, and a shift by any smaller number changes
    // every letter.
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + i * 7 % 26);
    return text;
}

// The head up to and including its blank line, which is what a HEAD request gets. The answer must
// contain that blank line.
std::string HeadOf(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n\r\n") + 4);
}

// The expected 206 answer. Both first and last are counted in, hence the + 1: bytes 0 to 9 of 100
// give Content-Length 10 and "bytes 0-9/100". The caller passes the whole file and the piece is
// cut out here; an empty type leaves out the Content-Type line.
std::string Partial(const std::string& type, size_t first, size_t last, size_t size, const std::string& file)
{
    return "HTTP/1.0 206 Partial Content\r\n" + (type.empty() ? ""s : "Content-Type: " + type + "\r\n")
        + "Content-Length: " + std::to_string(last - first + 1) + "\r\nContent-Range: bytes " + std::to_string(first)
        + "-" + std::to_string(last) + "/" + std::to_string(size) + "\r\nContent:\r\n\r\n"
        + file.substr(first, last - first + 1);
}

// The expected 200 answer, also for requests whose Range is ignored; it has no Content-Range line.
std::string Whole(const std::string& type, const std::string& file)
{
    return "HTTP/1.0 200 OK\r\n" + (type.empty() ? ""s : "Content-Type: " + type + "\r\n") + "Content-Length: "
        + std::to_string(file.size()) + "\r\nContent:\r\n\r\n" + file;
}

std::string NotSatisfiable(size_t size)
{
    // The arrow is written as --&gt; because the page escapes its message, and Content-Length
    // counts the escaped text.
    const std::string body = "Range not satisfiable: the file has " + std::to_string(size) + " bytes --&gt; Data Thread";
    return "HTTP/1.0 416 Range Not Satisfiable\r\nContent-Type: text/html\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nContent-Range: bytes */" + std::to_string(size) + "\r\nContent:\r\n\r\n"
        + body;
}

TEST_F(HeadRangeTest, EveryCaseGetsItsExactBytesAndTheWindowTheStatusSent)
{
    const std::string media = Pattern(100);
    // Three whole pieces and 17 bytes more, so the last piece is not a full one.
    const std::string big = Pattern(3 * TDataThread::kFilePiece + 17);
    // An end beyond two whole pieces, so that the range must be gathered from more than the first
    // read.
    const size_t pastFirst = 2 * TDataThread::kFilePiece + 100;
    const std::string page = "<p>main</p>";
    const std::string empty;
    Write("media.bin", media);
    Write("big.bin", big);
    Write("index.htm", page);
    Write("empty.bin", empty);
    console_.SetMainPageFile("index.htm");
    // Built from the full path, as the worker names the file it tried to open.
    const std::string missing =
        ErrorReply(FileOpenError(CurrentFolder() + "/gone.htm", ENOENT) + " --> Data Thread", true);

    // A range that can be read is fitted to the file: of 100 bytes, -5 means 95 to 99, 95-500 is
    // cut to 95 to 99, and -500 gives all of it. One that holds no byte, such as 100- or -0, gets
    // 416. A range that is backward, multiple, in another unit, too big a number or tied to
    // If-Range is ignored, and the whole file goes out with 200. HEAD ignores ranges too.
    const struct {
        const char* name;
        std::string request;
        std::string reply;
        const char* statusLine;
        const char* error; // the record's error; "" for a served request
    } cases[] = {
        { "GET without a range", "GET /media.bin HTTP/1.0\r\n\r\n", Whole("", media), "HTTP/1.0 200 OK", "" },
        { "HEAD of a file", "HEAD /media.bin HTTP/1.0\r\n\r\n", HeadOf(Whole("", media)), "HTTP/1.0 200 OK", "" },
        { "HEAD of the main page", "HEAD / HTTP/1.0\r\n\r\n", HeadOf(Whole("text/html", page)), "HTTP/1.0 200 OK",
          "" },
        { "HEAD of a large file", "HEAD /big.bin HTTP/1.0\r\n\r\n", HeadOf(Whole("", big)), "HTTP/1.0 200 OK", "" },
        { "HEAD of a missing file", "HEAD /gone.htm HTTP/1.0\r\n\r\n", HeadOf(missing), "HTTP/1.0 404 Not Found",
          "x" },
        { "first bytes", "GET /media.bin HTTP/1.0\r\nRange: bytes=0-9\r\n\r\n", Partial("", 0, 9, 100, media),
          "HTTP/1.0 206 Partial Content", "" },
        { "one byte", "GET /media.bin HTTP/1.0\r\nRange: bytes=0-0\r\n\r\n", Partial("", 0, 0, 100, media),
          "HTTP/1.0 206 Partial Content", "" },
        { "from an offset on", "GET /media.bin HTTP/1.0\r\nrange:  BYTES=90-\r\n\r\n",
          Partial("", 90, 99, 100, media), "HTTP/1.0 206 Partial Content", "" },
        { "the last bytes", "GET /media.bin HTTP/1.0\r\nRange: bytes=-5\r\n\r\n", Partial("", 95, 99, 100, media),
          "HTTP/1.0 206 Partial Content", "" },
        { "an end past the end is cut", "GET /media.bin HTTP/1.0\r\nRange: bytes=95-500\r\n\r\n",
          Partial("", 95, 99, 100, media), "HTTP/1.0 206 Partial Content", "" },
        { "more last bytes than the file has", "GET /media.bin HTTP/1.0\r\nRange: bytes=-500\r\n\r\n",
          Partial("", 0, 99, 100, media), "HTTP/1.0 206 Partial Content", "" },
        { "typed file", "GET /index.htm HTTP/1.0\r\nRange: bytes=3-6\r\n\r\n",
          Partial("text/html", 3, 6, page.size(), page), "HTTP/1.0 206 Partial Content", "" },
        { "a piece past the first read",
          "GET /big.bin HTTP/1.0\r\nRange: bytes=1000-" + std::to_string(pastFirst) + "\r\n\r\n",
          Partial("", 1000, pastFirst, big.size(), big), "HTTP/1.0 206 Partial Content", "" },
        { "a start at the end", "GET /media.bin HTTP/1.0\r\nRange: bytes=100-\r\n\r\n", NotSatisfiable(100),
          "HTTP/1.0 416 Range Not Satisfiable", "x" },
        { "no last bytes", "GET /media.bin HTTP/1.0\r\nRange: bytes=-0\r\n\r\n", NotSatisfiable(100),
          "HTTP/1.0 416 Range Not Satisfiable", "x" },
        { "an empty file", "GET /empty.bin HTTP/1.0\r\nRange: bytes=0-\r\n\r\n", NotSatisfiable(0),
          "HTTP/1.0 416 Range Not Satisfiable", "x" },
        { "HEAD past the end: no range on HEAD", "HEAD /media.bin HTTP/1.0\r\nRange: bytes=500-\r\n\r\n",
          HeadOf(Whole("", media)), "HTTP/1.0 200 OK", "" },
        { "several ranges", "GET /media.bin HTTP/1.0\r\nRange: bytes=0-1,5-6\r\n\r\n", Whole("", media),
          "HTTP/1.0 200 OK", "" },
        { "another unit", "GET /media.bin HTTP/1.0\r\nRange: items=0-1\r\n\r\n", Whole("", media),
          "HTTP/1.0 200 OK", "" },
        { "a backward range", "GET /media.bin HTTP/1.0\r\nRange: bytes=5-2\r\n\r\n", Whole("", media),
          "HTTP/1.0 200 OK", "" },
        { "a number past 64 bits", "GET /media.bin HTTP/1.0\r\nRange: bytes=99999999999999999999-\r\n\r\n",
          Whole("", media), "HTTP/1.0 200 OK", "" },
        { "a conditional range", "GET /media.bin HTTP/1.0\r\nRange: bytes=0-9\r\nIf-Range: \"x\"\r\n\r\n",
          Whole("", media), "HTTP/1.0 200 OK", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = Serve(c.request);
        EXPECT_EQ(reply.size(), c.reply.size());
        // The sizes are compared first and the text printed is cut to 300 bytes, so a failure with
        // the large file stays readable.
        EXPECT_TRUE(reply == c.reply) << reply.substr(0, 300);
        ASSERT_FALSE(console_.Records.empty());
        // Only whether there is an error is compared, not its wording: the x in the table stands
        // for any text.
        EXPECT_EQ(console_.Records.back().Error.empty(), std::string_view(c.error).empty())
            << console_.Records.back().Error;
        const std::vector<FakeConsole::PostedAnswer> answers = console_.Answers();
        ASSERT_FALSE(answers.empty());
        const HitAnswer& answer = answers.back().Answer;
        EXPECT_EQ(answer.StatusLine, c.statusLine);
        // The hit shows the bytes that went out: a HEAD's head only.
        EXPECT_EQ(answer.Bytes, c.reply.size());
        // What is left after the head: 0 for each HEAD row, 10 for the range 0-9.
        EXPECT_EQ(answer.BodySize, c.reply.size() - HeadOf(c.reply).size());
        EXPECT_FALSE(answer.SendFailed);
    }
}

TEST_F(HeadRangeTest, AnExtensionSeesTheMethodAndItsOutputGoesOutAsWritten)
{
    LinkExtension("cgi/echo.dll", "echo.dll");
    // The same address is asked for twice, so the method is the only thing in which the two
    // requests differ.
    const std::string get = Serve("GET /cgi/echo.dll?a=1 HTTP/1.0\r\n\r\n");
    const std::string head = Serve("HEAD /cgi/echo.dll?a=1 HTTP/1.0\r\n\r\n");
    EXPECT_NE(get.find("Method: GET\n"), std::string::npos) << get;
    EXPECT_NE(head.find("Method: HEAD\n"), std::string::npos) << head;
    std::string asGet = head;
    // Puts GET in place of HEAD in the extension's own output, after which the two answers must be
    // the same byte for byte. That shows the worker does not cut an extension's body off on HEAD,
    // as it does for files.
    asGet.replace(asGet.find("Method: HEAD"), 12, "Method: GET");
    EXPECT_EQ(asGet, get);
}

} // namespace
} // namespace dorvel::test
