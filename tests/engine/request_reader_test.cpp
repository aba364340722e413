#include "ConsoleNotifications.h"
#include "Exception.h"
#include "Failures.h"
#include "Loopback.h"
#include "RequestReader.h"

#include <future>
#include <gtest/gtest.h>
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
    test::SocketPair pair = test::MakeTcpPair();
    auto parsed = std::async(std::launch::async, [&] { return ParseRequest(pair.server, {}, failed); });
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        test::SendAll(pair.client, pieces[i]);
    }
    if (closeAfter)
        shutdown(pair.client, SHUT_WR);
    struct Closer {
        test::SocketPair& p;
        ~Closer() { test::CloseFd(p.client); test::CloseFd(p.server); }
    } closer { pair };
    if (parsed.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        throw std::runtime_error("ParseRequest did not return");
    return parsed.get();
}

TEST(ParseRequest, SplitsRequestsAsRead)
{
    const struct {
        const char* name;
        std::string text;
        bool closeAfter;
        const char* fileName;
        std::string data;
        std::string headers;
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
        { "lone LF lines", "GET /a.htm HTTP/1.0\nHost: h\n\n", false, "a.htm", "", "ost: h\n\n", "GET" },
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

TEST(ParseRequest, ContentTypeIsTakenFromTheHead)
{
    const Request r = ParseSent({ "POST /e.dll HTTP/1.0\r\nHost: h\r\nContent-Type:  text/plain \r\nContent-Length: 1\r\n\r\nx" });
    EXPECT_EQ(r.ContentType, "text/plain");
    EXPECT_EQ(ParseSent({ "GET /e.dll HTTP/1.0\r\n\r\n" }, false).ContentType, "");
}

TEST(ParseRequest, PiecesArriveWhole)
{
    {
        SCOPED_TRACE("request line split mid-path");
        const Request r = ParseSent({ "GET /do", "cs/a.htm HTTP/1.0\r\nHo", "st: h\r\n\r\n" }, false);
        EXPECT_EQ(r.FileName, "docs\\a.htm");
        EXPECT_EQ(r.Headers, "Host: h");
    }
    {
        SCOPED_TRACE("sized body after the head");
        const Request r = ParseSent({ "POST /f.dll HTTP/1.0\r\nContent-Length: 3\r\n\r\n", "a=1" }, false);
        EXPECT_EQ(r.Data, "a=1");
    }
    {
        SCOPED_TRACE("unsized body after the head: the second read, trimmed");
        const Request r = ParseSent({ "POST /f.dll HTTP/1.0\r\nHost: h\r\n\r\n", " a=1 \r\n" }, false);
        EXPECT_EQ(r.Data, "a=1");
    }
    {
        SCOPED_TRACE("empty body, peer closes");
        const Request r = ParseSent({ "POST /f.dll HTTP/1.0\r\nHost: h\r\n\r\n" }, true);
        EXPECT_EQ(r.Data, "");
    }
}

TEST(ParseRequest, LargeBodyInPiecesArrivesWhole)
{
    std::string body(1 << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 251);
    std::vector<std::string> pieces { "POST /up.dll HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" };
    for (size_t at = 0; at < body.size(); at += 100000)
        pieces.push_back(body.substr(at, 100000));
    const Request r = ParseSent(pieces, false);
    ASSERT_EQ(r.Data.size(), body.size());
    EXPECT_TRUE(r.Data == body);
}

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
        Request failed;
        try {
            ParseSent(c.pieces, true, &failed);
            ADD_FAILURE() << "no failure";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        // The row of a failed request still shows what its client sent.
        const std::string sent = c.pieces.empty() ? std::string() : c.pieces.front();
        if (c.arrived == kAll)
            EXPECT_EQ(failed.RawSize, sent.size());
        else if (c.arrived == 0)
            EXPECT_EQ(failed.RawSize, 0u);
        else
            EXPECT_GE(failed.RawSize, c.arrived);
        EXPECT_LE(failed.RawSize, sent.size());
        EXPECT_EQ(failed.Raw, sent.substr(0, std::min<uint64_t>(failed.RawSize, kMaxHitRequest)));
        EXPECT_TRUE(failed.FileName.empty() && failed.Method.empty() && failed.Data.empty()) << "only what arrived";
    }
}

TEST(ParseRequest, EveryMethodsDeclaredBodyIsRead)
{
    const struct {
        const char* name;
        std::vector<std::string> pieces;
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
        const Request r = ParseSent({ head, body }, false);
        EXPECT_EQ(r.Body.size(), body.size());
        EXPECT_EQ(r.RawSize, head.size() + body.size());
        EXPECT_EQ(r.Raw, (head + body).substr(0, kMaxHitRequest));
    }
}

TEST(ReplaceAll, ReplacesAgainFromTheStartWithGuards)
{
    const struct {
        std::string text;
        const char* find;
        const char* repl;
        const char* result;
        bool replaced;
    } cases[] = {
        { "a/b/c", "/", "\\", "a\\b\\c", true },
        { "abc", "b", "xbx", "abc", false },
        { "aabb", "ab", "", "", true },
        { "abc", "", "x", "abc", false },
        { "abc", "z", "y", "abc", false },
        { "AbAB", "ab", "x", "AbAB", false },
    };
    for (const auto& c : cases) {
        std::string s = c.text;
        EXPECT_EQ(ReplaceAll(s, c.find, c.repl), c.replaced) << c.text << " / " << c.find;
        EXPECT_EQ(s, c.result) << c.text << " / " << c.find;
    }
    std::string once = "a/b/c";
    EXPECT_TRUE(ReplaceFirst(once, "/", "\\"));
    EXPECT_EQ(once, "a\\b/c");
}

TEST(ParseRequest, ClientsThatPassATimeLimitAreLetGoWith408)
{
    using namespace std::chrono_literals;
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
        limits.HeadDeadline = std::chrono::steady_clock::now() + limits.HeadTime;
        limits.PauseTime = 300ms;
        Request failed;
        auto parsed = std::async(std::launch::async, [&]() -> std::string {
            try {
                const Request request = ParseRequest(pair.server, limits, &failed);
                return "read " + request.FileName + " [" + request.Data + "]";
            } catch (const ELimitReached& e) {
                return e.Status == ErrorStatus::RequestTimeout ? e.Message() : "wrong status: " + e.Message();
            } catch (const Exception& e) {
                return "other failure: " + e.Message();
            }
        });
        std::string sent;
        for (size_t i = 0; i < c.pieces.size() && parsed.wait_for(c.gap) == std::future_status::timeout; ++i) {
            test::SendAll(pair.client, c.pieces[i]);
            sent += c.pieces[i];
        }
        // Only a reader that waits without a limit takes this long.
        ASSERT_EQ(parsed.wait_for(5s), std::future_status::ready);
        const std::string result = parsed.get();
        if (*c.failure) {
            EXPECT_EQ(result, c.failure);
            // What the client sent before it was let go stays with its hit
            // (all but a last piece that may have crossed the limit).
            const size_t last = c.pieces.empty() ? 0 : c.pieces.back().size();
            EXPECT_TRUE(sent.starts_with(failed.Raw)) << failed.Raw;
            EXPECT_GE(failed.Raw.size() + last, sent.size()) << failed.Raw;
            EXPECT_EQ(failed.RawSize, failed.Raw.size());
        } else {
            EXPECT_TRUE(result.starts_with("read ")) << result;
        }
        test::CloseFd(pair.client);
        test::CloseFd(pair.server);
    }
}

