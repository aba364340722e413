// The ISAPI extension host through real connections and the sample
// extensions: the control block, the callbacks, failures and faults.
#include "worker_harness.h"

#include "FileSystem.h"
#include "httpext.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <link.h>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace dorvel::test {
namespace {

using namespace std::string_literals;
using ExtensionHostTest = WorkerTest;

// The standard's record with this platform's pointers: 144 bytes with 32-bit
// pointers, as on 32-bit Windows; 192 with 64-bit ones.
TEST(ExtensionHeader, ControlBlockHasTheStandardLayout)
{
    // The offsets below rest on these sizes. Where unsigned long has 8 bytes, as on 64-bit Linux,
    // a DWORD of that type would shift every field after the first.
    static_assert(sizeof(DWORD) == 4 && sizeof(BOOL) == sizeof(int));
    const bool wide = sizeof(void*) == 8;
    // With 64-bit pointers ConnID ends at 16, the status code at 20 and the 80 bytes of log data
    // at 100; lpszMethod needs a multiple of 8 and so starts at 104. With 32-bit pointers the same
    // fields end at 12, 16 and 96, and no gap is needed. The four callbacks close the record: 160
    // + 4 * 8 = 192, or 128 + 4 * 4 = 144.
    const struct {
        const char* field;
        size_t offset;
        size_t expected;
    } cases[] = {
        { "cbSize", offsetof(EXTENSION_CONTROL_BLOCK, cbSize), 0 },
        { "dwVersion", offsetof(EXTENSION_CONTROL_BLOCK, dwVersion), 4 },
        { "ConnID", offsetof(EXTENSION_CONTROL_BLOCK, ConnID), 8 },
        { "dwHttpStatusCode", offsetof(EXTENSION_CONTROL_BLOCK, dwHttpStatusCode), wide ? 16u : 12u },
        { "lpszLogData", offsetof(EXTENSION_CONTROL_BLOCK, lpszLogData), wide ? 20u : 16u },
        { "lpszMethod", offsetof(EXTENSION_CONTROL_BLOCK, lpszMethod), wide ? 104u : 96u },
        { "lpszQueryString", offsetof(EXTENSION_CONTROL_BLOCK, lpszQueryString), wide ? 112u : 100u },
        { "lpszPathInfo", offsetof(EXTENSION_CONTROL_BLOCK, lpszPathInfo), wide ? 120u : 104u },
        { "lpszPathTranslated", offsetof(EXTENSION_CONTROL_BLOCK, lpszPathTranslated), wide ? 128u : 108u },
        { "cbTotalBytes", offsetof(EXTENSION_CONTROL_BLOCK, cbTotalBytes), wide ? 136u : 112u },
        { "cbAvailable", offsetof(EXTENSION_CONTROL_BLOCK, cbAvailable), wide ? 140u : 116u },
        { "lpbData", offsetof(EXTENSION_CONTROL_BLOCK, lpbData), wide ? 144u : 120u },
        { "lpszContentType", offsetof(EXTENSION_CONTROL_BLOCK, lpszContentType), wide ? 152u : 124u },
        { "GetServerVariable", offsetof(EXTENSION_CONTROL_BLOCK, GetServerVariable), wide ? 160u : 128u },
        { "ServerSupportFunction", offsetof(EXTENSION_CONTROL_BLOCK, ServerSupportFunction), wide ? 184u : 140u },
        { "size", sizeof(EXTENSION_CONTROL_BLOCK), wide ? 192u : 144u },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.offset, c.expected) << c.field;
    EXPECT_EQ(HSE_VERSION, 0x10000u);
    EXPECT_EQ(HSE_LOG_BUFFER_LEN, 80);
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, 122);
}

// One query for probe.dll with the whole reply to it. The commands are separated by semicolons and
// run in order. The reply is a std::string because some replies hold zero bytes, at which a C
// string would end.
struct ProbeCase {
    const char* query;    // the probe's commands
    std::string expected; // everything it makes the server send
};

