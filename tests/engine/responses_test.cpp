// The socket-free parts of the worker: header block, error page, route
// table and the status a failure earns.
#include "Failures.h"
#include "Responses.h"
#include "Routes.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <stdexcept>

namespace dorvel {
namespace {

using namespace std::string_literals;

// The strings are std::string, not const char* as in the tables below, so a message or page
// holding a zero byte keeps its full length.
struct ErrorPageCase {
    std::string message;
    ErrorStatus status;
    std::string expected;
};

// The length counts the escaped text, not the message: "a<b>&c" has 6 characters, but its body is
// 1 + 4 + 1 + 4 + 5 + 1 = 16 bytes. Text that already looks escaped is escaped again, so "&amp;"
// becomes the 9 bytes of "&amp;amp;".
TEST(ErrorPage, EscapesMarkupAndCountsTheEscapedBody)
{
    // The last case needs the s suffix on both literals, since a plain literal would end at the
    // zero byte. Its 18 bytes are 15 for the quoted words and the space between them, then the
    // zero, the x and 0xff, and quotes pass through unescaped.
    const ErrorPageCase cases[] = {
        { "plain", ErrorStatus::InternalError,
          "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: 5\r\nContent:\r\n\r\nplain" },
        { "a<b>&c", ErrorStatus::NotFound,
          "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 16\r\nContent:\r\n\r\n"
          "a&lt;b&gt;&amp;c" },
        { "&amp;", ErrorStatus::InternalError,
          "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: 9\r\nContent:\r\n\r\n"
          "&amp;amp;" },
        { "", ErrorStatus::NotFound,
          "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 0\r\nContent:\r\n\r\n" },
        { "\"quotes\" 'stay'\0x\xff"s, ErrorStatus::InternalError,
          "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: 18\r\n"
          "Content:\r\n\r\n\"quotes\" 'stay'\0x\xff"s },
    };
    for (const ErrorPageCase& c : cases) {
        // The old text shows that the call replaces the response instead of appending to it.
        std::string response = "whatever was here";
        MakeErrorResponse(c.message, response, c.status);
        EXPECT_EQ(response, c.expected) << c.message;
    }
}

// The text ends after the Content line without the empty line that closes a header block, so
// whoever sends a file has to add that line. An empty type drops the Content-Type line altogether.
// The length 5000000000 is above 4294967295 and would not survive a cut to 32 bits.
TEST(FileHeader, FiveLinesOrFourWithoutAType)
{
    const struct {
        int64_t length;
        const char* type;
        const char* expected;
    } cases[] = {
        { 1234, "text/html", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1234\r\nContent:\r\n" },
        { 0, "", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nContent:\r\n" },
        { 5000000000, "image/bmp",
          "HTTP/1.0 200 OK\r\nContent-Type: image/bmp\r\nContent-Length: 5000000000\r\nContent:\r\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TFileHeader(c.length, c.type).Text(), c.expected) << c.length;
}

// Slash, backslash and colon all count as separators. In "c:\x.y:z" the last dot is followed by a
// colon, so there is no extension, while "notes." yields the lone dot and ".htm" yields the whole
// name.
TEST(Routes, ExtensionIsTheTextFromTheLastDotWithoutASeparatorAfterIt)
{
    const struct {
        const char* path;
        const char* extension;
    } cases[] = {
        { "a.b.gif", ".gif" }, { "notes.", "." },   { "docs.old\\readme", "" }, { "c:\\x.y:z", "" },
        { "noext", "" },       { ".htm", ".htm" }, { "/srv/site.d/readme", "" }, { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathExtension(c.path), c.extension) << c.path;
}

// Matching ignores case and takes the whole extension, so ".HTMX" and ".DL" do not match by
// prefix. An extension with no entry of its own, such as ".png", is still served as a file but
// with an empty type.
TEST(Routes, ContentTypeTable)
{
    const struct {
        const char* extension;
        RouteAction action;
        const char* contentType;
    } cases[] = {
        { ".DLL", RouteAction::Extension, "" },  { ".dll", RouteAction::Extension, "" },
        { ".HTM", RouteAction::File, "text/html" }, { ".html", RouteAction::File, "text/html" },
        { ".HtMl", RouteAction::File, "text/html" }, { ".JPG", RouteAction::File, "image/jpeg" },
        { ".jpeg", RouteAction::File, "image/jpeg" }, { ".GIF", RouteAction::File, "image/gif" },
        { ".bmp", RouteAction::File, "image/bmp" },  { ".EXE", RouteAction::Program, "" },
        { ".exe", RouteAction::Program, "" },        { ".png", RouteAction::File, "" },
        { ".txt", RouteAction::File, "" },           { ".", RouteAction::File, "" },
        { "", RouteAction::File, "" },               { ".HTMX", RouteAction::File, "" },
        { ".DL", RouteAction::File, "" },
    };
    for (const auto& c : cases) {
        const Route route = RouteFor(c.extension);
        EXPECT_EQ(route.Action, c.action) << c.extension;
        EXPECT_EQ(route.ContentType, c.contentType) << c.extension;
    }
}

// For a file that fails to open, both ENOENT and ENOTDIR count as missing, because a path through
// something that is not a folder cannot exist either. A folder or a denied file is there, so it
// earns 500. A library earns 404 only when its error is ENOENT; the error 0 gives 500.
TEST(Failures, OnlyAMissingFileEarnsNotFound)
{
    const struct {
        const char* name;
        // An exception_ptr can hold any thrown type, so one table covers unrelated classes and
        // even an int, which no handler for std::exception would catch.
        std::exception_ptr failure;
        ErrorStatus status;
    } cases[] = {
        { "open, missing", std::make_exception_ptr(EFOpenError("a.htm", ENOENT)), ErrorStatus::NotFound },
        { "open, folder on the way", std::make_exception_ptr(EFOpenError("a/b", ENOTDIR)), ErrorStatus::NotFound },
        { "open, folder", std::make_exception_ptr(EFOpenError("a", EISDIR)), ErrorStatus::InternalError },
        { "open, denied", std::make_exception_ptr(EFOpenError("a", EACCES)), ErrorStatus::InternalError },
        { "dll, missing", std::make_exception_ptr(EDllLoadFailed("x.dll", ENOENT)), ErrorStatus::NotFound },
        { "dll, bad", std::make_exception_ptr(EDllLoadFailed("x.dll", 0)), ErrorStatus::InternalError },
        { "assertion", std::make_exception_ptr(EAssertionFailed("x")), ErrorStatus::InternalError },
        { "plain", std::make_exception_ptr(Exception("x")), ErrorStatus::InternalError },
        { "standard", std::make_exception_ptr(std::runtime_error("x")), ErrorStatus::InternalError },
        { "foreign", std::make_exception_ptr(42), ErrorStatus::InternalError },
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusOfFailure(c.failure), c.status) << c.name;
    // The message carries the path but not the error code. EXPECT_STREQ compares characters, as
    // what() returns a pointer.
    EXPECT_STREQ(EDllLoadFailed("cgi\\echo.dll", ENOENT).what(), "Unable to load DLL: cgi\\echo.dll (DataThread, line 300)");
}

} // namespace
} // namespace dorvel