TEST(ParseRequest, BodiesBeingReadShareOneBudgetAndOneThatDoesNotFitFailsBeforeItIsRead)
{
    using namespace std::chrono_literals;
    TBodyBudget budget(1 << 20);
    ReadLimits limits;
    limits.Bodies = &budget;
    const auto post = [](size_t length, std::string_view sent) {
        return "POST /a.dll HTTP/1.0\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(sent);
    };

    // A body of 600 KiB that is withheld holds its part of the budget...
    test::SocketPair first = test::MakeTcpPair();
    test::SendAll(first.client, post(600 << 10, "abc"));
    auto withheld = std::async(std::launch::async, [&] { return ParseRequest(first.server, limits); });
    for (int i = 0; i < 500 && budget.InUse() != (600u << 10) - 3; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(budget.InUse(), (600u << 10) - 3);

    // ... so another of 600 KiB fails at once with 503, nothing of it read;
    // one that fits what is left is read.
    const struct {
        const char* name;
        size_t length;
        const char* failure;
    } cases[] = {
        { "does not fit", 600 << 10,
          "Server busy: request bodies being read fill their memory budget (1 MiB)" },
        { "fits", 300 << 10, "" },
        { "sent whole with its head", 0, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SocketPair pair = test::MakeTcpPair();
        test::SendAll(pair.client, post(c.length, ""));
        auto parsed = std::async(std::launch::async, [&]() -> std::string {
            try {
                return "read " + std::to_string(ParseRequest(pair.server, limits).Data.size());
            } catch (const ELimitReached& e) {
                return e.Status == ErrorStatus::ServiceUnavailable ? e.Message() : "wrong status";
            }
        });
        if (*c.failure) {
            ASSERT_EQ(parsed.wait_for(5s), std::future_status::ready);
            EXPECT_EQ(parsed.get(), c.failure);
        } else {
            test::SendAll(pair.client, std::string(c.length, 'b'));
            ASSERT_EQ(parsed.wait_for(5s), std::future_status::ready);
            EXPECT_EQ(parsed.get(), "read " + std::to_string(c.length));
        }
        test::CloseFd(pair.client);
        test::CloseFd(pair.server);
    }
    // Reading done, the budget is back to the withheld body's part; once
    // that ends too, all of it is free.
    EXPECT_EQ(budget.InUse(), (600u << 10) - 3);
    test::CloseFd(first.client);
    ASSERT_EQ(withheld.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(withheld.get().Data, "abc");
    EXPECT_EQ(budget.InUse(), 0u);
    test::CloseFd(first.server);
}

TEST(BodyBudget, DefaultIs128MiBOrAnEighthOfASmallMachine)
{
    EXPECT_EQ(DefaultBodyBudget(0), 128ull << 20);
    EXPECT_EQ(DefaultBodyBudget(16ull << 30), 128ull << 20);
    EXPECT_EQ(DefaultBodyBudget(1ull << 30), 128ull << 20);
    EXPECT_EQ(DefaultBodyBudget(512ull << 20), 64ull << 20);
}

TEST(LimitText, SecondsWithTheFractionNeeded)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(LimitText(60s), "60 s");
    EXPECT_EQ(LimitText(1500ms), "1.5 s");
    EXPECT_EQ(LimitText(250ms), "0.25 s");
    EXPECT_EQ(LimitText(1001ms), "1.001 s");
}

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
            for (int i = 0; i < 256; ++i)
                s += static_cast<char>(i);
            return s + s;
        }(),
    };
    for (const std::string& text : tricky) {
        SCOPED_TRACE(text.substr(0, 40));
        std::string stepByStep = text;
        ReplaceAll(stepByStep, "/", "\\");
        std::string onePass = text;
        SlashesToBackslashes(onePass);
        EXPECT_EQ(onePass, stepByStep);
    }
}

} // namespace
} // namespace dorvel