// probe.dll linked as cgi\tools\test.dll: SCRIPT_NAME is "test.dll", 8 bytes.
const ProbeCase kProbeCases[] = {
    { "var,SCRIPT_NAME,9", "var SCRIPT_NAME 9: TRUE size=8 value=test.dll\n" },
    { "var,script_name,256", "var script_name 256: TRUE size=8 value=test.dll\n" },
    { "var,Script_Name,8", "var Script_Name 8: FALSE size=9 error=122 untouched=yes\n" },
    { "var,SCRIPT_NAME,0", "var SCRIPT_NAME 0: FALSE size=9 error=122 untouched=yes\n" },
    { "var,REMOTE_HOST,64", "var REMOTE_HOST 64: TRUE size=7 value=client7\n" },
    { "var,remote_addr,64", "var remote_addr 64: TRUE size=9 value=127.0.0.1\n" },
    { "var,REMOTE_ADDR,9", "var REMOTE_ADDR 9: FALSE size=10 error=122 untouched=yes\n" },
    { "var,SERVER_NAME,64", "var SERVER_NAME 64: FALSE size=64 error=0 untouched=yes\n" },
    { "var,QUERY_STRING,64", "var QUERY_STRING 64: FALSE size=64 error=0 untouched=yes\n" },
    { "var,ALL_HTTP,64", "var ALL_HTTP 64: FALSE size=64 error=0 untouched=yes\n" },
    { "var,SCRIPT_NAME,null", "var SCRIPT_NAME null: FALSE size=0 error=0 untouched=yes\n" },
    { "write,abcdef,2", "<ab>=TRUE count=2\n" },
    { "write,abc%00def,7", "<abc\0def>=TRUE count=7\n"s },
    { "write,abc,0", "<>=TRUE count=0\n" },
    { "writenull,abc", "<>=FALSE\n" },
    { "writenobuf,5", "<>=TRUE count=5\n" },
    { "support,3", "{HTTP/1.0 200 OK\r\n}=TRUE\n" },
    { "support,3;support,3", "{HTTP/1.0 200 OK\r\n}=TRUE\n{HTTP/1.0 200 OK\r\n}=TRUE\n" },
    { "support,3;write,hello,5", "{HTTP/1.0 200 OK\r\n}=TRUE\n<hello>=TRUE count=5\n" },
    { "support,1", "{}=FALSE\n" },
    { "support,2", "{}=FALSE\n" },
    { "support,4", "{}=FALSE\n" },
    { "support,1000", "{}=FALSE\n" },
    { "read,64", "read=FALSE size=64\n" },
    // An extension that writes nothing: nothing is sent.
    { "", "" },
};

// The size rule can be read from the SCRIPT_NAME rows. With room for 9 the 8 characters and the
// closing zero fit, and the size comes back as 8. With 8 or 0 the call fails with error 122,
// reports the 9 bytes it needs and leaves the buffer untouched. An unknown variable also fails,
// but with error 0 and the size still at 64.
TEST_F(ExtensionHostTest, CallbacksAnswerAsTheStandardSubsetSays)
{
    LinkExtension("cgi/tools/test.dll", "probe.dll");
    for (const ProbeCase& c : kProbeCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Serve(GetRequest(std::string("cgi/tools/test.dll?") + c.query)), c.expected);
        // An ASSERT, because back() on an empty vector is undefined and the checks below depend on
        // it.
        ASSERT_FALSE(console_.Records.empty());
        EXPECT_EQ(console_.Records.back().Message, "cgi\\tools\\test.dll");
        // The record keeps the query as it was sent: "%00" stays three characters here, although
        // the reply to that row holds a real zero byte.
        EXPECT_EQ(console_.Records.back().Data, c.query);
        EXPECT_EQ(console_.Records.back().Error, "");
    }
    EXPECT_TRUE(console_.ErrorStatus.empty());
}

struct EchoCase {
    const char* name;
    std::string request;
    std::string reply;
};

