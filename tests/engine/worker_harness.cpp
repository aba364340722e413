/*
 * Runs real workers against test clients over TCP and builds the exact replies the tests expect.
 * To serve a request, the server end of a socket pair goes to a worker, a client function runs on
 * its own thread with the other end, and the calling thread runs the loop until the client has its
 * reply. The expected headers and escaping are spelled out by hand, so a mistake in the engine is
 * not copied into the expectation. The file helpers place pages, linked extensions and scripts
 * under the current folder or at a given path.
 */
#include "worker_harness.h"

#include "DataThread.h"
#include "FileSystem.h"
#include "httpext.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace dorvel::test {

std::string ExtensionsFolder()
{
    return DORVEL_EXTENSIONS_DIR;
}

// The slash is added here, so the path comes without one; a query may simply follow it.
std::string GetRequest(std::string_view path)
{
    return "GET /" + std::string(path) + " HTTP/1.0\r\nHost: h\r\n\r\n";
}

// The body may hold zero bytes, since its length comes from the view. An empty type leaves out its
// line, as TFileHeader does.
std::string FileReply(std::string_view body, std::string_view contentType)
{
    std::string reply = "HTTP/1.0 200 OK\r\n";
    if (!contentType.empty())
        reply += "Content-Type: " + std::string(contentType) + "\r\n";
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\nContent:\r\n\r\n";
    reply += body;
    return reply;
}

// Each character is looked at once, so the ampersand of an inserted entity is not escaped again:
// "x<1" becomes "x&lt;1" with a length of 6.
std::string ErrorReply(std::string_view message, bool notFound)
{
    std::string body;
    for (char c : message) {
        if (c == '&')
            body += "&amp;";
        else if (c == '<')
            body += "&lt;";
        else if (c == '>')
            body += "&gt;";
        else
            body += c;
    }
    return std::string(notFound ? "HTTP/1.0 404 Not Found\r\n" : "HTTP/1.0 500 Internal Server Error\r\n")
        + "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent:\r\n\r\n" + body;
}

// Fits only requests for cgi\echo.dll, whose path and script name are fixed in the text. The host
// and address must match those that Serve and ServeAll put into the connection. The size of the
// control block is computed because it depends on the platform's pointer size.
std::string EchoReply(const std::string& method, const std::string& query, const std::string& contentType,
                      const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
           "Method: " + method + "\n"
           "Query: " + query + "\n"
           "Path: cgi\\echo.dll\n"
           "Content-Type: " + contentType + "\n"
           "SCRIPT_NAME: echo.dll\n"
           "REMOTE_HOST: client7\n"
           "REMOTE_ADDR: 127.0.0.1\n"
           "Control block: " + std::to_string(sizeof(EXTENSION_CONTROL_BLOCK)) + " bytes, version 1.0, status 200\n"
           "Body: " + std::to_string(body.size()) + " of " + std::to_string(body.size()) + " bytes\n"
        + body;
}

// Returns plain text; any escaping is left to ErrorReply.
std::string OpenFailure(const std::string& name, int error)
{
    return FileOpenError(name, error) + " --> Data Thread";
}

// The closure owns its copy of the request, because it runs on another thread.
ClientSide SendAndReceive(std::string request)
{
    return [request = std::move(request)](int fd) {
        SendAll(fd, request);
        return RecvAll(fd);
    };
}

std::string WorkerTest::Serve(const std::string& request)
{
    return Serve(SendAndReceive(request));
}

std::string WorkerTest::Serve(const ClientSide& client)
{
    const SocketPair pair = MakeTcpPair();
    TConnection connection;
    connection.Sock = pair.server;
    connection.RemoteHost = "client7";
    connection.RemoteAddr = "127.0.0.1";
    // A negative pause means the test set none, and the connection keeps its own default.
    if (sendPause_.count() >= 0)
        connection.Reading.PauseTime = sendPause_;
    auto* worker = new TDataThread(loop_.Dispatcher(), console_, std::move(connection));
    worker->Start();

    // The client's state outlives this call if the loop gives up early.
    struct Shared {
        std::string reply;
        std::atomic<bool> done { false };
    };
    auto shared = std::make_shared<Shared>();
    MainThreadDispatcher* dispatcher = &loop_.Dispatcher();
    std::thread clientThread([shared, client, dispatcher, fd = pair.client] {
        shared->reply = client(fd);
        // The flag is set after the reply is stored and before the wake, so the loop finds it true
        // when it checks again.
        shared->done = true;
        dispatcher->Wake();
    });
    // The loop has to run on this thread meanwhile, as the worker was given its dispatcher.
    const bool finished = loop_.RunUntil([&] { return shared->done.load(); }, std::chrono::seconds(30));
    // After the join no other thread writes the reply, so it can be read without a lock. The
    // client descriptor is closed only then, because the client may use it until it ends.
    clientThread.join();
    CloseFd(pair.client);
    // ASSERT_TRUE would not compile here, as it returns without a value.
    EXPECT_TRUE(finished) << "the worker did not close the connection";
    return shared->reply;
}

