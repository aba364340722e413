// The answer to an exchange, computed without a socket or a worker thread:
// the file route and the extension host as tables of exchanges and the
// answers (or failures) they give.
#include "worker_harness.h"

#include "Exchange.h"
#include "DataThread.h"
#include "FileSystem.h"
#include "RequestReader.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace dorvel::test {
namespace {

using namespace std::string_literals;
using ExchangeTest = WorkerTest;

// The exchange of a request text, from client7 at 127.0.0.1; a POST's body
// is what follows the head, as the reader takes it.
TExchange ExchangeOf(std::string_view requestText)
{
    // A POST text must hold the empty line that ends its head. Without it find returns npos, npos
    // + 4 wraps to 3, and nearly the whole request would be taken for the body. For other methods
    // Data stays as SplitRequest left it.
    TExchange exchange;
    exchange.Request = SplitRequest(requestText);
    if (exchange.Request.Method == "POST")
        exchange.Request.Data = requestText.substr(requestText.find("\r\n\r\n") + 4);
    exchange.RemoteHost = "client7";
    exchange.RemoteAddr = "127.0.0.1";
    return exchange;
}

// What AnswerExchange gave: the answer's kind and every byte it sends (for a
// file: its head, the empty line and the file as read), or the failure.
struct Outcome {
    // Keeps this default when a step throws, which is why the rows that expect a failure are
    // written with Bytes and an empty Sent.
    TAnswer::Kind Kind = TAnswer::Kind::Bytes;
    std::string Sent {};
    std::string Failure {}; // the failure's message; empty when it answered
    // Taken from StatusOfFailure, so it tells a missing file from other failures; it stays false
    // when there was an answer.
    bool NotFound = false;
    std::string DllName {}; // the extension's path as routed
    std::string Note {};    // the failure's note for the terminal
};

// Runs routing and answering in one try block, so a failure of either step ends up in the same
// Outcome. DllName is stored between the two steps: an extension that fails to load or crashes
// still shows the path it was routed to, while a throw from RouteExchange leaves the field empty.
Outcome AnswerOf(const TExchange& exchange, const FakeConsole& console)
{
    Outcome outcome;
    try {
        // The site is built anew on each call, so a change of the current folder or of the main
        // page setting between two calls takes effect at the next one.
        const TSite site { CurrentFolder(), console.MainPageFile(), console };
        const TRouted routed = RouteExchange(exchange.Request, site);
        outcome.DllName = routed.DllName();
        const TAnswer answer = AnswerExchange(exchange, routed, site);
        outcome.Kind = answer.What();
        switch (answer.What()) {
        case TAnswer::Kind::Bytes:
            outcome.Sent = answer.Bytes();
            break;
        case TAnswer::Kind::File: {
            // The buffer has the size the answer promises, so zero bytes in the file survive and a
            // short read fails the expectation below instead of passing for a shorter file.
            std::string file(answer.FileSize(), '\0');
            EXPECT_EQ(ReadAt(answer.FileDescriptor(), file.data(), file.size(), 0), answer.FileSize());
            outcome.Sent = std::string(answer.Head()) + "\r\n" + file;
            break;
        }
        case TAnswer::Kind::Nothing:
            break;
        }
    } catch (const EDllLoadFailed& e) {
        // This handler comes first because EDllLoadFailed alone is read for a note; other
        // exceptions fall to the general handler, which fills the same two failure fields and
        // leaves Note empty.
        outcome.Note = e.Note;
        outcome.Failure = e.Message();
        outcome.NotFound = StatusOfFailure(std::current_exception()) == ErrorStatus::NotFound;
    } catch (...) {
        outcome.Failure = ExceptionMessage(std::current_exception());
        outcome.NotFound = StatusOfFailure(std::current_exception()) == ErrorStatus::NotFound;
    }
    return outcome;
}

// FileOpenError's text for a name, as the answer step throws it.
std::string OpenError(const std::string& name, int error)
{
    return FileOpenError(name, error);
}

// Each row is a request path with a main page setting, asked while site/ is the current folder. A
// row with an empty path is answered from the setting, and that setting may lead out of the folder
// where a request may not: "../beside.htm" is served as main page and refused as a path.
TEST_F(ExchangeTest, FileRouteAnswersWithTheOpenFileOrFails)
{
    // One byte above kFilePiece, the smallest size on the far side of that limit.
    const std::string big(TDataThread::kFilePiece + 1, 'b');
    // The working folder is site/; one page lies beside it.
    Write("beside.htm", "beside the folder");
    // The order matters, because names are taken from the current folder: beside.htm was written
    // before the move and so lies outside site/, and the files written after it lie inside.
    std::filesystem::create_directories("site");
    std::filesystem::current_path("site");
    Write("index.htm", "<p>index</p>");
    Write("PAGE.HtMl", "upper");
    Write("sub/deep/x.html", "deep");
    Write("photo.JPG", "jpeg");
    Write("a.b.gif", "gif");
    Write("data.bin", "a\0b"s);
    Write("empty.htm", "");
    Write("big.bmp", big);
    Write("plain.txt", "x");
    Write("VOZAZAVED.TXT", "every client's headers");
    Write("home.htm", "welcome");
    std::filesystem::create_directories("folder.htm");
    // No process has this FIFO open for writing, so a plain blocking open for reading would wait
    // without end and the test would hang instead of failing.
    ASSERT_EQ(mkfifo("pipe.htm", 0600), 0);
    // CurrentFolder is asked after the move, so this full path names the file just written in
    // site/.
    console_.SetPrivateFiles({ CurrentFolder() + "/VOZAZAVED.TXT" });

    struct {
        const char* name;
        const char* request;  // the request line's path
        const char* mainPage; // the console's main page file setting
        // Members left out of a row keep their defaults: a row that expects a file gives kind and
        // bytes, which also demands an empty Failure and a false NotFound.
        Outcome expected;
    } cases[] = {
        { "html", "index.htm", "", { TAnswer::Kind::File, FileReply("<p>index</p>", "text/html") } },
        { "type in any letter case", "PAGE.HtMl", "", { TAnswer::Kind::File, FileReply("upper", "text/html") } },
        { "below folders", "sub/deep/x.html", "", { TAnswer::Kind::File, FileReply("deep", "text/html") } },
        { "jpeg", "photo.JPG", "", { TAnswer::Kind::File, FileReply("jpeg", "image/jpeg") } },
        { "last extension counts", "a.b.gif", "", { TAnswer::Kind::File, FileReply("gif", "image/gif") } },
        { "no type, zero bytes", "data.bin", "", { TAnswer::Kind::File, FileReply("a\0b"s, "") } },
        { "empty file", "empty.htm", "", { TAnswer::Kind::File, FileReply("", "text/html") } },
        { "above the inline size", "big.bmp", "", { TAnswer::Kind::File, FileReply(big, "image/bmp") } },
        { "main page", "", "home.htm", { TAnswer::Kind::File, FileReply("welcome", "text/html") } },
        { "main page outside the folder", "", "../beside.htm",
          { TAnswer::Kind::File, FileReply("beside the folder", "text/html") } },
        { "missing", "missing.htm", "", { TAnswer::Kind::Bytes, "", OpenError("missing.htm", ENOENT), true } },
        { "folder", "folder.htm", "", { TAnswer::Kind::Bytes, "", OpenError("folder.htm", EISDIR), false } },
        { "a file on the way", "plain.txt/inner.htm", "",
          { TAnswer::Kind::Bytes, "", OpenError("plain.txt/inner.htm", ENOTDIR), true } },
        { "trailing separator", "index.htm/", "",
          { TAnswer::Kind::Bytes, "", OpenError("index.htm/", ENOTDIR), true } },
        { "FIFO refused at once", "pipe.htm", "", { TAnswer::Kind::Bytes, "", OpenError("pipe.htm", EACCES), false } },
        { "leaving the folder", "../beside.htm", "",
          { TAnswer::Kind::Bytes, "", OpenError("../beside.htm", ENOENT), true } },
        { "the log file", "VOZAZAVED.TXT", "", { TAnswer::Kind::Bytes, "", OpenError("VOZAZAVED.TXT", ENOENT), true } },
        { "the log file as main page", "", "VOZAZAVED.TXT",
          { TAnswer::Kind::Bytes, "", OpenError("VOZAZAVED.TXT", ENOENT), true } },
        { "empty main page", "", "", { TAnswer::Kind::Bytes, "", OpenError("", ENOENT), true } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every row, also to the empty string, so that no main page carries over from the
        // row before.
        console_.SetMainPageFile(c.mainPage);
        TExchange exchange = ExchangeOf("GET /"s + c.request + " HTTP/1.0\r\nHost: h\r\n\r\n");
        const Outcome outcome = AnswerOf(exchange, console_);
        EXPECT_EQ(outcome.Failure, c.expected.Failure);
        // ENOENT and ENOTDIR count as not found, EISDIR and EACCES do not: "index.htm/" expects
        // true, the folder and the FIFO expect false although their opening fails as well.
        EXPECT_EQ(outcome.NotFound, c.expected.NotFound);
        EXPECT_EQ(outcome.Kind, c.expected.Kind);
        // Compared with == so that a mismatch prints at most 200 bytes and not the whole of the
        // big file.
        EXPECT_TRUE(outcome.Sent == c.expected.Sent) << outcome.Sent.substr(0, 200);
        // Only an extension names itself in the routing, and only a
        // refused library carries a note for the terminal.
        EXPECT_EQ(outcome.DllName, "");
        EXPECT_EQ(outcome.Note, "");
    }
}

// The log of the folder the request read, and the kept files, by any alias
// and on every route: the rule must be asked with that folder and with the
// file as it was opened.
TEST_F(ExchangeTest, AliasesOfTheConsolesOwnFilesAreRefusedOnEveryRoute)
{
    // Taken before the move into site/, so the kept port file is still named by its full path once
    // the current folder is another one.
    const std::string start = CurrentFolder();
    Write("HttpPort.txt", "8080\r\n");
    // The list holds the port file alone, and the log is given by its bare name. The log written
    // in site/ below is on no list, so it must be recognised in the folder that the request reads.
    console_.SetPrivateFiles({ start + "/HttpPort.txt" }, "VOZAZAVED.TXT");
    // The chooser moved the current folder; its log was never kept.
    std::filesystem::create_directories("site");
    std::filesystem::current_path("site");
    Write("VOZAZAVED.TXT", "every client's headers");
    Write("page.htm", "page");
    std::filesystem::create_symlink("VOZAZAVED.TXT", "alias.htm");
    // A hard link has no target path to follow back. It shares the log's device and inode but
    // neither its name nor its path, so a comparison of resolved names would let it through.
    std::filesystem::create_hard_link("VOZAZAVED.TXT", "hard.htm");
    std::filesystem::create_symlink("../HttpPort.txt", "port.htm");
    // The two endings send the same file down the extension route and the program route. Both must
    // be refused before a library is loaded or a program started.
    std::filesystem::create_symlink("VOZAZAVED.TXT", "log.dll");
    std::filesystem::create_symlink("VOZAZAVED.TXT", "log.exe");
    std::filesystem::create_symlink("page.htm", "page-link.htm");
    const struct {
        const char* name;
        const char* request;
        bool refused;
    } cases[] = {
        { "the log by its name", "vozazaved.txt", true },
        { "a symbolic link to the log", "alias.htm", true },
        { "a hard link of the log", "hard.htm", true },
        { "a link to the kept port file", "port.htm", true },
        { "the log as an extension", "log.dll", true },
        { "the log as a program", "log.exe", true },
        { "a link to a page", "page-link.htm", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TExchange exchange = ExchangeOf("GET /"s + c.request + " HTTP/1.0\r\n\r\n");
        const Outcome outcome = AnswerOf(exchange, console_);
        if (c.refused) {
            // The refusal reads exactly like that of a file that does not exist, on the extension
            // and program routes too: log.dll gives the ENOENT text and not "Unable to load DLL".
            EXPECT_EQ(outcome.Failure, OpenError(c.request, ENOENT));
            EXPECT_TRUE(outcome.NotFound);
        } else {
            EXPECT_EQ(outcome.Failure, "");
            // The counterpart to the refused rows: being a link is no ground for refusal, what it
            // leads to decides.
            EXPECT_EQ(outcome.Sent, FileReply("page", "text/html"));
        }
    }
}

TEST_F(ExchangeTest, ProgramRouteStartsTheProgramAndAnswersNothing)
{
    // A full path, so that the place of the marker does not depend on the folder the program runs
    // in.
    const std::string marker = CurrentFolder() + "/tool.ran";
    WriteMarkerScript(CurrentFolder() + "/tool.exe", marker);
    TExchange exchange = ExchangeOf("GET /tool.exe?a=b HTTP/1.0\r\n\r\n");
    const Outcome outcome = AnswerOf(exchange, console_);
    EXPECT_EQ(outcome.Failure, "");
    EXPECT_EQ(outcome.Kind, TAnswer::Kind::Nothing);
    EXPECT_EQ(outcome.Sent, "");
    // Started with no arguments: the request's data does not reach it.
    EXPECT_EQ(WaitForFile(marker, 5000), "args=0\n");
}

// Each row runs a request through AnswerOf and compares the answer, the routed path and the note.
// The messages here end before the " --> Data Thread" that the tests with a real connection
// expect, since no worker thread handles the failure.
TEST_F(ExchangeTest, ExtensionHostAnswersWithTheOutputOfItsOwnCall)
{
    // The link's name differs from the library's on purpose: SCRIPT_NAME must be test.dll, as
    // requested, and not probe.dll, as the file behind it is called.
    LinkExtension("cgi/tools/test.dll", "probe.dll");
    LinkExtension("cgi/echo.dll", "echo.dll");
    LinkExtension("cgi/noentry.dll", "noentry.dll");
    LinkExtension("cgi/crash.dll", "crash.dll");
    LinkExtension("cgi/throw.dll", "throw.dll");
    LinkExtension("cgi/unresolved.dll", "unresolved.dll");
    // Kept because the main page row needs it twice, as the setting and as the expected DllName:
    // there the path is routed as it was set, while paths from a request come out with
    // backslashes.
    const std::string probe = LinkExtension("outside/probe.dll", "probe.dll");
    Write("cgi/bad.dll", "this is not a shared object");
    const std::string folder = CurrentFolder();

    struct {
        const char* name;
        std::string request;
        std::string mainPage;
        // Filled in for failing extensions as well. The row with "../cgi/echo.dll" expects it
        // empty together with the file route's ENOENT text, so that path does not get as far as
        // being named as an extension.
        std::string dllName; // the exchange's extension path afterwards
        Outcome expected;
        // Two rows set it, the text file and the library with an unresolved symbol. The missing
        // library expects none, since the loader has nothing to say about a file that is not
        // there.
        std::string note {}; // what the terminal note starts with; "" for none
    } cases[] = {
        { "script name", "GET /cgi/tools/test.dll?var,SCRIPT_NAME,64 HTTP/1.0\r\n\r\n", "", "cgi\\tools\\test.dll",
          { TAnswer::Kind::Bytes, "var SCRIPT_NAME 64: TRUE size=8 value=test.dll\n" } },
        { "the exchange's peer",
          "GET /cgi/tools/test.dll?var,REMOTE_HOST,64;var,REMOTE_ADDR,64 HTTP/1.0\r\n\r\n", "",
          "cgi\\tools\\test.dll",
          { TAnswer::Kind::Bytes,
            "var REMOTE_HOST 64: TRUE size=7 value=client7\nvar REMOTE_ADDR 64: TRUE size=9 value=127.0.0.1\n" } },
        { "output with zero bytes and a status line",
          "GET /cgi/tools/test.dll?support,3;write,a%00b,3 HTTP/1.0\r\n\r\n", "", "cgi\\tools\\test.dll",
          { TAnswer::Kind::Bytes, "{HTTP/1.0 200 OK\r\n}=TRUE\n<a\0b>=TRUE count=3\n"s } },
        { "writes nothing", "GET /cgi/tools/test.dll HTTP/1.0\r\n\r\n", "", "cgi\\tools\\test.dll",
          { TAnswer::Kind::Bytes, "" } },
        { "POST body and its type",
          "POST /cgi/echo.dll HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello", "",
          "cgi\\echo.dll", { TAnswer::Kind::Bytes, EchoReply("POST", "hello", "text/plain", "hello") } },
        { "main page extension outside the folder", "GET /?var,SCRIPT_NAME,64 HTTP/1.0\r\n\r\n", probe, probe,
          { TAnswer::Kind::Bytes, "var SCRIPT_NAME 64: TRUE size=9 value=probe.dll\n" } },
        { "no entry point", "GET /cgi/noentry.dll HTTP/1.0\r\n\r\n", "", "cgi\\noentry.dll",
          { TAnswer::Kind::Bytes, "",
            "Unable to find HttpExtensionProc in DLL: cgi\\noentry.dll (DataThread, line 302)", false } },
        { "not a library", "GET /cgi/bad.dll HTTP/1.0\r\n\r\n", "", "cgi\\bad.dll",
          { TAnswer::Kind::Bytes, "", "Unable to load DLL: cgi\\bad.dll (DataThread, line 300)", false },
          "cannot load extension: " + folder + "/cgi/bad.dll: " },
        { "the loader refuses it", "GET /cgi/unresolved.dll HTTP/1.0\r\n\r\n", "", "cgi\\unresolved.dll",
          { TAnswer::Kind::Bytes, "", "Unable to load DLL: cgi\\unresolved.dll (DataThread, line 300)", false },
          "cannot load extension: " + folder + "/cgi/unresolved.dll: " },
        { "missing", "GET /cgi/missing.dll HTTP/1.0\r\n\r\n", "", "cgi\\missing.dll",
          { TAnswer::Kind::Bytes, "", "Unable to load DLL: cgi\\missing.dll (DataThread, line 300)", true } },
        { "processor fault", "GET /cgi/crash.dll HTTP/1.0\r\n\r\n", "", "cgi\\crash.dll",
          { TAnswer::Kind::Bytes, "", "Access violation in extension cgi\\crash.dll", false } },
        { "C++ exception", "GET /cgi/throw.dll HTTP/1.0\r\n\r\n", "", "cgi\\throw.dll",
          { TAnswer::Kind::Bytes, "", "Exception in extension cgi\\throw.dll: boom", false } },
        { "refused path is never loaded", "GET /../cgi/echo.dll HTTP/1.0\r\n\r\n", "", "",
          { TAnswer::Kind::Bytes, "", OpenError("../cgi/echo.dll", ENOENT), true } },
    };
    // Ends up with the note of unresolved.dll, because the rows after it give none. A row with a
    // note added below that one would break the check for the missing symbol after the loop.
    std::string lastNote;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_.SetMainPageFile(c.mainPage);
        TExchange exchange = ExchangeOf(c.request);
        const Outcome outcome = AnswerOf(exchange, console_);
        if (!outcome.Note.empty())
            lastNote = outcome.Note;
        EXPECT_EQ(outcome.Failure, c.expected.Failure);
        EXPECT_EQ(outcome.NotFound, c.expected.NotFound);
        EXPECT_EQ(outcome.Kind, c.expected.Kind);
        EXPECT_EQ(outcome.Sent, c.expected.Sent);
        EXPECT_EQ(outcome.DllName, c.dllName);
        if (c.note.empty()) {
            EXPECT_EQ(outcome.Note, "");
        } else {
            // The loader's own words follow the file's full path.
            EXPECT_TRUE(outcome.Note.starts_with(c.note)) << outcome.Note;
            // The prefix test would also accept a note that stops after the path, so the note must
            // be longer than the prefix.
            EXPECT_GT(outcome.Note.size(), c.note.size()) << outcome.Note;
        }
    }
    // The name of the missing symbol comes from the dynamic loader, which shows that its reason is
    // passed on and not replaced by a general text.
    EXPECT_NE(lastNote.find("undefined symbol: helper"), std::string::npos) << lastNote;
    // Nothing reached the window, the terminal or the log: the answer step
    // reports nothing.
    EXPECT_TRUE(console_.TerminalNotes().empty());
    EXPECT_TRUE(console_.ErrorStatus.empty());
    EXPECT_TRUE(console_.Records.empty());
}

} // namespace
} // namespace dorvel::test