// For a POST the body takes the place of the query: the row with "?q=1" expects "a=1&b=2" both as
// query string and as data, and q=1 appears in neither. The row with zero bytes shows the
// difference between the two, "a" as query string against all 5 bytes as data.
TEST_F(ExtensionHostTest, ControlBlockCarriesMethodQueryAndPostBody)
{
    LinkExtension("cgi/echo.dll", "echo.dll");
    // The s suffix keeps the bytes after the first zero; built from a plain literal, the string
    // would be "a" and the Content-Length of 5 would not fit it.
    const std::string binaryBody = "a\0b\0c"s;
    const EchoCase cases[] = {
        { "GET with query", "GET /cgi/echo.dll?a=1 HTTP/1.0\r\nHost: h\r\n\r\n", EchoReply("GET", "a=1", "", "") },
        { "HEAD", "HEAD /cgi/echo.dll HTTP/1.0\r\n\r\n", EchoReply("HEAD", "", "", "") },
        { "method upper-cased", "put /cgi/echo.dll?x HTTP/1.0\r\n\r\n", EchoReply("PUT", "x", "", "") },
        { "POST body with its type",
          "POST /cgi/echo.dll?q=1 HTTP/1.0\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: 7\r\n\r\na=1&b=2",
          EchoReply("POST", "a=1&b=2", "application/x-www-form-urlencoded", "a=1&b=2") },
        { "POST body with zero bytes",
          "post /cgi/echo.dll HTTP/1.0\r\nContent-Type: application/octet-stream\r\nContent-Length: 5\r\n\r\n"
              + binaryBody,
          // The query string is a C string: it ends at the first zero byte.
          EchoReply("POST", "a", "application/octet-stream", binaryBody) },
    };
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Serve(c.request), c.reply);
        ASSERT_FALSE(console_.Records.empty());
        EXPECT_EQ(console_.Records.back().Error, "");
    }
    // Looks at the last request served, so the row with the binary body must stay at the end of
    // the table. The record holds all 5 bytes, not the shortened query string.
    EXPECT_EQ(console_.Records.back().Data, binaryBody);
}

// Every installed sample answers as a browser needs: a status line, a head
// with the content's type, an empty line, then its content.
TEST_F(ExtensionHostTest, InstalledSamplesAnswerWithAStatusLineAndAHead)
{
    // The visits row expects "visited 1 time", so it must stay the one request to visits.dll in
    // this test; a second one would find the library's count already raised.
    const struct {
        const char* sample;
        std::string request;
        const char* type;
        const char* content; // a part of the body
    } cases[] = {
        { "echo", "GET /cgi/echo.dll?a=1 HTTP/1.0\r\n\r\n", "text/plain", "Query: a=1\n" },
        { "visits", "GET /cgi/visits.dll HTTP/1.0\r\n\r\n", "text/html", "visited 1 time</h1>" },
        { "picture", "GET /cgi/picture.dll HTTP/1.0\r\n\r\n", "image/bmp", "BM" },
        { "form", "GET /cgi/form.dll HTTP/1.0\r\n\r\n", "text/html", "<form method=\"post\"" },
        { "form", "POST /cgi/form.dll HTTP/1.0\r\nContent-Length: 14\r\n\r\nname=<b>&x=\"1\"", "text/html",
          "You sent: <code>name=&lt;b&gt;&amp;x=&quot;1&quot;</code>" },
    };
    // The list comes from the build as one string. The space at either end lets each name be
    // searched for with a space on both sides, so that a name which is part of a longer one does
    // not match.
    std::string installed = " " DORVEL_INSTALLED_SAMPLES " ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // form has two rows but needs one link, so the second row finds the file in place.
        if (!std::filesystem::exists(std::string("cgi/") + c.sample + ".dll"))
            LinkExtension(std::string("cgi/") + c.sample + ".dll", std::string(c.sample) + ".dll");
        const std::string reply = Serve(c.request);
        EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 OK\r\n")) << reply.substr(0, 200);
        const size_t headEnd = reply.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos);
        // The search stops at the end of the head and starts with a line break, so neither the
        // body nor the middle of another header line can satisfy it.
        EXPECT_NE(reply.substr(0, headEnd).find(std::string("\r\nContent-Type: ") + c.type), std::string::npos);
        // Starts at the end of the head, so that text found in a header does not count as content.
        EXPECT_NE(reply.find(c.content, headEnd), std::string::npos) << reply.substr(0, 400);
        const size_t at = installed.find(std::string(" ") + c.sample + " ");
        // Removes the name with the space before it and leaves the one after it for its neighbour:
        // " echo form " becomes " form ". The second row of form finds its name already gone,
        // which is no error. A sample without a row stays in the string and fails the last check.
        if (at != std::string::npos)
            installed.erase(at, std::strlen(c.sample) + 1);
    }
    // Each installed sample has its row.
    EXPECT_EQ(installed, " ");
}