// Starts all the workers before waiting, so the requests overlap. Replies keep the order of the
// requests, whichever client finishes first.
std::vector<std::string> WorkerTest::ServeAll(const std::vector<std::string>& requests)
{
    // Sized up front, so each client writes its own slot and the storage never moves.
    std::vector<std::string> replies(requests.size());
    std::atomic<size_t> done { 0 };
    std::vector<std::thread> clients;
    std::vector<int> fds;
    for (size_t i = 0; i < requests.size(); ++i) {
        const SocketPair pair = MakeTcpPair();
        fds.push_back(pair.client);
        TConnection connection;
        connection.Sock = pair.server;
        connection.RemoteHost = "client7";
        connection.RemoteAddr = "127.0.0.1";
        auto* worker = new TDataThread(loop_.Dispatcher(), console_, std::move(connection));
        worker->Start();
        // The index and descriptor are copied because they change with each round. The rest is
        // captured by reference, which holds because the clients are joined before this function
        // returns.
        clients.emplace_back([&, i, fd = pair.client] {
            replies[i] = SendAndReceive(requests[i])(fd);
            ++done;
            loop_.Dispatcher().Wake();
        });
    }
    EXPECT_TRUE(loop_.RunUntil([&] { return done.load() == requests.size(); }, std::chrono::seconds(30)));
    for (std::thread& client : clients)
        client.join();
    for (int fd : fds)
        CloseFd(fd);
    return replies;
}

// Binary mode keeps the bytes as given, and an existing file is replaced.
std::string WorkerTest::Write(const std::string& relative, std::string_view bytes) const
{
    const std::filesystem::path full = std::filesystem::path(CurrentFolder()) / relative;
    std::filesystem::create_directories(full.parent_path());
    const std::string path = full.string();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

std::string WorkerTest::LinkExtension(const std::string& relative, const std::string& extension) const
{
    // A link, not a copy: every test loads the one built library, so its
    // identity stays that of the build's file.
    const std::filesystem::path full = std::filesystem::path(CurrentFolder()) / relative;
    std::filesystem::create_directories(full.parent_path());
    // This throws if the name already exists, so a test can link each path only once.
    std::filesystem::create_symlink(std::filesystem::path(ExtensionsFolder()) / extension, full);
    return full.string();
}

// The script writes to a ".part" file and renames it, so the marker appears only when complete.
// Run without arguments, it leaves "args=0". The marker path stands in single quotes, so it may
// hold spaces but no single quote.
void WorkerTest::WriteMarkerScript(const std::string& fullPath, const std::string& marker)
{
    const std::string script = "#!/bin/sh\necho \"args=$#\" > '" + marker + ".part' && mv '" + marker + ".part' '"
        + marker + "'\n";
    std::filesystem::create_directories(std::filesystem::path(fullPath).parent_path());
    FILE* file = std::fopen(fullPath.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + fullPath);
    std::fwrite(script.data(), 1, script.size(), file);
    std::fclose(file);
    // A file made by fopen has no execute permission, and the script could not be started without
    // it.
    std::filesystem::permissions(fullPath, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                     | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
                                     | std::filesystem::perms::others_exec);
}

// The file is checked before the deadline, so even a wait of 0 ms looks once. It is read as soon
// as it exists, which suits files that appear whole, such as the renamed marker.
std::optional<std::string> WorkerTest::WaitForFile(const std::string& fullPath, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (std::filesystem::exists(fullPath))
            return ReadFile(fullPath);
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace dorvel::test
