// The whole program as a process: started in a temp folder with a port file
// on Qt's offscreen platform, real requests on 127.0.0.1, then a signal that
// ends it the normal way.
#include "Loopback.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace dorvel::test;
using namespace std::chrono_literals;

// How often part stands in text.
size_t Count(std::string_view text, std::string_view part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// An X server of its own for a test that needs a display (boxes that wait),
// on a display number it picks itself; not there when Xvfb is not installed.
class XServer {
public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        char program[] = "Xvfb";
        std::string displayFd = fd;
        char a1[] = "-displayfd", a3[] = "-nolisten", a4[] = "tcp", a5[] = "-screen", a6[] = "0", a7[] = "1024x768x24";
        char* argv[] = { program, a1, displayFd.data(), a3, a4, a5, a6, a7, nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawnp(&pid_, program, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }

    ~XServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Empty when no X server runs.
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// How many times part occurs in text, without overlaps.
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A worker may report before the listener has counted its connection, so
// request k logs the hit number k or k - 1.
::testing::AssertionResult IsLogLineOf(const std::string& line, int request, const std::string& rest)
{
    for (const int hit : { request - 1, request })
        if (line == std::to_string(hit) + "," + rest)
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "line [" << line << "] is not request " << request << "'s [N," << rest
                                         << "]";
}

// The signals that end the program the normal way.
const struct {
    int signal;
    const char* name;
} kEndSignals[] = { { SIGTERM, "SIGTERM" }, { SIGHUP, "SIGHUP" }, { SIGINT, "SIGINT" } };

TEST(ServerProcess, ServesLogsAndEndsOnSigterm)
{
    TempFolder folder;
    const uint16_t port = WriteFreePortFile(folder);
    const std::string page(1024, 'p');
    folder.Write("page.htm", page);
    folder.Write("data.bin", "bytes");

    ServerProcess server;
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(WaitUntil(LogStartsWithStartup)) << ServerProcess::Both();

    EXPECT_EQ(Exchange(port, "GET /page.htm HTTP/1.0\r\nHost: dorvel\r\nAccept: */*\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1024\r\nContent:\r\n\r\n" + page);
    // A client sees its connection end only once its hit is in the log.
    EXPECT_EQ(LogLines().size(), 2u);
    EXPECT_EQ(Exchange(port, "GET /data.bin?x=1&y=2 HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent:\r\n\r\nbytes");
    EXPECT_EQ(LogLines().size(), 3u);
    EXPECT_TRUE(Exchange(port, "GET /missing.htm HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 404 Not Found\r\n"));

    server.Signal(SIGTERM);
    const int status = server.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << ServerProcess::Both();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Qt's remarks that tell an operator nothing stay off the terminal; a
    // successful run prints nothing there at all.
    EXPECT_EQ(ServerProcess::Err(), "");

    const std::string host = LoopbackHostName();
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 4u) << ReadFile("VOZAZAVED.TXT");
    EXPECT_TRUE(ReadFile("VOZAZAVED.TXT").ends_with("\r\n"));
    EXPECT_EQ(lines[0] + "\r\n", kStartupLine);
    EXPECT_TRUE(IsLogLineOf(lines[1], 1, host + ",page.htm,,\"Host: dorvel\\nAccept: */*\","));
    EXPECT_TRUE(IsLogLineOf(lines[2], 2, host + ",data.bin,x=1&y=2,,"));
    EXPECT_TRUE(IsLogLineOf(lines[3], 3, host + ",missing.htm,,,\"Cannot open file \"\"" + folder.Path()
                                              + "/missing.htm\"\". No such file or directory --> Data Thread\""));
}

TEST(ServerProcess, KeepsTheListAtExitPrivatelyAndNeverInTheServedFolder)
{
    TempFolder folder;
    const uint16_t port = WriteFreePortFile(folder);
    folder.Write("page.htm", "page");
    char name[] = "/tmp/dorvel-kept-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string state = name;
    struct Case {
        const char* name;
        std::string stateHome;
        bool kept;
    } const cases[] = {
        { "the user's state folder", state + "/nested", true },
        { "within the served folder", folder.Path() + "/state", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start-up record of this run tells that it listens.
        std::filesystem::remove("VOZAZAVED.TXT");
        ServerProcess server({ .args = {}, .display = {}, .env = { "XDG_STATE_HOME=" + c.stateHome }, .descriptorLimit = 0,
                               .choosePlatform = false, .runner = {} });
        ASSERT_TRUE(server.Started());
        ASSERT_TRUE(WaitUntil(LogStartsWithStartup)) << ServerProcess::Both();
        EXPECT_TRUE(Exchange(port, "GET /page.htm HTTP/1.0\r\nCookie: secret\r\n\r\n").starts_with("HTTP/1.0 200 OK"));
        EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
        const std::string kept = c.stateHome + "/dorvel-server/last-session.har";
        struct stat seen {};
        if (c.kept) {
            EXPECT_EQ(ServerProcess::Err(), "");
            ASSERT_EQ(stat((c.stateHome + "/dorvel-server").c_str(), &seen), 0);
            EXPECT_EQ(seen.st_mode & 0777, 0700u);
            ASSERT_EQ(stat(kept.c_str(), &seen), 0);
            EXPECT_EQ(seen.st_mode & 0777, 0600u);
            EXPECT_NE(ReadFile(kept).find("/page.htm"), std::string::npos);
        } else {
            // One line says why; nothing is written where clients could ask for it.
            const std::string err = ServerProcess::Err();
            EXPECT_NE(err.find("the session was not kept"), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(stat(c.stateHome.c_str(), &seen), 0);
        }
    }
    std::filesystem::remove_all(state);
}

TEST(ServerProcess, EachEndSignalEndsTheProgramNormally)
{
    for (const auto& c : kEndSignals) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        WriteFreePortFile(folder);
        ServerProcess server;
        ASSERT_TRUE(server.Started());
        ASSERT_TRUE(WaitUntil(LogStartsWithStartup)) << ServerProcess::Both();
        server.Signal(c.signal);
        const int status = server.WaitExit();
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The server was stopped on the way out: the port is free again.
        dorvel::test::TakenPort again;
        EXPECT_NE(again.Port(), 0);
    }
}

TEST(ServerProcess, FailedStartEndsByItselfWithoutADisplay)
{
    TempFolder folder;
    dorvel::test::TakenPort taken;
    folder.Write("HttpPort.txt", std::to_string(taken.Port()) + "\r\n");
    ServerProcess server;
    ASSERT_TRUE(server.Started());
    // Nobody can answer the box: its text and the cause are on standard
    // error, and the program ends by itself.
    const int status = server.WaitExit(10s);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << ServerProcess::Both();
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = ServerProcess::Err();
    EXPECT_TRUE(Contains(err, "dorvel-server: Error: FATAL ERROR: Unable to bind to Server Socket!\nShutting Down!\n\nCannot bind port "
                                  + std::to_string(taken.Port()) + ": Address already in use.\n")) << err;
    // The reason once: the box's text is all the terminal gets of it.
    EXPECT_EQ(Occurrences(err, "Address already in use"), 1u) << err;
    EXPECT_FALSE(Contains(err, "LisSocket")) << err;
    EXPECT_EQ(ServerProcess::Out(), "");
    EXPECT_EQ(ReadFile("VOZAZAVED.TXT"), kStartupLine);
}

// The start-up box keeps its words and adds the port, the system's reason and
// what to do, for a user who never sees the terminal.
TEST(ServerProcess, BindFailureBoxSaysWhyAndWhatToDo)
{
    std::string unprivilegedStart = ReadFile("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    const bool port80Privileged = unprivilegedStart.empty() || std::atoi(unprivilegedStart.c_str()) > 80;
    // As root, the program runs as nobody to meet a privileged port.
    std::vector<std::string> unprivileged;
    if (geteuid() == 0)
        unprivileged = { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    const bool canDropRoot = geteuid() != 0 || access("/usr/bin/setpriv", X_OK) == 0;
    dorvel::test::TakenPort taken;
    const struct {
        const char* name;
        std::string port;
        std::vector<std::string> runner;
        std::string reason;
        std::string advice;
    } cases[] = {
        { "taken port", std::to_string(taken.Port()), {}, "Address already in use",
          "Another program listens on this port; it may be another copy of this program (look for its window). "
          "Close it, or put another port in " },
        { "privileged port", "80", unprivileged, "Permission denied",
          "Ports below 1024 need privileges: put a port from 1024 up in " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.port == "80" && (!port80Privileged || !canDropRoot)) {
            std::printf("skipped: port 80 needs no privileges here, or they cannot be dropped\n");
            continue;
        }
        TempFolder folder;
        chmod(folder.Path().c_str(), 0777);
        folder.Write("HttpPort.txt", c.port + "\r\n");
        ServerProcess server({ .args = {}, .display = {}, .env = {}, .descriptorLimit = 0, .choosePlatform = false, .runner = c.runner });
        ASSERT_TRUE(server.Started());
        const int status = server.WaitExit(10s);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << ServerProcess::Both();
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = ServerProcess::Err();
        EXPECT_TRUE(Contains(err, "Error: FATAL ERROR: Unable to bind to Server Socket!\nShutting Down!\n\nCannot bind port "
                                      + c.port + ": " + c.reason + ".\n" + c.advice + folder.Path()
                                      + "/HttpPort.txt (or type it in the Port field of a running window and press "
                                        "Save), then start again.\n"))
            << err;
    }
}

TEST(ServerProcess, EndSignalEndsAFailedStartWhileItsBoxWaits)
{
    XServer x;
    if (x.Display().empty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it with DORVEL_WITH_XVFB=1)";
    for (const auto& c : kEndSignals) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        dorvel::test::TakenPort taken;
        folder.Write("HttpPort.txt", std::to_string(taken.Port()) + "\r\n");
        ServerProcess server({ .args = {}, .display = x.Display(), .env = {}, .descriptorLimit = 0, .choosePlatform = false, .runner = {} });
        ASSERT_TRUE(server.Started());
        ASSERT_TRUE(WaitUntil([] { return Contains(ServerProcess::Err(), "dorvel-server: Error: FATAL ERROR"); }))
            << ServerProcess::Both();
        // With a display the box waits for the operator.
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(server.Running()) << ServerProcess::Both();
        server.Signal(c.signal);
        const int status = server.WaitExit(10s);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << ServerProcess::Both();
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_FALSE(Contains(ServerProcess::Err(), "LisSocket")) << ServerProcess::Err();
        EXPECT_EQ(ReadFile("VOZAZAVED.TXT"), kStartupLine);
    }
}

TEST(ServerProcess, StartUpLineNamesTheFolderAndTheBoundPort)
{
    TempFolder folder;
    const uint16_t free = FreePort();
    folder.Write("HttpPort.txt", std::to_string(free) + "\r\n");
    folder.Write("a.htm", "hello");
    ServerProcess server;
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(WaitUntil([] { return ServerProcess::Out().ends_with("/\n"); })) << ServerProcess::Both();
    const std::string line = ServerProcess::Out();
    const std::string head = "Serving " + folder.Path() + " on port ";
    ASSERT_TRUE(line.starts_with(head)) << line;
    const int port = std::atoi(line.c_str() + head.size());
    ASSERT_EQ(port, free) << line;
    EXPECT_EQ(line, head + std::to_string(port) + ": http://127.0.0.1:" + std::to_string(port) + "/\n");
    EXPECT_TRUE(Exchange(static_cast<uint16_t>(port), "GET /a.htm HTTP/1.0\r\n\r\n").ends_with("\r\n\r\nhello"));
    server.Signal(SIGTERM);
    const int status = server.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The port text as a user may write it, through the real program: the port
// it listens on, or its visible refusal, never another port.
TEST(ServerProcess, PortTextGivesItsPortOrAVisibleRefusal)
{
    enum class Outcome { Listens, Port80, Refused };
    // "P" stands for a free port in decimal, "H" for it in hex digits.
    const struct {
        const char* name;
        std::string content; // the port file's bytes
        bool file;           // whether there is a port file
        Outcome outcome;
        const char* shown; // the text the refusal names
    } cases[] = {
        { "decimal", "P\r\n", true, Outcome::Listens, "" },
        { "dollar hex", "$H\r\n", true, Outcome::Listens, "" },
        { "x hex", "xH\r\n", true, Outcome::Listens, "" },
        { "0x hex", "0xH\r\n", true, Outcome::Listens, "" },
        { "leading blanks", "   P\r\n", true, Outcome::Listens, "" },
        { "plus", "+P\r\n", true, Outcome::Listens, "" },
        { "trailing blank", "P \r\n", true, Outcome::Listens, "" },
        { "blanks at both ends, no line end", "\t P \t", true, Outcome::Listens, "" },
        { "no file", "", false, Outcome::Port80, "" },
        { "empty file", "", true, Outcome::Port80, "" },
        { "blank line", "  \r\n9\r\n", true, Outcome::Port80, "" },
        { "99999", "99999\r\n", true, Outcome::Refused, "99999" },
        { "70000", "70000\r\n", true, Outcome::Refused, "70000" },
        { "-1", "-1\r\n", true, Outcome::Refused, "-1" },
        { "0", "0\r\n", true, Outcome::Refused, "0" },
        { "8080 abc", "8080 abc\r\n", true, Outcome::Refused, "8080 abc" },
        { "abc", "abc\r\n", true, Outcome::Refused, "abc" },
        { "18,404", "18,404\r\n", true, Outcome::Refused, "18,404" },
        { "UTF-16", std::string("\xFF\xFE" "8\0" "0\0" "8\0" "0\0" "\r\0\n\0", 12), true, Outcome::Refused, "8080" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.Write("a.htm", "here");
        const uint16_t port = FreePort();
        std::string content = c.content;
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", port);
        for (size_t at; (at = content.find('P')) != std::string::npos;)
            content.replace(at, 1, std::to_string(port));
        for (size_t at; (at = content.find('H')) != std::string::npos;)
            content.replace(at, 1, hex);
        if (c.file)
            folder.Write("HttpPort.txt", content);
        ServerProcess server;
        ASSERT_TRUE(server.Started());
        const std::string serving = "Serving " + folder.Path() + " on port ";
        if (c.outcome == Outcome::Listens) {
            ASSERT_TRUE(WaitUntil([] { return ServerProcess::Out().ends_with("/\n"); })) << ServerProcess::Both();
            EXPECT_TRUE(ServerProcess::Out().starts_with(serving + std::to_string(port) + ":")) << ServerProcess::Out();
            EXPECT_TRUE(Exchange(port, "GET /a.htm HTTP/1.0\r\n\r\n").ends_with("\r\n\r\nhere"));
            EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
            continue;
        }
        if (c.outcome == Outcome::Port80) {
            // Port 80: served when this user may bind it, else refused with
            // port 80 named; either way no other port.
            ASSERT_TRUE(WaitUntil([] {
                return ServerProcess::Out().ends_with("/\n") || Contains(ServerProcess::Err(), "annot bind port");
            })) << ServerProcess::Both();
            const bool listens = ServerProcess::Out() == serving + "80: http://127.0.0.1/\n"
                || ServerProcess::Out() == serving + "80: http://127.0.0.1:80/\n";
            EXPECT_TRUE(listens || Contains(ServerProcess::Err(), "Cannot bind port 80: ")) << ServerProcess::Both();
            server.Signal(SIGTERM);
            server.WaitExit();
            continue;
        }
        const int status = server.WaitExit(10s);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << ServerProcess::Both();
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(ServerProcess::Out(), "");
        const std::string named = "The port text \"" + std::string(c.shown) + "\" in " + folder.Path()
            + "/HttpPort.txt ";
        const std::string range = "a port is a number from 1 to 65535";
        const std::string err = ServerProcess::Err();
        // The box's text on the terminal, the refusal said once.
        EXPECT_TRUE(Contains(err, "dorvel-server: Error: " + named)) << err;
        EXPECT_EQ(Occurrences(err, named), 1u) << err;
        EXPECT_TRUE(Contains(err, range)) << err;
        EXPECT_FALSE(Contains(err, "cannot bind")) << err;
    }
}

// A port file that is no file (a FIFO nobody writes, a socket) holds no
// start-up, and the box and the terminal say what it is: no read failed, so
// an error number would name a reason that is not the one.
TEST(ServerProcess, APortFileThatIsNoFileIsRefusedWithWhatItIs)
{
    TempFolder folder;
    ASSERT_EQ(mkfifo("HttpPort.txt", 0600), 0);
    ServerProcess server;
    ASSERT_TRUE(server.Started());
    const std::string refusal = "Cannot open file \"" + folder.Path()
        + "/HttpPort.txt\". It is not a regular file (a FIFO, socket or device).";
    ASSERT_TRUE(WaitUntil([&] { return Contains(ServerProcess::Err(), refusal); })) << ServerProcess::Both();
    const std::string err = ServerProcess::Err();
    EXPECT_EQ(Occurrences(err, refusal), 1u) << err;
    EXPECT_FALSE(Contains(err, "No such file")) << err;
    EXPECT_FALSE(Contains(err, "Permission denied")) << err;
    server.Signal(SIGTERM);
    server.WaitExit();
}

TEST(ServerProcess, HelpAndVersionAnswerAndStartNothing)
{
    const struct {
        const char* arg;
        const char* start;
        const char* part;
    } cases[] = {
        { "--version", "dorvel-server " DORVEL_VERSION "\n", "" },
        { "--help", "Usage: dorvel-server [OPTION]... [--] [MAIN-PAGE-FILE", "Exit status: 0" },
        { "-h", "Usage: dorvel-server [OPTION]... [--] [MAIN-PAGE-FILE", "SIGTERM" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        TempFolder folder;
        dorvel::test::TakenPort probe;
        const uint16_t port = probe.Port();
        probe.Close();
        folder.Write("HttpPort.txt", std::to_string(port) + "\r\n");
        ServerProcess server({ .args = { c.arg }, .display = {}, .env = {}, .descriptorLimit = 0, .choosePlatform = false, .runner = {} });
        ASSERT_TRUE(server.Started());
        const int status = server.WaitExit(10s);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(ServerProcess::Out().starts_with(c.start)) << ServerProcess::Out();
        EXPECT_TRUE(Contains(ServerProcess::Out(), c.part)) << ServerProcess::Out();
        EXPECT_EQ(ServerProcess::Err(), "");
        // No server ran: no log was written, and nobody answers on the port.
        EXPECT_FALSE(std::filesystem::exists("VOZAZAVED.TXT"));
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
}

// Options: the program's own, Qt's, "--", and any other that starts with
// "-", which starts nothing.
TEST(ServerProcess, OptionsTable)
{
    std::string usage;
    {
        TempFolder folder;
        ServerProcess help({ .args = { "--help" }, .display = {}, .env = {}, .descriptorLimit = 0, .choosePlatform = false, .runner = {} });
        ASSERT_EQ(help.WaitExit(10s), 0);
        usage = ServerProcess::Out();
        ASSERT_TRUE(usage.starts_with("Usage: dorvel-server [OPTION]... [--] [MAIN-PAGE-FILE [NAME-PART]]\n"));
    }
    const struct {
        std::vector<std::string> args;
        int exit; // 2: refused; 0: ran, and ended on SIGTERM
        const char* wrong;
    } cases[] = {
        { { "--port=18406" }, 2, "--port=18406" },
        { { "-p", "18406" }, 2, "-p" },
        { { "-" }, 2, "-" },
        { { "page.htm", "--verbose" }, 2, "--verbose" },
        { { "-x", "--", "-y" }, 2, "-x" },
        { { "--", "-page.htm" }, 0, "" },
        { { "--", "--port=18406" }, 0, "" },
        { { "-style", "Fusion" }, 0, "" },
        { { "-reverse", "--", "-style" }, 0, "" },
        { { "-platform", "offscreen" }, 0, "" },
    };
    for (const auto& c : cases) {
        std::string name;
        for (const std::string& arg : c.args)
            name += arg + ' ';
        SCOPED_TRACE(name);
        TempFolder folder;
        const uint16_t port = WriteFreePortFile(folder);
        folder.Write("-page.htm", "dash page");
        ServerProcess server({ .args = c.args, .display = {}, .env = {}, .descriptorLimit = 0, .choosePlatform = false, .runner = {} });
        ASSERT_TRUE(server.Started());
        if (c.exit == 2) {
            const int status = server.WaitExit(10s);
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << ServerProcess::Both();
            EXPECT_EQ(WEXITSTATUS(status), 2);
            // One line that names the option, never the whole usage.
            EXPECT_EQ(ServerProcess::Err(), "dorvel-server: unknown option \"" + std::string(c.wrong)
                                                + "\" (a file name that starts with \"-\" goes after \"--\"); try --help\n");
            EXPECT_EQ(ServerProcess::Out(), "");
            EXPECT_FALSE(std::filesystem::exists("VOZAZAVED.TXT"));
            continue;
        }
        ASSERT_TRUE(StartsUp(server));
        if (c.args[0] == "--" && c.args[1] == "-page.htm") {
            EXPECT_TRUE(Exchange(port, "GET / HTTP/1.0\r\n\r\n").ends_with("\r\n\r\ndash page"));
        }
        EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
        // A parameter asks for a browser, which the offscreen platform
        // cannot open: a line of the program's own says so.
        EXPECT_FALSE(Contains(ServerProcess::Err(), "option")) << ServerProcess::Err();
        EXPECT_FALSE(Contains(ServerProcess::Err(), "Usage")) << ServerProcess::Err();
    }
}

// A parameter asks for the desktop's browser; without a display one line of
// the program's own says that none was opened and why, never Qt's remark.
TEST(ServerProcess, WithoutADisplayNoBrowserOpensAndALineSaysWhy)
{
    TempFolder folder;
    const uint16_t port = WriteFreePortFile(folder);
    folder.Write("page.htm", "page");
    ServerProcess server({ .args = { "page.htm" }, .display = {}, .env = {}, .descriptorLimit = 0, .choosePlatform = false, .runner = {} });
    ASSERT_TRUE(server.Started());
    const std::string line = "dorvel-server: No browser opened on http://127.0.0.1:" + std::to_string(port)
        + "/: there is no display to show it on.\n";
    ASSERT_TRUE(WaitUntil([&] { return Contains(ServerProcess::Err(), line); })) << ServerProcess::Both();
    EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
    const std::string err = ServerProcess::Err();
    EXPECT_EQ(Occurrences(err, "browser"), 1u) << err;
    EXPECT_FALSE(Contains(err, "QPlatformServices")) << err;
    EXPECT_FALSE(Contains(err, "openUrl")) << err;
}

// Without a display, or with one that cannot be reached, the program runs
// on the offscreen platform by itself and says so; a platform asked for that
// cannot start is a failed start (1), never an abort.
TEST(ServerProcess, WithoutADisplayTheProgramGoesOffscreenByItself)
{
    const std::string said = "dorvel-server: No display found: starting without a window (Qt offscreen platform).\n"
                             "dorvel-server: Messages that would appear in a box are printed here. Stop with Ctrl+C.\n";
    const struct {
        const char* name;
        std::string display;
        std::vector<std::string> args;
        bool serves;
    } cases[] = {
        { "no display", "", {}, true },
        { "a display that cannot be reached", ":251", {}, true },
        { "xcb asked for without a display", ":251", { "-platform", "xcb" }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const uint16_t port = WriteFreePortFile(folder);
        folder.Write("a.htm", "offscreen");
        ServerProcess server({ .args = c.args, .display = c.display, .env = {}, .descriptorLimit = 0, .choosePlatform = true, .runner = {} });
        if (!c.serves) {
            const int status = server.WaitExit(10s);
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << ServerProcess::Both();
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_FALSE(std::filesystem::exists("VOZAZAVED.TXT"));
            continue;
        }
        ASSERT_TRUE(StartsUp(server));
        EXPECT_TRUE(Exchange(port, "GET /a.htm HTTP/1.0\r\n\r\n").ends_with("\r\n\r\noffscreen"));
        EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
        EXPECT_EQ(ServerProcess::Err(), said);
    }
}

TEST(ServerProcess, ExtensionTheLoaderRefusesShowsItsReasonOnTheTerminal)
{
    TempFolder folder;
    const uint16_t port = FreePort();
    folder.Write("HttpPort.txt", std::to_string(port) + "\r\n");
    folder.Write("cgi/unresolved.dll", ReadFile(DORVEL_EXTENSIONS_DIR "/unresolved.dll"));
    ServerProcess server;
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(WaitUntil(LogStartsWithStartup)) << ServerProcess::Both();
    EXPECT_TRUE(Exchange(port, "GET /cgi/unresolved.dll HTTP/1.0\r\n\r\n")
                    .starts_with("HTTP/1.0 500 Internal Server Error\r\n"));
    EXPECT_TRUE(WaitUntil([] { return Contains(ServerProcess::Err(), "undefined symbol: helper"); }, 10s))
        << ServerProcess::Both();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitExit(), 0);
}

// Extensions that once took the server down or wedged it, against the real
// program. Each row fails its own request, and a plain file is served within a
// second after it; the last row faults inside the C library's allocator,
// which cannot be undone: the program ends with one line on stderr.
TEST(ServerProcess, MisbehavingExtensionsNeverWedgeTheServer)
{
    TempFolder folder;
    const uint16_t port = FreePort();
    folder.Write("HttpPort.txt", std::to_string(port) + "\r\n");
    folder.Write("page.htm", "still serving");
    std::filesystem::create_directories("cgi");
    const auto install = [](const char* extension, const char* as) {
        std::filesystem::copy_file(std::string(DORVEL_EXTENSIONS_DIR) + "/" + extension, std::string("cgi/") + as,
                                   std::filesystem::copy_options::overwrite_existing);
    };
    for (const char* extension : { "crash.dll", "huge.dll", "exit.dll", "late.dll", "deep.dll", "echo.dll" })
        install(extension, extension);
    ASSERT_EQ(mkfifo("cgi/pipe.dll", 0600), 0);

    ServerProcess server;
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(WaitUntil(LogStartsWithStartup)) << ServerProcess::Both();
    const std::string pageReply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\nContent:\r\n\r\n"
                                  "still serving";
    const struct {
        const char* path;
        const char* status;  // the answer's status line
        const char* message; // found in the answer
        int settle;          // ms to wait before the next request
    } cases[] = {
        { "/cgi/crash.dll", "HTTP/1.0 500 Internal Server Error", "Access violation in extension cgi\\crash.dll", 0 },
        { "/cgi/crash.dll?strlen", "HTTP/1.0 500 Internal Server Error", "Access violation in extension cgi\\crash.dll",
          0 },
        { "/cgi/huge.dll", "HTTP/1.0 500 Internal Server Error", "Access violation in extension cgi\\huge.dll", 0 },
        { "/cgi/exit.dll", "HTTP/1.0 500 Internal Server Error", "Thread ended in extension cgi\\exit.dll", 0 },
        // Its thread calls back 0.3 s later, after the call has ended.
        { "/cgi/late.dll?start", "started", "", 500 },
        { "/cgi/late.dll?report", "write=0 error=87 support=0 error=87 variable=0 error=87", "", 0 },
        { "/cgi/pipe.dll", "HTTP/1.0 500 Internal Server Error", "Unable to load DLL: cgi\\pipe.dll (DataThread, line 300)",
          0 },
        { "/cgi/echo.dll/", "HTTP/1.0 404 Not Found", "Not a directory", 0 },
        { "/cgi/echo.dll/.", "HTTP/1.0 404 Not Found", "Not a directory", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string reply = Exchange(port, std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(reply.starts_with(c.status)) << reply;
        EXPECT_NE(reply.find(c.message), std::string::npos) << reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(c.settle));
        EXPECT_EQ(Exchange(port, "GET /page.htm HTTP/1.0\r\n\r\n", 1000), pageReply);
    }

    // An author copies new builds over a loaded library: each request runs the
    // file as it is then, and a new copy starts with fresh global state.
    const struct {
        const char* extension;
        const char* reply;
    } versions[] = { { "counter.dll", "count=1" }, { "echo.dll", "HTTP/1.0 200 OK\r\nContent-Type: text/plain" },
                     { "counter.dll", "count=1" } };
    for (const auto& v : versions) {
        SCOPED_TRACE(v.extension);
        install(v.extension, "author.dll");
        EXPECT_TRUE(Exchange(port, "GET /cgi/author.dll HTTP/1.0\r\n\r\n").starts_with(v.reply));
    }

    Exchange(port, "GET /cgi/deep.dll HTTP/1.0\r\n\r\n");
    const int status = server.WaitExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << ServerProcess::Both();
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string output = ServerProcess::Err();
    const size_t line = output.find("dorvel-server: Fatal fault in ");
    ASSERT_NE(line, std::string::npos) << output;
    const std::string fatal = output.substr(line, output.find('\n', line) - line);
    EXPECT_NE(fatal.find("libc.so"), std::string::npos) << fatal;
    EXPECT_TRUE(fatal.ends_with(" while running extension cgi\\deep.dll")) << fatal;
}

// The note a fatal fault leaves beside the port file.
constexpr char kFaultNote[] = "HttpFault.txt";

// The C library's file, as a fatal line names it.
std::string CLibraryFile()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&fwrite), &info) == 0 || !info.dli_fname)
        return "libc";
    char* resolved = realpath(info.dli_fname, nullptr);
    const std::string file = resolved ? resolved : info.dli_fname;
    std::free(resolved);
    return file;
}

// An extension that ends the process, by a fault on a thread of its own, by
// exit, quick_exit or abort, or by a fault while the loader's lock is held,
// ends it as it chose, and one line on stderr names it first. A fatal fault
// leaves a note that the next start shows once and never serves.
TEST(ServerProcess, ExtensionsThatEndTheProcessAreNamed)
{
    TempFolder folder;
    const std::string cgi = folder.Path() + "/cgi/";
    const std::string libc = CLibraryFile();
    const struct {
        const char* extension;
        const char* query;
        int signal; // 0: ends with exit code 7
        std::string line;
        bool note;
        const char* libraryText = ""; // what the C library wrote before the line
    } cases[] = {
        // exit on any thread but the main one would run the destructors of
        // static objects while the main thread still uses them, and the end
        // could come as a fault: it ends with its code right after the line.
        { "threadfault.dll", "", SIGSEGV,
          "Fatal fault in " + cgi + "threadfault.dll while running a thread of " + cgi + "threadfault.dll", true },
        // A thread the extension started has an alternate signal stack too:
        // its stack overflow is named.
        { "threadfault.dll", "overflow", SIGSEGV,
          "Fatal fault in " + cgi + "threadfault.dll while running a thread of " + cgi + "threadfault.dll", true },
        { "ender.dll", "exit", 0, "Process ended by exit() while running extension cgi\\ender.dll", false },
        { "ender.dll", "quick_exit", 0, "Process ended by quick_exit() while running extension cgi\\ender.dll",
          false },
        { "ender.dll", "abort", SIGABRT, "Process ended by abort() while running extension cgi\\ender.dll", false },
        { "ender.dll", "thread-exit", 0, "Process ended by exit() in " + cgi + "ender.dll on a thread of its own",
          false },
        { "ender.dll", "thread-abort", SIGABRT,
          "Process ended by abort() in " + cgi + "ender.dll on a thread of its own", false },
        // The C library's allocator finds its heap corrupt and aborts: not
        // an end the extension chose, so the note is left too.
        { "ender.dll", "free", SIGABRT, "Process ended by abort() while running extension cgi\\ender.dll", true,
          "free(): invalid pointer\n" },
        // A bad pointer copied inside fwrite or syslog, with stdout's or
        // syslog's lock held: going on would leave the lock owned by a call
        // that never ends, and every later print (the exit's flush among
        // them) waiting for ever.
        { "crash.dll", "fwrite", SIGSEGV, "Fatal fault in " + libc + " while running extension cgi\\crash.dll", true },
        { "crash.dll", "syslog", SIGSEGV, "Fatal fault in " + libc + " while running extension cgi\\crash.dll", true },
        // Its dl_iterate_phdr callback faults: going on would leave the
        // loader's lock held and the next load hanging.
        { "phdrfault.dll", "", SIGSEGV,
          "Fatal fault in " + cgi + "phdrfault.dll while running extension cgi\\phdrfault.dll", true },
        // Its static initialiser faults while the loader loads it, with the
        // loader's lock held: the same.
        { "initfault.dll", "", SIGSEGV,
          "Fatal fault in " + cgi + "initfault.dll while loading " + cgi + "initfault.dll", true },
    };
    LinkSampleExtensions({ "threadfault.dll", "ender.dll", "phdrfault.dll", "initfault.dll", "crash.dll", "echo.dll" });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + "?" + c.query);
        std::filesystem::remove(kFaultNote);
        std::filesystem::remove("VOZAZAVED.TXT"); // StartsUp waits for a fresh log
        const uint16_t port = WriteFreePortFile(folder);
        ServerProcess server;
        ASSERT_TRUE(StartsUp(server)) << ServerProcess::Both();
        try {
            // The process may end before it answers.
            Exchange(port, std::string("GET /cgi/") + c.extension + "?" + c.query + " HTTP/1.0\r\n\r\n", 5000);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << ServerProcess::Both();
        }
        const int status = server.WaitExit();
        ASSERT_NE(status, -1) << "still running\n" << ServerProcess::Both();
        if (c.signal > 0) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << ServerProcess::Both();
            EXPECT_EQ(WTERMSIG(status), c.signal);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << ServerProcess::Both();
            EXPECT_EQ(WEXITSTATUS(status), 7);
        }
        // The one line, and nothing after it: no object was destroyed under
        // a thread still running (Qt would warn of its timers).
        EXPECT_EQ(ServerProcess::Err(), c.libraryText + ("dorvel-server: " + c.line + "\n"));
        const bool noted = std::filesystem::exists(kFaultNote);
        EXPECT_EQ(noted, c.note);
        if (noted) {
            EXPECT_EQ(ReadFile(kFaultNote), c.line);
        }
    }

    // The note of the last fault: shown at the next start, removed, and
    // never served while it is there.
    ASSERT_TRUE(std::filesystem::exists(kFaultNote));
    std::filesystem::remove("VOZAZAVED.TXT");
    const uint16_t port = WriteFreePortFile(folder);
    ServerProcess server;
    ASSERT_TRUE(StartsUp(server)) << ServerProcess::Both();
    EXPECT_FALSE(std::filesystem::exists(kFaultNote));
    folder.Write(kFaultNote, "planted");
    EXPECT_TRUE(Exchange(port, std::string("GET /") + kFaultNote + " HTTP/1.0\r\n\r\n")
                    .starts_with("HTTP/1.0 404"));
    EXPECT_TRUE(Exchange(port, "GET /cgi/echo.dll HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 200 OK"));
    EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
}

// Whatever lies at the note's temporary name in the served folder never
// stops the end: the fault handler creates the note anew and never waits (a
// FIFO there once wedged the faulting thread in open, and the process served
// on). A link is replaced, never written through.
TEST(ServerProcess, TheFaultNoteNeverWaitsOnWhatLiesAtItsName)
{
    TempFolder folder;
    const std::string cgi = folder.Path() + "/cgi/";
    const std::string line =
        "Fatal fault in " + cgi + "threadfault.dll while running a thread of " + cgi + "threadfault.dll";
    const std::string temporary = std::string(kFaultNote) + ".new";
    const struct {
        const char* planted;
        int (*plant)(const char* at);
        bool note;
    } cases[] = {
        { "a FIFO", [](const char* at) { return mkfifo(at, 0600); }, true },
        { "a link to another file", [](const char* at) { return symlink("other.txt", at); }, true },
        { "a file an earlier run left", [](const char* at) { return close(open(at, O_WRONLY | O_CREAT, 0600)); },
          true },
        // Never removed: the note is not written, and the process still ends.
        { "a folder", [](const char* at) { return mkdir(at, 0700); }, false },
    };
    LinkSampleExtensions({ "threadfault.dll" });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        std::filesystem::remove(kFaultNote);
        std::filesystem::remove_all(temporary);
        std::filesystem::remove("VOZAZAVED.TXT"); // StartsUp waits for a fresh log
        folder.Write("other.txt", "kept");
        ASSERT_EQ(c.plant(temporary.c_str()), 0);
        const uint16_t port = WriteFreePortFile(folder);
        ServerProcess server;
        ASSERT_TRUE(StartsUp(server)) << ServerProcess::Both();
        Exchange(port, "GET /cgi/threadfault.dll HTTP/1.0\r\n\r\n", 5000);
        const int status = server.WaitExit();
        ASSERT_NE(status, -1) << "still running\n" << ServerProcess::Both();
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << ServerProcess::Both();
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
        EXPECT_EQ(ServerProcess::Err(), "dorvel-server: " + line + "\n");
        EXPECT_EQ(std::filesystem::exists(kFaultNote), c.note);
        if (c.note) {
            EXPECT_EQ(ReadFile(kFaultNote), line);
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
        }
        EXPECT_EQ(ReadFile("other.txt"), "kept");
    }
}

TEST(ServerProcess, ConsolesOwnFilesAreNeverServed)
{
    TempFolder folder;
    const uint16_t port = WriteFreePortFile(folder);
    ServerProcess server;
    ASSERT_TRUE(StartsUp(server));
    const struct {
        const char* request;
        const char* fullName; // below the folder, as the message names it
    } cases[] = {
        { "VOZAZAVED.TXT", "VOZAZAVED.TXT" },
        { "vozazaved.txt", "vozazaved.txt" },
        { "./VoZaZaVeD.TxT?x=1", "VoZaZaVeD.TxT" },
        { "HttpPort.txt", "HttpPort.txt" },
        { "HTTPPORT.TXT", "HTTPPORT.TXT" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string reply = Exchange(port, std::string("GET /") + c.request + " HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(reply.starts_with("HTTP/1.0 404 Not Found\r\n")) << reply;
        EXPECT_TRUE(reply.ends_with("Cannot open file \"" + folder.Path() + "/" + c.fullName
                                    + "\". No such file or directory --&gt; Data Thread"))
            << reply;
        EXPECT_EQ(reply.find("Startup"), std::string::npos);
    }
    EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
}

// The program keeps a file it served open for the requests that follow:
// each request still gets the file its path names then, and the file is let
// go within seconds once nobody asks for it, so that its folder's disk can
// be unmounted and a removed file's room comes back.
TEST(ServerProcess, EachRequestGetsTheFileAsItIsAndUnusedFilesAreLetGo)
{
    namespace fs = std::filesystem;
    TempFolder folder;
    const uint16_t port = WriteFreePortFile(folder);
    const std::string page = folder.Write("page.htm", "one");
    ServerProcess server;
    ASSERT_TRUE(StartsUp(server));
    const auto body = [&] {
        const std::string reply = Exchange(port, "GET /page.htm HTTP/1.0\r\n\r\n");
        const size_t end = reply.find("\r\n\r\n");
        return reply.starts_with("HTTP/1.0 200 OK\r\n") && end != std::string::npos ? reply.substr(end + 4)
                                                                                         : reply.substr(0, 12);
    };
    // Whether the program holds a descriptor of a file by that name (or of
    // that name removed).
    const auto holds = [&](const std::string& path) {
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(server.Pid()) + "/fd")) {
            std::error_code error;
            const std::string target = fs::read_symlink(entry.path(), error).string();
            if (!error && (target == path || target == path + " (deleted)"))
                return true;
        }
        return false;
    };
    EXPECT_EQ(body(), "one");
    EXPECT_TRUE(holds(page));
    folder.Write("page.htm", "two, written in place");
    EXPECT_EQ(body(), "two, written in place");
    folder.Write("new.tmp", "three");
    fs::rename(folder.Path() + "/new.tmp", page);
    EXPECT_EQ(body(), "three");
    fs::remove(page);
    EXPECT_EQ(body(), "HTTP/1.0 404");
    folder.Write("page.htm", "four");
    EXPECT_EQ(body(), "four");
    fs::remove(page);
    EXPECT_TRUE(WaitUntil([&] { return !holds(page); }, std::chrono::seconds(10)));
    EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
}

TEST(ServerProcess, ALogThatCannotBeWrittenChangesNoAnswer)
{
    TempFolder folder;
    const uint16_t port = WriteFreePortFile(folder);
    folder.Write("page.htm", "the page");
    LinkSampleExtensions({ "echo.dll", "crash.dll" });
    ServerProcess server;
    ASSERT_TRUE(StartsUp(server));

    const std::string requests[] = {
        "GET /page.htm HTTP/1.0\r\n\r\n",
        "GET /missing.htm HTTP/1.0\r\n\r\n",
        "GET /cgi/echo.dll?a=1 HTTP/1.0\r\n\r\n",
        "GET /cgi/crash.dll HTTP/1.0\r\n\r\n",
    };
    std::vector<std::string> logged;
    for (const std::string& request : requests)
        logged.push_back(Exchange(port, request));
    ASSERT_EQ(LogLines().size(), 5u);

    // A folder in the log's place refuses every writer, root too.
    std::filesystem::remove("VOZAZAVED.TXT");
    std::filesystem::create_directory("VOZAZAVED.TXT");
    for (size_t i = 0; i < std::size(requests); ++i) {
        SCOPED_TRACE(requests[i]);
        EXPECT_EQ(Exchange(port, requests[i]), logged[i]);
    }
    // Once the log can be written again, records resume in a new file.
    std::filesystem::remove("VOZAZAVED.TXT");
    EXPECT_EQ(Exchange(port, requests[0]), logged[0]);
    EXPECT_TRUE(WaitUntil([] { return LogLines().size() == 1; }));
    EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
    // The terminal heard of the gap once, not per record, and of its end.
    const std::string err = ServerProcess::Err();
    const std::string failing = "dorvel-server: the log file cannot be written; hits go to the list only until it can: ";
    EXPECT_EQ(Count(err, failing), 1u) << err;
    EXPECT_EQ(Count(err, "dorvel-server: the log file is written again; it misses the 4 hits before this one\n"), 1u)
        << err;
}

TEST(ServerProcess, ALogThatFailsFromTheStartIsToldByItsBoxAlone)
{
    TempFolder folder;
    const uint16_t port = WriteFreePortFile(folder);
    folder.Write("page.htm", "the page");
    std::filesystem::create_directory("VOZAZAVED.TXT");
    ServerProcess server;
    ASSERT_TRUE(WaitUntil([&] { return ServerProcess::Out().find("Serving ") != std::string::npos; }));
    std::filesystem::remove("VOZAZAVED.TXT");
    EXPECT_EQ(Exchange(port, "GET /page.htm HTTP/1.0\r\n\r\n").substr(0, 17), "HTTP/1.0 200 OK\r\n");
    EXPECT_TRUE(WaitUntil([] { return LogLines().size() == 1; }));
    EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
    const std::string err = ServerProcess::Err();
    EXPECT_EQ(Count(err, "Cannot create file"), 1u) << err;
    EXPECT_EQ(Count(err, "the log file cannot be written"), 0u) << err;
    EXPECT_EQ(Count(err, "dorvel-server: the log file is written again; it misses the hit before this one\n"), 1u)
        << err;
}

} // namespace