// picture.dll: a whole BMP file, zero bytes and all, as its head says.
TEST_F(ExtensionHostTest, PictureSampleSendsAWholeBitmap)
{
    LinkExtension("cgi/picture.dll", "picture.dll");
    const std::string reply = Serve(GetRequest("cgi/picture.dll"));
    const size_t body = reply.find("\r\n\r\n") + 4;
    // Without an end of head, find gives npos and the addition wraps round to 3, so the value to
    // rule out is npos + 4 and not npos.
    ASSERT_NE(body, std::string::npos + 4);
    EXPECT_NE(reply.find("\r\nContent-Length: 12342\r\n"), std::string::npos);
    // 54 bytes of BMP headers and 64 * 64 pixels of 3 bytes make 54 + 12288 = 12342, the length
    // announced in the head. A row has 192 bytes, a multiple of 4, so the format adds no padding.
    ASSERT_EQ(reply.size() - body, 54u + 64 * 64 * 3);
    EXPECT_EQ(reply.substr(body, 2), "BM");
    // Makes sure that the picture really holds many zero bytes; without them a body cut at the
    // first zero would not be noticed.
    EXPECT_GT(std::count(reply.begin() + static_cast<std::ptrdiff_t>(body), reply.end(), '\0'), 1000);
}

// The objects loaded into this process: programs and libraries.
int LoadedObjects()
{
    int count = 0;
    // dl_iterate_phdr goes on as long as the callback returns 0, hence the comma expression: it
    // counts the object and then yields 0.
    dl_iterate_phdr([](dl_phdr_info*, size_t, void* n) { return ++*static_cast<int*>(n), 0; }, &count);
    return count;
}

// A library without HttpExtensionProc loads well and fails afterwards, so its message differs from
// that of a file the loader refuses. The page, the error status and the record must all carry the
// same text.
TEST_F(ExtensionHostTest, LibraryWithoutEntryPointFailsAtLine302AndStaysLoaded)
{
    LinkExtension("cgi/noentry.dll", "noentry.dll");
    const std::string message =
        "Unable to find HttpExtensionProc in DLL: cgi\\noentry.dll (DataThread, line 302) --> Data Thread";
    EXPECT_EQ(Serve(GetRequest("cgi/noentry.dll")), ErrorReply(message, false));
    ASSERT_EQ(console_.ErrorStatus.size(), 1u);
    EXPECT_EQ(console_.ErrorStatus[0], message);
    EXPECT_EQ(console_.Records.back().Error, message);
    // Still loaded: the next request finds it and loads nothing.
    const int loaded = LoadedObjects();
    EXPECT_EQ(Serve(GetRequest("cgi/noentry.dll")), ErrorReply(message, false));
    // The first count was taken after the first failure and so includes noentry.dll. An unload or
    // a second copy would change the number.
    EXPECT_EQ(LoadedObjects(), loaded);
}

