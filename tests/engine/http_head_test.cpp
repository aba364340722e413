// The one end-of-head rule and the one status-line reader, as tables: every
// reader of requests and answers, and every view of them, asks these.
#include "HttpHead.h"

#include <gtest/gtest.h>
#include <string>

namespace dorvel {
namespace {

constexpr size_t npos = std::string_view::npos;

TEST(FindHeadEnd, TheFirstEmptyLineEndsTheHeadWhicheverWayItsLinesEnd)
{
    const struct {
        const char* name;
        std::string text;
        // Lines is where the text of the last head line ends, without its line end; Body is the
        // first byte after the empty line. In the first row 14 + 2 + 4 gives 20, and the two CR
        // LFs after it give 24.
        size_t lines;
        size_t body;
    } cases[] = {
        { "CR LF", "GET / HTTP/1.0\r\nA: b\r\n\r\nxy", 20, 24 },
        { "lone LFs", "GET / HTTP/1.0\nA: b\n\nxy", 19, 21 },
        { "CR LF line, LF empty line", "GET / HTTP/1.0\r\nA: b\r\n\nxy", 20, 23 },
        { "LF line, CR LF empty line", "GET / HTTP/1.0\nA: b\n\r\nxy", 19, 22 },
        { "request line alone, CR LF", "GET / HTTP/1.0\r\n\r\n", 14, 18 },
        { "request line alone, LF", "GET / HTTP/1.0\n\n", 14, 16 },
        // The first of them, whichever spelling comes first.
        { "LF empty line before a CR LF one", "POST / HTTP/1.0\r\nX: 1\n\nContent-Length: 3\r\n\r\nabc", 21, 23 },
        { "CR LF empty line before an LF one", "GET / HTTP/1.0\r\n\r\na\n\nb", 14, 18 },
        { "empty line first", "\r\n\r\nbody", 0, 4 },
        { "LF empty line first", "\n\nbody", 0, 2 },
        // No empty line yet.
        { "not ended", "GET / HTTP/1.0\r\nA: b\r\n", npos, npos },
        { "not ended, LF", "GET / HTTP/1.0\nA: b\n", npos, npos },
        { "half an empty line", "GET / HTTP/1.0\nA: b\n\r", npos, npos },
        { "bare CRs end no line", "GET / HTTP/1.0\r\r\r\r", npos, npos },
        { "CR between line ends", "GET / HTTP/1.0\n\r\r\n", npos, npos },
        { "line end alone", "\r\n", npos, npos },
        { "nothing", "", npos, npos },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HeadEnd end = FindHeadEnd(c.text);
        EXPECT_EQ(end.Lines, c.lines);
        EXPECT_EQ(end.Body, c.body);
        // A reader that looks again only from two bytes before each new
        // piece finds the same end, however the text was cut.
        for (size_t cut = 1; cut < c.text.size(); ++cut) {
            // Two bytes back are needed because an empty line may be split after LF CR. In "LF
            // line, CR LF empty line" these stand at 19 and 20: cut at 21, a look from 19 still
            // sees the LF that ends the header line, one from 20 would not.
            const size_t from = cut >= 2 ? cut - 2 : 0;
            const HeadEnd first = FindHeadEnd(std::string_view(c.text).substr(0, cut));
            // An end found in the first piece must stand, since looking on could find a later
            // empty line. In "CR LF empty line before an LF one" the body starts at 18, but a look
            // from 18 would give 21. Offsets count from the start of the whole text, not from
            // where the look began.
            const HeadEnd again = first.Body != npos ? first : FindHeadEnd(c.text, from);
            EXPECT_EQ(again.Body, c.body) << "cut at " << cut;
        }
    }
}

TEST(ReadStatusLine, TakesTheLineApartAtItsBlanks)
{
    const struct {
        const char* name;
        std::string text;
        // Tells only whether the text starts as a status line. A bad or absent code still gives
        // true, with Code left empty, so a reader has to check Code as well.
        bool read;
        const char* version;
        // Digits as text, not a number, which is why "0404" keeps its zero. Each single blank ends
        // a field: with two blanks after the version the code is empty and "200 OK" becomes the
        // reason.
        const char* code;
        const char* reason;
    } cases[] = {
        { "status line", "HTTP/1.0 404 Not Found", true, "HTTP/1.0", "404", "Not Found" },
        { "with a head after it", "HTTP/1.1 302 Found\r\nLocation: /\r\n\r\n", true, "HTTP/1.1", "302", "Found" },
        { "lone LF", "HTTP/1.0 200 OK\nA: b", true, "HTTP/1.0", "200", "OK" },
        { "no reason", "HTTP/1.0 204", true, "HTTP/1.0", "204", "" },
        { "blank after the code", "HTTP/1.0 204 ", true, "HTTP/1.0", "204", "" },
        { "reason with blanks", "HTTP/1.0 500 Internal Server Error", true, "HTTP/1.0", "500", "Internal Server Error" },
        { "code of letters", "HTTP/1.0 OK fine", true, "HTTP/1.0", "", "fine" },
        { "code with a sign", "HTTP/1.0 -1 x", true, "HTTP/1.0", "", "x" },
        { "leading zeros kept", "HTTP/1.0 0404 x", true, "HTTP/1.0", "0404", "x" },
        { "version alone", "HTTP/1.0", true, "HTTP/1.0", "", "" },
        { "two blanks", "HTTP/1.0  200 OK", true, "HTTP/1.0", "", "200 OK" },
        { "lower case is none", "http/1.0 200 OK", false, "", "", "" },
        { "a note is none", "(no status line)", false, "", "", "" },
        { "nothing", "", false, "", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh value for each row: the rows that are not read expect empty fields, and one left
        // from the row before would fail them.
        StatusLine status;
        EXPECT_EQ(ReadStatusLine(c.text, status), c.read);
        EXPECT_EQ(status.Version, c.version);
        EXPECT_EQ(status.Code, c.code);
        EXPECT_EQ(status.Reason, c.reason);
    }
}

TEST(FirstLine, EndsAtCrLfOrALoneLf)
{
    EXPECT_EQ(FirstLine("HTTP/1.0 200 OK\r\nA: b"), "HTTP/1.0 200 OK");
    EXPECT_EQ(FirstLine("HTTP/1.0 200 OK\nA: b"), "HTTP/1.0 200 OK");
    // A CR belongs to the line end only directly before the LF; the one between a and b is part of
    // the line.
    EXPECT_EQ(FirstLine("a\rb\r\n"), "a\rb");
    // Without a line end the whole text is returned, so the result does not show whether the line
    // was complete.
    EXPECT_EQ(FirstLine("no line end"), "no line end");
    EXPECT_EQ(FirstLine(""), "");
}

} // namespace
} // namespace dorvel
