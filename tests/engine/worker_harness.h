// Driving connection workers in tests: a worker on the server end of a real
// loopback pair, a client on its own thread, the fake console on a plain
// main loop on the test's thread.
#pragma once

#include "EngineFixture.h"
#include "Loopback.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::test {

// The folder of the built sample extensions.
std::string ExtensionsFolder();

// "GET /<path> HTTP/1.0", a Host line and the empty line.
std::string GetRequest(std::string_view path);

// The file response a worker sends for a body: header block and body.
std::string FileReply(std::string_view body, std::string_view contentType);

// The error page for a message (unescaped here) and its status line.
std::string ErrorReply(std::string_view message, bool notFound);

// What echo.dll (see extensions/echo.c) writes for a request to cgi\echo.dll
// from client7 at 127.0.0.1.
std::string EchoReply(const std::string& method, const std::string& query, const std::string& contentType,
                      const std::string& body);

// FileOpenError's text for a name, with the worker's marker.
std::string OpenFailure(const std::string& name, int error);

// What a client does on its end of the connection; returns what it received.
using ClientSide = std::function<std::string(int fd)>;

// Sends the request, then reads until the worker closes.
ClientSide SendAndReceive(std::string request);

// A temp folder as the working folder, a fresh fake console and a plain loop.
class WorkerTest : public ::testing::Test {
protected:
    // Serves one connection with a new worker (RemoteHost "client7",
    // RemoteAddr "127.0.0.1") and returns what the client received. The main
    // loop runs until the client has seen the worker close the connection,
    // so every hand-off of the worker has run by then.
    std::string Serve(const std::string& request);
    std::string Serve(const ClientSide& client);
    // Serves several connections at once, one client thread each.
    std::vector<std::string> ServeAll(const std::vector<std::string>& requests);

    // Writes a file below the working folder; returns its full path.
    std::string Write(const std::string& relative, std::string_view bytes) const;
    // Makes relative (below the working folder) a link to a sample extension.
    std::string LinkExtension(const std::string& relative, const std::string& extension) const;
    // Writes an executable shell script that, when run, writes "args=<count>"
    // to marker (atomically: the marker appears whole).
    static void WriteMarkerScript(const std::string& fullPath, const std::string& marker);
    // Waits up to the limit for a file to appear; returns its content.
    static std::optional<std::string> WaitForFile(const std::string& fullPath, int milliseconds);

    TempFolder folder_;
    PlainLoop loop_;
    FakeConsole& console_ = NewConsole();
};

} // namespace dorvel::test