// A file that exists but cannot be loaded and a file that is not there give the same message. They
// differ in the second argument of ErrorReply, which is true for a missing file and also for a
// missing folder on the way.
TEST_F(ExtensionHostTest, LibraryThatCannotBeLoadedFailsAtLine300)
{
    Write("cgi/bad.dll", "this is not a shared object");
    std::filesystem::create_directories("cgi/folder.dll");
    const struct {
        const char* path;
        bool notFound;
    } cases[] = {
        { "cgi/bad.dll", false },
        { "cgi/folder.dll", false },
        { "cgi/missing.dll", true },
        { "missing/x.dll", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string shown = c.path;
        for (char& ch : shown)
            if (ch == '/')
                ch = '\\';
        const std::string message = "Unable to load DLL: " + shown + " (DataThread, line 300) --> Data Thread";
        // Counted before the request, because the notes of earlier rows are still in the list.
        const size_t notes = console_.TerminalNotes().size();
        EXPECT_EQ(Serve(GetRequest(c.path)), ErrorReply(message, c.notFound));
        EXPECT_EQ(console_.Records.back().Error, message);
        // The loader's reason for a file it refused reaches the terminal,
        // never the page or the log; a file that is not there has none.
        const std::vector<std::string> after = console_.TerminalNotes();
        // The string_view makes this a comparison of characters; two const char pointers would be
        // compared by address.
        if (std::string_view(c.path) == "cgi/bad.dll") {
            ASSERT_EQ(after.size(), notes + 1);
            EXPECT_TRUE(after.back().starts_with("cannot load extension: ")) << after.back();
            EXPECT_NE(after.back().find("bad.dll"), std::string::npos) << after.back();
        } else if (c.notFound) {
            // folder.dll reaches neither branch, so whether a folder leaves a note is not settled
            // by this test.
            EXPECT_EQ(after.size(), notes);
        }
    }
}

struct FaultCase {
    const char* query;
    const char* fault;
};

// Each fault is raised on the thread that serves the request, inside the extension's code. The
// client must still get a complete error reply, and the process must live on to answer the request
// that follows.
TEST_F(ExtensionHostTest, ProcessorFaultFailsTheRequestAndTheServerServesOn)
{
    LinkExtension("cgi/crash.dll", "crash.dll");
    LinkExtension("cgi/counter.dll", "counter.dll");
    // The access violation comes back as the last row. Recovery from a fault must leave the signal
    // usable again, since a SIGSEGV raised while it is blocked ends the process.
    const FaultCase cases[] = {
        { "", "Access violation" },
        { "fpe", "Arithmetic fault" },
        { "ill", "Illegal instruction" },
        { "", "Access violation" },
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string message = std::string(c.fault) + " in extension cgi\\crash.dll --> Data Thread";
        // What the extension wrote before the fault is not sent.
        EXPECT_EQ(Serve(GetRequest(std::string("cgi/crash.dll?") + c.query)), ErrorReply(message, false));
        EXPECT_EQ(console_.Records.back().Error, message);
        // The next request is served as usual.
        EXPECT_EQ(Serve(GetRequest("cgi/counter.dll")).substr(0, 6), "count=");
        EXPECT_EQ(console_.Records.back().Error, "");
    }
}

// The text after the path, "boom", comes from the exception itself, while the words before it are
// the server's. The request for after.htm then shows that the exception ended no more than its own
// request.
TEST_F(ExtensionHostTest, CppExceptionFromTheExtensionFailsTheRequest)
{
    LinkExtension("cgi/throw.dll", "throw.dll");
    const std::string message = "Exception in extension cgi\\throw.dll: boom --> Data Thread";
    EXPECT_EQ(Serve(GetRequest("cgi/throw.dll")), ErrorReply(message, false));
    EXPECT_EQ(console_.Records.back().Error, message);
    Write("after.htm", "still serving");
    EXPECT_EQ(Serve(GetRequest("after.htm")), FileReply("still serving", "text/html"));
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro under -fsanitize=address. The constant lets the test below skip a row at
// run time while the row is still compiled.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Extensions that misbehave in ways that once took the server down: each
// fails its own request, and the next request is served as usual.
TEST_F(ExtensionHostTest, MisbehavingExtensionFailsOnlyItsOwnRequest)
{
    LinkExtension("cgi/exit.dll", "exit.dll");
    LinkExtension("cgi/huge.dll", "huge.dll");
    LinkExtension("cgi/crash.dll", "crash.dll");
    Write("after.htm", "still serving");
    // In the huge.dll rows the fault arises while the server's own callback copies the data, and
    // it still has to be charged to the extension. The request is made twice, so anything the
    // interrupted copy left behind would show in the second one.
    const struct {
        const char* request;
        const char* message;
        bool underAddressSanitizer; // whether the fault reaches the server there
    } cases[] = {
        // pthread_exit: the thread ends, the client and the console hear of it.
        { "cgi/exit.dll", "Thread ended in extension cgi\\exit.dll", true },
        // WriteClient with a count of 0xFFFFFFFF for 16 bytes: the copy faults.
        { "cgi/huge.dll", "Access violation in extension cgi\\huge.dll", true },
        { "cgi/huge.dll", "Access violation in extension cgi\\huge.dll", true },
        // A bad pointer in the C library's strlen counts as the extension's.
        { "cgi/crash.dll?strlen", "Access violation in extension cgi\\crash.dll", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Skips the strlen row under AddressSanitizer, which puts a checking version of its own in
        // place of the C library's strlen.
        if (kAddressSanitizer && !c.underAddressSanitizer)
            continue;
        const std::string message = std::string(c.message) + " --> Data Thread";
        EXPECT_EQ(Serve(GetRequest(c.request)), ErrorReply(message, false));
        ASSERT_FALSE(console_.Records.empty());
        EXPECT_EQ(console_.Records.back().Error, message);
        // The page request does double duty: it shows that the server goes on, and it adds a
        // record without error, so the next row cannot pass on the old one.
        EXPECT_EQ(Serve(GetRequest("after.htm")), FileReply("still serving", "text/html"));
        EXPECT_EQ(console_.Records.back().Error, "");
    }
}

// late.dll keeps its ConnID and calls back 0.3 s after its call returned.
TEST_F(ExtensionHostTest, CallbacksAfterTheCallReturnedAnswerFalseAndTouchNothing)
{
    LinkExtension("cgi/late.dll", "late.dll");
    // The reply "started" is complete before the late calls are made, so by then the request that
    // the kept ConnID belongs to is over.
    EXPECT_EQ(Serve(GetRequest("cgi/late.dll?start")), "started");
    std::string report = "pending";
    // Polls up to 100 times with 50 ms between, at least 5 s in all against the 0.3 s the library
    // waits. If the report does not come, it stays "pending" and the comparison below fails
    // instead of the test hanging.
    for (int i = 0; i < 100 && report == "pending"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        report = Serve(GetRequest("cgi/late.dll?report"));
    }
    // ERROR_INVALID_PARAMETER; GetServerVariable leaves its size alone.
    EXPECT_EQ(report, "write=0 error=87 support=0 error=87 variable=0 error=87 size=64");
    EXPECT_TRUE(console_.ErrorStatus.empty());
}

// An author rebuilds and copies the library over the loaded one (cp writes the
// file in place): every request runs the file as it was at that request.
TEST_F(ExtensionHostTest, ExtensionReplacedInPlaceIsLoadedAnewWithFreshState)
{
    const std::string target = CurrentFolder() + "/cgi/echo.dll";
    std::filesystem::create_directories("cgi");
    // Overwriting writes into the existing file, so its inode stays the same while the content
    // changes. A server that knew a library by path or inode alone would go on running the old
    // one.
    const auto replace = [&](const char* extension) {
        std::filesystem::copy_file(ExtensionsFolder() + "/" + extension, target,
                                   std::filesystem::copy_options::overwrite_existing);
    };
    replace("echo.dll");
    // Remembers the inode for the check at the end, which proves that the copies really went into
    // the same file; replacement by a new file would be a different and easier case.
    struct stat first {};
    ASSERT_EQ(stat(target.c_str(), &first), 0);
    EXPECT_EQ(Serve(GetRequest("cgi/echo.dll?a=1")), EchoReply("GET", "a=1", "", ""));
    replace("counter.dll");
    // Two requests without a copy between them: the counts 1 and 2 show that an unchanged file is
    // not loaded anew for each request.
    EXPECT_EQ(Serve(GetRequest("cgi/echo.dll")), "count=1");
    EXPECT_EQ(Serve(GetRequest("cgi/echo.dll")), "count=2");
    replace("echo.dll");
    EXPECT_EQ(Serve(GetRequest("cgi/echo.dll?b=2")), EchoReply("GET", "b=2", "", ""));
    // The same library once more: a new copy, whose global state starts afresh.
    replace("counter.dll");
    // The bytes are those that counted up to 2 before, so a 3 here would mean that the earlier
    // copy was found again and reused.
    EXPECT_EQ(Serve(GetRequest("cgi/echo.dll")), "count=1");
    struct stat last {};
    ASSERT_EQ(stat(target.c_str(), &last), 0);
    EXPECT_EQ(last.st_ino, first.st_ino) << "not replaced in place";
    EXPECT_TRUE(console_.ErrorStatus.empty());
}

// A FIFO (or any file that is not a regular one) is never handed to the
// loader, and opening it never blocks.
TEST_F(ExtensionHostTest, FifoNamedLikeAnExtensionIsRefusedAtOnce)
{
    std::filesystem::create_directories("cgi");
    // Nothing writes to this FIFO, so a loader or a blocking open would wait for data that does
    // not come, and the worker with it.
    ASSERT_EQ(mkfifo("cgi/pipe.dll", 0600), 0);
    Write("after.htm", "still serving");
    const std::string message = "Unable to load DLL: cgi\\pipe.dll (DataThread, line 300) --> Data Thread";
    for (int i = 0; i < 2; ++i) {
        // The file exists, so the reply is not the one for a missing file. The second round shows
        // that the refusal is repeated just as quickly and leaves no state behind.
        EXPECT_EQ(Serve(GetRequest("cgi/pipe.dll")), ErrorReply(message, false));
        EXPECT_EQ(Serve(GetRequest("after.htm")), FileReply("still serving", "text/html"));
    }
}

// Turns "count=12" into 12. A reply with nothing after the equals sign gives -1, because std::stoi
// would throw on the empty string; the wrong start of a reply is reported but does not stop the
// test.
int CountOf(const std::string& reply)
{
    EXPECT_EQ(reply.substr(0, 6), "count=") << reply;
    return reply.size() > 6 ? std::stoi(reply.substr(6)) : -1;
}

TEST_F(ExtensionHostTest, ExtensionKeepsItsGlobalStateBetweenRequests)
{
    LinkExtension("counter.dll", "counter.dll");
    const int first = CountOf(Serve(GetRequest("counter.dll")));
    const int second = CountOf(Serve(GetRequest("counter.dll")));
    // Compares the step and not the value, so the test does not depend on where the count begins.
    EXPECT_EQ(second, first + 1);
}

// The requests share one loaded library and its one counter, so the counts they bring back show
// whether the workers ran in the same copy.
TEST_F(ExtensionHostTest, WorkersRunTheSameExtensionAtOnce)
{
    LinkExtension("counter.dll", "counter.dll");
    const std::vector<std::string> replies = ServeAll(std::vector<std::string>(8, GetRequest("counter.dll")));
    std::set<int> counts;
    for (const std::string& reply : replies)
        counts.insert(CountOf(reply));
    // Eight different counts whose largest and smallest differ by 7 must be consecutive, such as 1
    // to 8. Two copies of the library would repeat numbers, and a skipped one would widen the
    // span. The order of the replies does not matter, since the set sorts them.
    EXPECT_EQ(counts.size(), 8u);
    EXPECT_EQ(*counts.rbegin() - *counts.begin(), 7);
    EXPECT_EQ(console_.Records.size(), 8u);
}

TEST_F(ExtensionHostTest, BinaryOutputArrivesWholeWithItsZeroBytes)
{
    LinkExtension("cgi/binary.dll", "binary.dll");
    std::string expected;
    // Covers every byte value once, so a conversion of line ends or characters on the way would
    // show.
    for (int i = 0; i < 256; ++i)
        expected += static_cast<char>(i);
    // The s suffix keeps the zeros of the literal. The one at the very end would be lost if the
    // length were measured as for a C string.
    expected += "\0\0end\0"s;
    EXPECT_EQ(Serve(GetRequest("cgi/binary.dll")), expected);
}

// The request names no path, just a query, so the server takes the main page setting and hands the
// query to that library.
TEST_F(ExtensionHostTest, MainPageFileCanBeAnExtensionOutsideTheFolder)
{
    // The link is made and its path kept before the move into site/, so the library lies outside
    // the folder being served.
    const std::string full = LinkExtension("outside/tools/test.dll", "probe.dll");
    std::filesystem::create_directories("site");
    std::filesystem::current_path("site");
    console_.SetMainPageFile(full);
    EXPECT_EQ(Serve(GetRequest("?var,SCRIPT_NAME,64")), "var SCRIPT_NAME 64: TRUE size=8 value=test.dll\n");
    // The record holds the path as requested, which is empty here; the extension that stood in for
    // it is not named.
    EXPECT_EQ(console_.Records.back().Message, "");
}

} // namespace
} // namespace dorvel::test
