/*
 * Drives ParseRequest over real TCP pairs: one thread reads the server end while the test thread
 * sends bytes from the client end, whole, in pieces or slowly. The split tests compare the
 * returned Request field by field, and the failure tests compare the message thrown and the bytes
 * kept in the caller's failed Request. ParseSent serves tests without time limits; Trickle serves
 * those where ReadLimits must end a slow client. The budget test runs several readers against one
 * shared TBodyBudget. The last tests check small helpers without a socket.
 */
#include "ConsoleNotifications.h"
#include "Exception.h"
#include "Failures.h"
#include "Loopback.h"
#include "RequestReader.h"

#include <functional>
#include <future>
#include <optional>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

namespace dorvel {
namespace {

using namespace std::string_literals;

// All that was sent, in a table of what a failed request keeps.
constexpr size_t kAll = SIZE_MAX;

// Reads one request from the server end of a fresh pair while the client
// sends the pieces, pausing between them, and then half-closes if asked.
Request ParseSent(const std::vector<std::string>& pieces, bool closeAfter = true, Request* failed = nullptr)
{
    // A fresh pair for every call, so bytes left unread by one request cannot leak into the next
    // case.
    test::SocketPair pair = test::MakeTcpPair();
    // The reader runs on its own thread because it must be waiting while the pieces are still
    // being sent. The empty braces leave the limits at their defaults, and failed may be null when
    // the caller does not want the bytes of a failed request.
    auto parsed = std::async(std::launch::async, [&] { return ParseRequest(pair.server, {}, failed); });
    for (size_t i = 0; i < pieces.size(); ++i) {
        // The pause lets the reader take in one piece before the next is sent. Without it TCP
        // could join the pieces, and a case about split input would test nothing.
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        test::SendAll(pair.client, pieces[i]);
    }
    // Shutting down just the sending side gives the reader an end of stream while the connection
    // itself stays open.
    if (closeAfter)
        shutdown(pair.client, SHUT_WR);
    // Declared after the future, so it is destroyed first: closing the client end gives a reader
    // that still waits an end of stream, and then the future's destructor, which blocks until the
    // task ends, can return.
    struct Closer {
        test::SocketPair& p;
        ~Closer() { test::CloseFd(p.client); test::CloseFd(p.server); }
    } closer { pair };
    // A bound on the whole read, so that a request the reader wrongly thinks incomplete becomes a
    // failed test after 10 s.
    if (parsed.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        throw std::runtime_error("ParseRequest did not return");
    // get() rethrows whatever ParseRequest threw on its thread; the failure tests catch it through
    // this call.
    return parsed.get();
}

// Leading slashes of the path are dropped and the rest become backslashes, in the query too:
// "/docs/a.htm?x=1/2" gives the file docs\a.htm and the data x=1\2, while "//a//b.htm" keeps its
// inner double separator. For a POST the body takes the place of the query in Data, so "?q=1" with
// the body "a=1" gives "a=1".
TEST(ParseRequest, SplitsRequestsAsRead)
{
    const struct {
        const char* name;
        // A std::string and not a char pointer, because some rows hold zero bytes that would cut a
        // C string short.
        std::string text;
        // False means the reader must find the end of the request by itself, as the connection
        // stays open. True is needed where nothing else marks the end, as in a POST without a
        // length or a head without its empty line.
        bool closeAfter;
        const char* fileName;
        std::string data;
        // The header lines without the request line and without the line end before the empty
        // line. When the empty line is missing, the last line end stays: "Host: h\r\n".
        std::string headers;
        // Expected in upper case whatever the client sent. A first line without a blank has no
        // method, and its whole text becomes the file name, as with HELLO.
        const char* method;
    } cases[] = {
        { "query", "GET /docs/a.htm?x=1/2 HTTP/1.0\r\nHost: h\r\n\r\n", false, "docs\\a.htm", "x=1\\2", "Host: h", "GET" },
        { "root", "GET / HTTP/1.0\r\n\r\n", false, "", "", "", "GET" },
        { "query only", "GET /?a=b HTTP/1.0\r\n\r\n", false, "", "a=b", "", "GET" },
        { "leading separators", "GET //a//b.htm HTTP/1.0\r\n\r\n", false, "a\\\\b.htm", "", "", "GET" },
        { "two blanks", "GET  /a.htm HTTP/1.0\r\n\r\n", false, "", "", "", "GET" },
        { "no blank", "HELLO\r\n", false, "HELLO", "", "", "" },
        { "simple request", "GET /a.htm\r\n", false, "a.htm", "", "", "GET" },
        { "lower-case post", "post /f.dll?q=1 HTTP/1.0\r\nHost: h\r\n\r\na=1", true, "f.dll", "a=1", "Host: h", "POST" },
        { "no empty line", "GET /a.htm HTTP/1.0\r\nHost: h\r\n", true, "a.htm", "", "Host: h\r\n", "GET" },
        { "lone LF lines", "GET /a.htm HTTP/1.0\nHost: h\n\n", false, "a.htm", "", "Host: h", "GET" },
        { "method kept", "\tdelete /x.htm HTTP/1.0\r\n\r\n", false, "x.htm", "", "", "DELETE" },
        { "post body trimmed", "POST /f.dll HTTP/1.0\r\nHost: h\r\n\r\n  a=1\r\n", true, "f.dll", "a=1", "Host: h", "POST" },
        { "sized body whole", "POST /f.dll HTTP/1.0\r\nContent-Length: 6\r\n\r\n a\0b\r\n"s, false, "f.dll",
          " a\0b\r\n"s, "Content-Length: 6", "POST" },
        { "sized body cut at its length", "POST /f.dll HTTP/1.0\r\ncontent-length:  2\r\n\r\nabcdef", true, "f.dll", "ab",
          "content-length:  2", "POST" },
        { "zero byte ends the head", "GET /a.htm\0junk HTTP/1.0\r\n\r\n"s, true, "a.htm", "", "", "GET" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Request r = ParseSent({ c.text }, c.closeAfter);
        EXPECT_EQ(r.FileName, c.fileName);
        EXPECT_EQ(r.Data, c.data);
        EXPECT_EQ(r.Headers, c.headers);
        EXPECT_EQ(r.Method, c.method);
    }
}

// In the row with both kinds of empty line, the head stops at "\n\n", so the Content-Length after
// it is not a header. The body therefore has no size, is not cut to 3 bytes, and needs the
// half-close to end.
TEST(ParseRequest, TheHeadEndsAtItsFirstEmptyLineWhicheverWayItsLinesEnd)
{
    // What the log record holds (FileName, Data, Headers), the body of a
    // method other than POST, and the request as kept for the window.
    const struct {
        const char* name;
        // Sent one by one with a pause. The rows that break inside the empty line check that its
        // bytes are recognised even when they arrive in different reads.
        std::vector<std::string> pieces;
        bool closeAfter;
        const char* fileName;
        std::string data;
        std::string headers;
        // Empty in the POST rows, whose body is expected in Data instead.
        std::string body;
        // Equal to the pieces joined together: line ends are kept as sent, and the blanks trimmed
        // from an unsized POST body in Data are still here.
        std::string raw;
    } cases[] = {
        { "POST of lone LFs", { "POST /cgi/echo.dll HTTP/1.0\nContent-Length: 5\n\nhello" }, false, "cgi\\echo.dll",
          "hello", "Content-Length: 5", "", "POST /cgi/echo.dll HTTP/1.0\nContent-Length: 5\n\nhello" },
        { "GET of lone LFs", { "GET /a.htm?q=1 HTTP/1.0\nHost: h\nX: y\n\n" }, false, "a.htm", "q=1", "Host: h\nX: y", "",
          "GET /a.htm?q=1 HTTP/1.0\nHost: h\nX: y\n\n" },
        { "PUT of lone LFs", { "PUT /f.dll HTTP/1.0\nContent-Length: 3\n\nabc" }, false, "f.dll", "",
          "Content-Length: 3", "abc", "PUT /f.dll HTTP/1.0\nContent-Length: 3\n\nabc" },
        { "request line and empty line of lone LFs", { "GET /a.htm HTTP/1.0\n\n" }, false, "a.htm", "", "", "",
          "GET /a.htm HTTP/1.0\n\n" },
        // The first empty line ends the head: what follows it is body, as
        // the request view shows it, whatever it looks like.
        { "an LF empty line before a CR LF one",
          { "POST /f.dll HTTP/1.0\r\nX: 1\n\nContent-Length: 3\r\n\r\nabcdef" }, true, "f.dll",
          "Content-Length: 3\r\n\r\nabcdef", "X: 1", "",
          "POST /f.dll HTTP/1.0\r\nX: 1\n\nContent-Length: 3\r\n\r\nabcdef" },
        { "CR LF lines, an LF empty line", { "POST /f.dll HTTP/1.0\r\nContent-Length: 2\r\n\nab" }, false, "f.dll",
          "ab", "Content-Length: 2", "", "POST /f.dll HTTP/1.0\r\nContent-Length: 2\r\n\nab" },
        { "LF lines, a CR LF empty line", { "POST /f.dll HTTP/1.0\nContent-Length: 2\n\r\nab" }, false, "f.dll",
          "ab", "Content-Length: 2", "", "POST /f.dll HTTP/1.0\nContent-Length: 2\n\r\nab" },
        { "the empty line split between pieces", { "PUT /f HTTP/1.0\nContent-Length: 2\n\r", "\nab" }, false, "f", "",
          "Content-Length: 2", "ab", "PUT /f HTTP/1.0\nContent-Length: 2\n\r\nab" },
        { "an LF empty line in pieces", { "PUT /f HTTP/1.0\nContent-Length: 2\n", "\n", "ab" }, false, "f", "",
          "Content-Length: 2", "ab", "PUT /f HTTP/1.0\nContent-Length: 2\n\nab" },
        // CR LF requests exactly as before, empty lines in the body kept.
        { "CR LF head, LF empty lines in the body", { "PUT /f HTTP/1.0\r\nContent-Length: 6\r\n\r\na\n\nb\r\n" }, false,
          "f", "", "Content-Length: 6", "a\n\nb\r\n", "PUT /f HTTP/1.0\r\nContent-Length: 6\r\n\r\na\n\nb\r\n" },
        { "CR LF head, unsized POST body", { "POST /f.dll HTTP/1.0\r\nHost: h\r\n\r\n a\n\nb " }, true, "f.dll",
          "a\n\nb", "Host: h", "", "POST /f.dll HTTP/1.0\r\nHost: h\r\n\r\n a\n\nb " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Request r = ParseSent(c.pieces, c.closeAfter);
        EXPECT_EQ(r.FileName, c.fileName);
        EXPECT_EQ(r.Data, c.data);
        EXPECT_EQ(r.Headers, c.headers);
        EXPECT_EQ(r.Body, c.body);
        EXPECT_EQ(r.Raw, c.raw);
        // Holds because these requests are shorter than kMaxHitRequest. Past that bound Raw is cut
        // while RawSize goes on counting.
        EXPECT_EQ(r.RawSize, c.raw.size());
    }
}

TEST(ParseRequest, ContentTypeIsTakenFromTheHead)
{
    // The value has two blanks before it and one after it, and the expected text has neither.
    const Request r = ParseSent({ "POST /e.dll HTTP/1.0\r\nHost: h\r\nContent-Type:  text/plain \r\nContent-Length: 1\r\n\r\nx" });
    EXPECT_EQ(r.ContentType, "text/plain");
    EXPECT_EQ(ParseSent({ "GET /e.dll HTTP/1.0\r\n\r\n" }, false).ContentType, "");
}

TEST(ParseRequest, PiecesArriveWhole)
{
    {
        SCOPED_TRACE("request line split mid-path");
        // The first cut falls inside the path and the second inside a header name, so neither part
        // can be split before the rest has come.
        const Request r = ParseSent({ "GET /do", "cs/a.htm HTTP/1.0\r\nHo", "st: h\r\n\r\n" }, false);
        EXPECT_EQ(r.FileName, "docs\\a.htm");
        EXPECT_EQ(r.Headers, "Host: h");
    }
    {
        SCOPED_TRACE("sized body after the head");
        // The declared length of 3 tells the reader to go on after the head, although the client
        // pauses and does not close.
        const Request r = ParseSent({ "POST /f.dll HTTP/1.0\r\nContent-Length: 3\r\n\r\n", "a=1" }, false);
        EXPECT_EQ(r.Data, "a=1");
    }
    {
        SCOPED_TRACE("unsized body after the head: the second read, trimmed");
        // With no length and an open connection, the reader cannot know where the body ends: it
        // takes what the next read brings. A body in two such pieces would not be covered by this
        // case.
        const Request r = ParseSent({ "POST /f.dll HTTP/1.0\r\nHost: h\r\n\r\n", " a=1 \r\n" }, false);
        EXPECT_EQ(r.Data, "a=1");
    }
    {
        SCOPED_TRACE("empty body, peer closes");
        // An end of stream right after the head means an empty body, not a failure.
        const Request r = ParseSent({ "POST /f.dll HTTP/1.0\r\nHost: h\r\n\r\n" }, true);
        EXPECT_EQ(r.Data, "");
    }
}

TEST(ParseRequest, LargeBodyInPiecesArrivesWhole)
{
    // 1 MiB, far more than one read is likely to return, so the body has to be put together from
    // many reads.
    std::string body(1 << 20, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern as it goes on, so a lost,
    // doubled or swapped stretch shows up. Zero bytes occur as well.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 251);
    std::vector<std::string> pieces { "POST /up.dll HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" };
    // Ten pieces of 100000 bytes and a last one of 48576. With the head before them that makes
    // eleven pauses, about a third of a second.
    for (size_t at = 0; at < body.size(); at += 100000)
        pieces.push_back(body.substr(at, 100000));
    const Request r = ParseSent(pieces, false);
    ASSERT_EQ(r.Data.size(), body.size());
    // Compared as a bool, so a mismatch does not print a megabyte of binary from either side.
    EXPECT_TRUE(r.Data == body);
}

// The limits are tested just past their edge: 16777217 is 16 MiB plus one byte. A length too long
// for a 64-bit number must give the same message, and not wrap round to a small size that would be
// accepted.
TEST(ParseRequest, FailuresLeaveCleanMessagesAndKeepWhatArrived)
{
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        const char* message;
        // How much of what was sent the failed request keeps as arrived:
        // kAll, none, or at least this much (a head past its bound: what
        // was read until the bound was passed).
        size_t arrived;
    } cases[] = {
        { "empty connection", {}, "List index out of bounds (0)", 0 },
        { "zero byte first", { "\0GET / HTTP/1.0\r\n\r\n"s }, "List index out of bounds (0)", 0 },
        { "head over 64 KiB", { "GET /a.htm HTTP/1.0\r\nX: " + std::string(70000, 'a') }, "Request too large",
          kMaxRequestHead + 1 },
        // Refused before its body is read: what came with the head is kept.
        { "body over 16 MiB", { "POST /a.dll HTTP/1.0\r\nContent-Length: 16777217\r\n\r\nab" }, "Request too large",
          kAll },
        { "length beyond any number", { "POST /a.dll HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n" },
          "Request too large", kAll },
        // Every method's body has the POST's bound.
        { "PUT body over 16 MiB", { "PUT /a.dll HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n" }, "Request too large",
          kAll },
        { "DELETE length beyond any number",
          { "DELETE /a HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n" }, "Request too large", kAll },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new one per row, so that bytes kept from an earlier failure cannot satisfy the checks
        // below.
        Request failed;
        try {
            // The half-close matters for the row without pieces: the end of stream is what makes
            // the reader fail there.
            ParseSent(c.pieces, true, &failed);
            ADD_FAILURE() << "no failure";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        // The row of a failed request still shows what its client sent.
        const std::string sent = c.pieces.empty() ? std::string() : c.pieces.front();
        // The long head sends 70024 bytes, and the reader may stop anywhere past its bound
        // depending on how much a read returns. That row therefore has a lower limit here and the
        // size sent as its upper one; the others expect an exact count.
        if (c.arrived == kAll)
            EXPECT_EQ(failed.RawSize, sent.size());
        else if (c.arrived == 0)
            EXPECT_EQ(failed.RawSize, 0u);
        else
            EXPECT_GE(failed.RawSize, c.arrived);
        EXPECT_LE(failed.RawSize, sent.size());
        // Raw must be the very start of what was sent, cut at kMaxHitRequest even where RawSize is
        // larger.
        EXPECT_EQ(failed.Raw, sent.substr(0, std::min<uint64_t>(failed.RawSize, kMaxHitRequest)));
        // The split fields stay empty on failure, even when the head was complete, as in the rows
        // refused for their length.
        EXPECT_TRUE(failed.FileName.empty() && failed.Method.empty() && failed.Data.empty()) << "only what arrived";
    }
}

// Outside POST the query stays in Data and the body goes to Body: the PUT with "?a=1" gives "a=1"
// and "hello". The POST row shows the opposite: its query is dropped, its body is in Data and Body
// is empty.
TEST(ParseRequest, EveryMethodsDeclaredBodyIsRead)
{
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        // Where the peer closes after 3 of 9 declared bytes, the request is still returned, with
        // those 3. Code that uses Body must go by its size and not by the declared length.
        bool closeAfter;
        std::string data;
        std::string body;
    } cases[] = {
        { "PUT", { "PUT /cgi/echo.dll?a=1 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" }, false, "a=1", "hello" },
        { "PUT in pieces", { "PUT /f.dll HTTP/1.0\r\nContent-Length: 6\r\n\r\nab", "cd\0f"s }, false, "", "abcd\0f"s },
        { "PATCH", { "PATCH /f.dll HTTP/1.0\r\ncontent-length: 2\r\n\r\n{}" }, false, "", "{}" },
        { "DELETE", { "DELETE /x.htm?v=2 HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc" }, false, "v=2", "abc" },
        { "cut at its length", { "PUT /f HTTP/1.0\r\nContent-Length: 2\r\n\r\nabcdef" }, true, "", "ab" },
        { "peer closes early", { "PUT /f HTTP/1.0\r\nContent-Length: 9\r\n\r\nabc" }, true, "", "abc" },
        // No length: no body is waited for, as before.
        { "GET without a length", { "GET /a.htm?q=1 HTTP/1.0\r\n\r\n" }, false, "q=1", "" },
        { "HEAD", { "HEAD /a.htm HTTP/1.0\r\nContent-Length: 0\r\n\r\n" }, false, "", "" },
        // A POST's body stays its Data.
        { "POST", { "POST /f.dll?q=1 HTTP/1.0\r\nContent-Length: 3\r\n\r\na=1" }, false, "a=1", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Request r = ParseSent(c.pieces, c.closeAfter);
        EXPECT_EQ(r.Data, c.data);
        EXPECT_EQ(r.Body, c.body);
    }
}

// Raw holds the bytes that belong to the request, not all that was received: with a length of 2,
// "abcdef" is kept as "ab", and RawSize leaves out the other four bytes too.
TEST(ParseRequest, RequestIsKeptAsItArrived)
{
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        bool closeAfter;
        std::string raw;
    } cases[] = {
        { "GET", { "GET /a/b.htm?x=1/2 HTTP/1.0\r\nHost: h\r\n\r\n" }, false,
          "GET /a/b.htm?x=1/2 HTTP/1.0\r\nHost: h\r\n\r\n" },
        { "PUT with a body in pieces", { "PUT /e.dll HTTP/1.1\r\nContent-Length: 3\r\n\r\n", "a\0"s, "b" }, false,
          "PUT /e.dll HTTP/1.1\r\nContent-Length: 3\r\n\r\na\0b"s },
        { "line without a version", { "GET /page.htm\r\n" }, false, "GET /page.htm\r\n" },
        { "bytes past the length left out", { "PUT /f HTTP/1.0\r\nContent-Length: 2\r\n\r\nabcdef" }, true,
          "PUT /f HTTP/1.0\r\nContent-Length: 2\r\n\r\nab" },
        { "unsized POST body untrimmed", { "POST /f.dll HTTP/1.0\r\n\r\n  a=1\r\n" }, true,
          "POST /f.dll HTTP/1.0\r\n\r\n  a=1\r\n" },
        { "unsized POST body in a second read", { "POST /f.dll HTTP/1.0\r\n\r\n", " a=1 " }, false,
          "POST /f.dll HTTP/1.0\r\n\r\n a=1 " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Request r = ParseSent(c.pieces, c.closeAfter);
        EXPECT_EQ(r.Raw, c.raw);
        EXPECT_EQ(r.RawSize, c.raw.size());
    }
    {
        SCOPED_TRACE("a large body: the first bytes kept, the whole size counted");
        const std::string head = "PUT /up.dll HTTP/1.0\r\nContent-Length: 1048576\r\n\r\n";
        const std::string body(1 << 20, 'u');
        // The body goes out in a single send that the socket buffers need not hold in full; it
        // completes because the reader is taking bytes at the same time.
        const Request r = ParseSent({ head, body }, false);
        EXPECT_EQ(r.Body.size(), body.size());
        // The size covers head and body in full even though Raw below is shortened, so the two
        // must not be assumed equal.
        EXPECT_EQ(r.RawSize, head.size() + body.size());
        EXPECT_EQ(r.Raw, (head + body).substr(0, kMaxHitRequest));
    }
}

// Reads one request from the server end of the pair while the client sends
// the pieces `gap` apart, no more once the reader is done. The reader's
// outcome in one line ("read " and what `summary` says of the request, or
// the limit's message) and the bytes sent; none when the reader was not
// done within `bound`. A failed request's bytes go to failed.
struct Trickled {
    std::string result;
    // What was handed to the socket, which may be ahead of what the reader had taken when it
    // stopped.
    std::string sent;
};
std::optional<Trickled> Trickle(test::SocketPair& pair, const ReadLimits& limits, const std::vector<std::string>& pieces,
                                std::chrono::milliseconds gap, std::chrono::seconds bound, Request& failed,
                                const std::function<std::string(const Request&)>& summary)
{
    // The references stay valid for the task's whole life, because the future's destructor waits
    // for the task before this function returns.
    auto parsed = std::async(std::launch::async, [&]() -> std::string {
        try {
            return "read " + summary(ParseRequest(pair.server, limits, &failed));
        } catch (const ELimitReached& e) {
            // The status is folded into the text, so callers that compare the message check for
            // the timeout status as well.
            return e.Status == ErrorStatus::RequestTimeout ? e.Message() : "wrong status: " + e.Message();
        } catch (const Exception& e) {
            return "other failure: " + e.Message();
        }
    });
    Trickled trickled;
    // The wait is both the gap and the stop signal. Forty pieces 50 ms apart would take 2 s, but a
    // reader that gives up after 0.4 s ends the loop after about eight. A gap of zero is a plain
    // check whether the reader is done.
    for (size_t i = 0; i < pieces.size() && parsed.wait_for(gap) == std::future_status::timeout; ++i) {
        test::SendAll(pair.client, pieces[i]);
        trickled.sent += pieces[i];
    }
    // The bound starts after the last piece, so the time spent sending does not count against it.
    if (parsed.wait_for(bound) != std::future_status::ready)
        return std::nullopt;
    trickled.result = parsed.get();
    return trickled;
}

// The head has one deadline for all of it, while the pause limit starts again with each piece of
// the body. The last row shows both: its body takes about 0.6 s in steps of 150 ms, longer than
// either limit, and is still read whole.
TEST(ParseRequest, ClientsThatPassATimeLimitAreLetGoWith408)
{
    using namespace std::chrono_literals;
    // Announces 10 bytes and sends none of them; the rows add the body themselves.
    const std::string body10 = "POST /a.dll HTTP/1.0\r\nContent-Length: 10\r\n\r\n";
    const struct {
        const char* name;
        std::vector<std::string> pieces; // sent with `gap` between them; the connection then stays open
        std::chrono::milliseconds gap;
        const char* failure;             // empty: read whole
    } cases[] = {
        { "sends nothing", {}, 0ms, "Request head not complete within 0.4 s" },
        { "one byte at a time, never a whole head", std::vector<std::string>(40, "x"), 50ms,
          "Request head not complete within 0.4 s" },
        { "half a head", { "GET /a.htm HTTP/1.0\r\nHost: x" }, 0ms, "Request head not complete within 0.4 s" },
        { "a head ended by bare CRs", { "GET /a.htm HTTP/1.0\r\r\r\r" }, 0ms,
          "Request head not complete within 0.4 s" },
        { "half a body", { body10 + "12345" }, 0ms, "Request body paused over 0.3 s" },
        { "a whole head in pieces, in time", { "GET /a.htm ", "HTTP/1.0\r\n", "\r\n" }, 50ms, "" },
        { "a body in pieces, none paused too long", { body10, "123", "456", "789", "0" }, 150ms, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SocketPair pair = test::MakeTcpPair();
        ReadLimits limits;
        limits.HeadTime = 400ms;
        // A point in time and not a duration, so it is set again for each row. Set once before the
        // loop, it would have passed before the later rows began.
        limits.HeadDeadline = std::chrono::steady_clock::now() + limits.HeadTime;
        limits.PauseTime = 300ms;
        Request failed;
        // Only a reader that waits without a limit takes 5 s.
        const std::optional<Trickled> trickled = Trickle(pair, limits, c.pieces, c.gap, 5s, failed, [](const Request& request) {
            return request.FileName + " [" + request.Data + "]";
        });
        ASSERT_TRUE(trickled) << "the reader was not done within 5 s";
        const auto& [result, sent] = *trickled;
        // Looks at the first character: an empty text marks a row that must succeed.
        if (*c.failure) {
            EXPECT_EQ(result, c.failure);
            // What the client sent before it was let go stays with its hit
            // (all but a last piece that may have crossed the limit).
            const size_t last = c.pieces.empty() ? 0 : c.pieces.back().size();
            // A prefix, not an equal text, since the limit may strike between the sending of a
            // piece and its reading.
            EXPECT_TRUE(sent.starts_with(failed.Raw)) << failed.Raw;
            // For the single bytes this allows one missing byte. A row without pieces allows none,
            // and has none to lose.
            EXPECT_GE(failed.Raw.size() + last, sent.size()) << failed.Raw;
            EXPECT_EQ(failed.RawSize, failed.Raw.size());
        } else {
            EXPECT_TRUE(result.starts_with("read ")) << result;
        }
        test::CloseFd(pair.client);
        test::CloseFd(pair.server);
    }
}

// The average rate is judged once the grace is over, apart from the pause limit, so a client that
// sends a little now and then is caught as well.
TEST(ParseRequest, BodiesSlowerThanTheLeastRateAreLetGoWith408AndShorterNearTheCeiling)
{
    using namespace std::chrono_literals;
    // The announced length and the bytes sent are separate, so a row can promise 30000 bytes and
    // deliver one.
    const auto post = [](size_t length, std::string_view sent) {
        return "POST /a.dll HTTP/1.0\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(sent);
    };
    // 100 bytes a second after the grace; a pause of 5 s, which none of
    // these clients reaches; near the ceiling, 2 s for either.
    const struct {
        const char* name;
        std::vector<std::string> pieces; // sent with `gap` between them; the connection then stays open
        std::chrono::milliseconds gap;
        std::chrono::milliseconds grace;
        bool nearCeiling;
        const char* failure; // empty: read whole
    } cases[] = {
        { "one byte of 30000, then nothing", { post(30000, "x") }, 0ms, 300ms, false,
          "Request body slower than 100 bytes/s" },
        { "a byte every 0.2 s, never pausing too long", [&] {
             std::vector<std::string> pieces { post(30000, "") };
             // The head and 59 single bytes, about 12 s at 5 bytes a second. The gaps of 0.2 s
             // stay far below the 5 s pause, so the rate has to end it.
             pieces.resize(60, "x");
             return pieces;
         }(),
          200ms, 300ms, false, "Request body slower than 100 bytes/s" },
        { "an unsized POST that sends nothing", { "POST /a.dll HTTP/1.0\r\n\r\n" }, 0ms, 300ms, false,
          "Request body slower than 100 bytes/s" },
        { "an upload far above the rate", [&] {
             std::vector<std::string> pieces { post(40000, "") };
             // Twenty pieces of 2000 bytes make up the 40000 announced. They take about 1 s, past
             // the 0.3 s grace, at some 40000 bytes a second.
             pieces.resize(21, std::string(2000, 'u'));
             return pieces;
         }(),
          50ms, 300ms, false, "" },
        { "a byte every 0.1 s within its grace", [&] {
             std::vector<std::string> pieces { post(20, "") };
             // Twenty bytes in about 2 s is 10 a second, a tenth of the rate asked for; the grace
             // of 30 s is what lets it through.
             pieces.resize(21, "x");
             return pieces;
         }(),
          100ms, 30s, false, "" },
        { "the same near the ceiling: the grace is 2 s", [&] {
             std::vector<std::string> pieces { post(60, "") };
             // Sixty bytes need about 6 s at the same pace. The 30 s grace would allow that, but
             // BusyBodyTime cuts it to 2 s, so the row must fail.
             pieces.resize(61, "x");
             return pieces;
         }(),
          100ms, 30s, true, "Request body slower than 100 bytes/s" },
        { "near the ceiling, the pause is 2 s", { post(30000, "0123456789") }, 0ms, 30s, true,
          "Request body paused over 2 s" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SocketPair pair = test::MakeTcpPair();
        ReadLimits limits;
        limits.PauseTime = 5s;
        limits.BodyRate = 100;
        limits.BodyGrace = c.grace;
        limits.BusyBodyTime = 2s;
        // Stands in for the server's load. It refers to this row, which outlives the reader
        // because Trickle waits for it.
        limits.NearCeiling = [&] { return c.nearCeiling; };
        Request failed;
        // The pause limit, had it decided, would take 5 s.
        const std::optional<Trickled> trickled = Trickle(pair, limits, c.pieces, c.gap, 30s, failed, [](const Request& request) {
            return std::to_string(request.Data.size());
        });
        ASSERT_TRUE(trickled) << "the reader was not done within 30 s";
        const auto& [result, sent] = *trickled;
        if (*c.failure) {
            EXPECT_EQ(result, c.failure);
            // What came before the client was let go stays with its hit.
            EXPECT_TRUE(sent.starts_with(failed.Raw)) << failed.Raw;
            EXPECT_GE(failed.Raw.size() + c.pieces.back().size(), sent.size()) << failed.Raw;
        } else {
            // In the rows that succeed the first piece is the head alone, so the rest of what was
            // sent is the body: 40000 bytes for the upload.
            EXPECT_EQ(result, "read " + std::to_string(sent.size() - c.pieces.front().size()));
        }
        test::CloseFd(pair.client);
        test::CloseFd(pair.server);
    }
}

// Bytes the server end of a connection has not read yet.
int Unread(int fd)
{
    int unread = 0;
    // -1 on failure, so an error is not mistaken for "all read" by a caller that compares with 0.
    return ioctl(fd, FIONREAD, &unread) == 0 ? unread : -1;
}

// The budget is charged for bytes received and not for the length announced. Otherwise a few
// clients could fill it by sending heads alone.
TEST(ParseRequest, BodiesTakeTheBudgetAsTheirBytesArriveAndAnnouncingHoldsNothing)
{
    using namespace std::chrono_literals;
    // Declared before the clients, so it is destroyed after them: their readers use it through
    // limits until they end.
    TBodyBudget budget(1 << 20);
    ReadLimits limits;
    limits.Bodies = &budget;
    const auto head = [](size_t length) {
        return "POST /a.dll HTTP/1.0\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    // One client being read; Send sends once its head has been read alone.
    struct Client {
        // The reading task keeps a pointer to this object, so a Client must not move in memory.
        // That is why the vector below holds unique_ptrs.
        test::SocketPair pair = test::MakeTcpPair();
        std::future<std::string> parsed;
        Client(const ReadLimits& limits, const std::string& head)
        {
            // Sent before anyone can call HeadRead, so zero unread bytes means the head was taken
            // in and not that it is still to come.
            test::SendAll(pair.client, head);
            parsed = std::async(std::launch::async, [this, &limits]() -> std::string {
                try {
                    return "read " + std::to_string(ParseRequest(pair.server, limits).Data.size());
                } catch (const ELimitReached& e) {
                    // A refusal for lack of room must carry the 503 status; a different one
                    // changes the text and fails the comparison.
                    return e.Status == ErrorStatus::ServiceUnavailable ? e.Message() : "wrong status: " + e.Message();
                }
            });
        }
        // Tells something about the head just as long as no body has been sent.
        bool HeadRead() const { return Unread(pair.server) == 0; }
        ~Client()
        {
            // The order matters: closing the client end lets a waiting reader finish, and the
            // server end is closed after that, so the reader does not use a closed descriptor.
            // After get() the future is no longer valid and there is nothing to wait for.
            test::CloseFd(pair.client);
            if (parsed.valid())
                parsed.wait();
            test::CloseFd(pair.server);
        }
    };
    const auto waitFor = [](const auto& condition) {
        // Polls for up to about 10 s, then asks once more, so that a condition met during the last
        // sleep still counts.
        for (int i = 0; i < 1000 && !condition(); ++i)
            std::this_thread::sleep_for(10ms);
        return condition();
    };

    // Eight clients announce an eighth of the budget each, and one the
    // largest body there is, and send nothing more: they hold none of it...
    std::vector<std::unique_ptr<Client>> announcers;
    // Eight times 128 KiB is exactly the 1 MiB budget: if announcing reserved room, nothing would
    // be left for the upload below.
    for (int i = 0; i < 8; ++i)
        announcers.push_back(std::make_unique<Client>(limits, head(128 << 10)));
    announcers.push_back(std::make_unique<Client>(limits, head(kMaxRequestBody)));
    for (const auto& announcer : announcers)
        ASSERT_TRUE(waitFor([&] { return announcer->HeadRead(); }));
    EXPECT_EQ(budget.InUse(), 0u);

    // ... and an upload of 600 KiB, sent after its head, is read whole.
    {
        Client upload(limits, head(600 << 10));
        ASSERT_TRUE(waitFor([&] { return upload.HeadRead(); }));
        test::SendAll(upload.pair.client, std::string(600 << 10, 'u'));
        ASSERT_EQ(upload.parsed.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(upload.parsed.get(), "read " + std::to_string(600 << 10));
        // The room is free again once the reader is done, with no need to destroy the Client
        // first.
        EXPECT_EQ(budget.InUse(), 0u);
    }

    // A client that has sent 600 KiB of 700 holds what it sent...
    auto holder = std::make_unique<Client>(limits, head(700 << 10));
    ASSERT_TRUE(waitFor([&] { return holder->HeadRead(); }));
    test::SendAll(holder->pair.client, std::string(600 << 10, 'h'));
    ASSERT_TRUE(waitFor([&] { return budget.InUse() == (600u << 10); })) << budget.InUse();

    // ... so another 600 KiB finds no room when its bytes come: 503, and
    // what it held is given back.
    {
        // 424 KiB are free, so the reader starts on this body and is refused part of the way
        // through.
        Client another(limits, head(600 << 10));
        ASSERT_TRUE(waitFor([&] { return another.HeadRead(); }));
        // On its own thread, because the send can block: once the reader has given up, nobody
        // empties the socket buffers.
        auto sending = std::async(std::launch::async, [&] {
            // The result is ignored, since the send is expected to be cut off. MSG_NOSIGNAL keeps
            // the reset from ending the test process with SIGPIPE.
            send(another.pair.client, std::string(600 << 10, 'a').data(), 600 << 10, MSG_NOSIGNAL);
        });
        ASSERT_EQ(another.parsed.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(another.parsed.get(), "Server busy: request bodies being read fill their memory budget (1 MiB)");
        // Closed with bytes unread, the connection is reset: the send ends.
        test::CloseFd(std::exchange(another.pair.server, -1));
        sending.wait();
    }
    // Just the holder's share: the refused client's part was returned although its body was never
    // completed.
    EXPECT_EQ(budget.InUse(), 600u << 10);

    // Reading over, all of the budget is free again.
    holder.reset();
    announcers.clear();
    EXPECT_EQ(budget.InUse(), 0u);
}

// An eighth of the memory, at most 128 MiB: 16 GiB would give 2 GiB and is capped, 1 GiB gives
// exactly 128 MiB, and 512 MiB gives 64 MiB. A size of 0 gives the full default and not a budget
// of nothing.
TEST(BodyBudget, DefaultIs128MiBOrAnEighthOfASmallMachine)
{
    EXPECT_EQ(DefaultBodyBudget(0), 128ull << 20);
    EXPECT_EQ(DefaultBodyBudget(16ull << 30), 128ull << 20);
    EXPECT_EQ(DefaultBodyBudget(1ull << 30), 128ull << 20);
    EXPECT_EQ(DefaultBodyBudget(512ull << 20), 64ull << 20);
}

// Whole seconds have no decimal point and trailing zeros are dropped: 1500 ms is "1.5 s", not
// "1.500 s". Zeros inside the fraction stay, as in "1.001 s".
TEST(LimitText, SecondsWithTheFractionNeeded)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(LimitText(60s), "60 s");
    EXPECT_EQ(LimitText(1500ms), "1.5 s");
    EXPECT_EQ(LimitText(250ms), "0.25 s");
    EXPECT_EQ(LimitText(1001ms), "1.001 s");
}

// Compares the function with a slow version that is easy to check by eye, over inputs with runs,
// mixed separators, zero bytes and bytes above 127.
TEST(SlashesToBackslashes, GivesWhatTheStepByStepReplacementGives)
{
    const std::string tricky[] = {
        "",
        "/",
        "//",
        "\\",
        "/\\/",
        "a/",
        "/a",
        "a/b/c",
        "a\\b/c\\",
        "a//b///c",
        "\\/\\//\\\\/",
        "x?y=/z/",
        "a/\0/b"s,
        "/\xff/\x80\\/",
        std::string(1000, '/'),
        [] {
            std::string s;
            for (int i = 0; i < 500; ++i)
                s += "a/";
            return s;
        }(),
        [] {
            std::string s;
            // Every byte value once, then the lot again, so a slash stands at 47 and at 303 and
            // all other bytes must come through unchanged.
            for (int i = 0; i < 256; ++i)
                s += static_cast<char>(i);
            return s + s;
        }(),
    };
    for (const std::string& text : tricky) {
        SCOPED_TRACE(text.substr(0, 40));
        // The leftmost "/" replaced again and again, each search from the start.
        std::string stepByStep = text;
        // Ends because each step removes one slash and puts in a backslash, which the search does
        // not match.
        for (size_t at; (at = stepByStep.find('/')) != std::string::npos;)
            stepByStep.replace(at, 1, "\\");
        // The function changes its argument in place, so it works on a copy and the row stays as
        // it was.
        std::string onePass = text;
        SlashesToBackslashes(onePass);
        EXPECT_EQ(onePass, stepByStep);
    }
}

} // namespace
} // namespace dorvel
