// The whole program as a process: started in a temp folder with a port file
// on Qt's offscreen platform, real requests on 127.0.0.1, then a signal that
// ends it the normal way.
#include "Loopback.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace dorvel::test;
using namespace std::chrono_literals;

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

TEST(ServerProcess, ServesLogsAndEndsOnSigterm)
{
    TempFolder folder;
    const uint16_t port = WriteFreePortFile(folder);
    const std::string page(1024, 'p');
    folder.Write("page.htm", page);
    folder.Write("data.bin", "bytes");

    ServerProcess server;
    ASSERT_TRUE(StartsUp(server));

    EXPECT_EQ(Exchange(port, "GET /page.htm HTTP/1.0\r\nHost: dorvel\r\nAccept: */*\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1024\r\nContent:\r\n\r\n" + page);
    EXPECT_EQ(Exchange(port, "GET /data.bin?x=1&y=2 HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent:\r\n\r\nbytes");
    EXPECT_TRUE(Exchange(port, "GET /missing.htm HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 404 Not Found\r\n"));

    EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));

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

TEST(ServerProcess, EachEndSignalEndsTheProgramNormally)
{
    const struct {
        int signal;
        const char* name;
    } cases[] = { { SIGTERM, "SIGTERM" }, { SIGHUP, "SIGHUP" }, { SIGINT, "SIGINT" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        WriteFreePortFile(folder);
        ServerProcess server;
        ASSERT_TRUE(StartsUp(server));
        EXPECT_TRUE(EndsNormallyOn(c.signal, server));
        // The server was stopped on the way out: the port is free again.
        dorvel::test::TakenPort again;
        EXPECT_NE(again.Port(), 0);
    }
}

TEST(ServerProcess, SignalEndsAFailedStartWhoseBoxNobodySees)
{
    TempFolder folder;
    dorvel::test::TakenPort taken;
    folder.Write("HttpPort.txt", std::to_string(taken.Port()) + "\r\n");
    ServerProcess server;
    ASSERT_TRUE(server.Started());
    // Offscreen the fatal box waits unseen; its text reaches standard error.
    ASSERT_TRUE(WaitUntil([] {
        return ReadFile("server.out").find("Error: FATAL ERROR: Unable to bind to Server Socket!") != std::string::npos;
    })) << ReadFile("server.out");
    EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
    EXPECT_EQ(ReadFile("VOZAZAVED.TXT"), kStartupLine);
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
}

} // namespace
