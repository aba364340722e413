// The engine's hot path: splitting a request, a file request's answer
// alone, and whole requests over loopback through the listener, a worker and
// two main-thread hand-offs, for a file and for an extension.
#include "ConsoleNotifications.h"
#include "Exchange.h"
#include "FileSystem.h"
#include "Library.h"
#include "PrivateFiles.h"
#include "RequestReader.h"
#include "Server.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace dorvel {
namespace {

const std::string kBrowserRequest =
    "GET /docs/manual/index.htm?section=3&lang=en HTTP/1.0\r\n"
    "Host: 127.0.0.1\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Connection: close\r\n\r\n";

void BM_SplitRequest(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SplitRequest(kBrowserRequest));
}
BENCHMARK(BM_SplitRequest);

// A 64 KiB request line of "/" (0) or "a/" (1): the "/" to "\\" replacement
// must stay linear in the path's length.
void BM_SplitRequestLongSlashPath(benchmark::State& state)
{
    const std::string unit = state.range(0) == 0 ? "/" : "a/";
    std::string path;
    while (path.size() < 64 * 1024)
        path += unit;
    const std::string line = "GET /" + path + " HTTP/1.0\r\n\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(SplitRequest(line));
}
BENCHMARK(BM_SplitRequestLongSlashPath)->Arg(0)->Arg(1);

// A console that only counts, on a main loop of its own thread.
class CountingConsole : public ConsoleNotifications {
public:
    void IncHits() override { ++hits; }
    int32_t HitCount() const override { return hits; }
    void SetErrorStatus(const std::string&) override { ++errors; }
    HitKey AddHit(const THit& hit) override
    {
        if (!hit.Error.empty())
            ++errors;
        return ++rows;
    }
    std::string MainPageFile() const override { return {}; }
    bool IsPrivateFile(const std::string&, const std::string&) const override { return false; }
    bool IsPrivateOpenFile(const FileIdentity&, const std::string&) const override { return false; }
    void PostHitAnswer(HitKey, HitAnswer) override { ++answers; }
    void TerminalNote(const std::string&) override { ++errors; }
    int32_t hits = 0;
    HitKey rows = 0;
    std::atomic<int> errors { 0 };
    std::atomic<int> answers { 0 };
};

class LoopDispatcher : public MainThreadDispatcher {
protected:
    void WakeMainThread() override { Wake(); }
};

// A running server in a temp folder with files of the given sizes.
class Site {
public:
    Site()
    {
        std::string name = "dorvel-bench-";
        name += std::to_string(getpid());
        folder_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(folder_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        for (size_t size : { size_t(1024), size_t(1 << 20) }) {
            std::string file = "f";
            file += std::to_string(size);
            file += ".htm";
            std::ofstream(folder_ / file, std::ios::binary) << std::string(size, 'x');
        }
        for (const char* extension : { "echo.dll", "huge.dll" })
            std::filesystem::copy_file(std::filesystem::path(DORVEL_EXTENSIONS_DIR) / extension, folder_ / extension);
        std::atomic<bool> ready { false };
        loop_ = std::thread([this, &ready] {
            dispatcher_ = new LoopDispatcher; // this thread is its main thread
            server_ = new TServer(*dispatcher_, console_);
            // A failed start ends the bench: nothing escapes this thread.
            server_->StartServer(0, [](const std::string&, const std::string&) {});
            port_ = server_->Port();
            dispatcher_->SetRunning(true);
            ready = true;
            while (!stop_) {
                dispatcher_->CheckSynchronize();
                dispatcher_->WaitForWork(std::chrono::milliseconds(20));
            }
        });
        while (!ready)
            std::this_thread::yield();
    }
    ~Site()
    {
        // Workers and the listener end with the process; only the files go.
        stop_ = true;
        loop_.detach();
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }
    uint16_t Port() const { return port_; }
    int Errors() const { return console_.errors; }

private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
    CountingConsole console_;
    LoopDispatcher* dispatcher_ = nullptr;
    TServer* server_ = nullptr;
    std::thread loop_;
    std::atomic<bool> stop_ { false };
    uint16_t port_ = 0;
};

Site& TheSite()
{
    static Site* site = new Site;
    return *site;
}

size_t Fetch(uint16_t port, const std::string& request, std::string& buffer)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    size_t total = 0;
    for (;;) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        total += static_cast<size_t>(n);
    }
    close(fd);
    return total;
}

void BM_FileRequest(benchmark::State& state)
{
    Site& site = TheSite();
    const std::string request = "GET /f" + std::to_string(state.range(0)) + ".htm HTTP/1.0\r\nHost: h\r\n\r\n";
    std::string buffer(1 << 16, '\0');
    size_t bytes = 0;
    for (auto _ : state)
        bytes += Fetch(site.Port(), request, buffer);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (site.Errors() != 0)
        state.SkipWithError("the server reported errors");
}
BENCHMARK(BM_FileRequest)->Arg(1024)->Arg(1 << 20)->UseRealTime();

// A whole request answered by the sample extension echo.dll: the cost of
// finding the loaded extension again, the call and its callbacks.
void BM_EchoRequest(benchmark::State& state)
{
    Site& site = TheSite();
    const std::string request = "GET /echo.dll?a=1 HTTP/1.0\r\nHost: h\r\n\r\n";
    std::string buffer(1 << 16, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(Fetch(site.Port(), request, buffer));
    state.SetItemsProcessed(state.iterations());
    if (site.Errors() != 0)
        state.SkipWithError("the server reported errors");
}
BENCHMARK(BM_EchoRequest)->UseRealTime();

// A console that asks the console's own files as the window does: the log
// of the folder, the port file and the fault note beside it.
class PrivateConsole : public CountingConsole {
public:
    explicit PrivateConsole(const std::string& folder)
    {
        files_.Keep(folder + "/HttpPort.txt");
        files_.Keep(folder + "/VOZAZAVED.TXT");
        files_.Keep(folder + "/" + kFaultNoteName);
    }
    bool IsPrivateFile(const std::string& fullPath, const std::string& folder) const override
    {
        return files_.IsPrivate(fullPath, folder);
    }
    bool IsPrivateName(const std::string& fullPath, const std::string& folder) const override
    {
        return files_.IsPrivateByName(fullPath, folder);
    }
    bool IsPrivateOpenFile(const FileIdentity& opened, const std::string& folder) const override
    {
        return files_.IsPrivateOpen(opened, folder);
    }

private:
    TPrivateFiles files_ { "VOZAZAVED.TXT" };
};

// A worker's own work for a 1 KiB file, without its socket or the main
// thread: routing, the path rule, the console's own files, the file opened
// and closed. What the whole-request figures hide under their hand-offs.
void BM_AnswerFile(benchmark::State& state)
{
    Site& site = TheSite(); // the working folder, with its files
    const std::string folder = CurrentFolder();
    std::ofstream(folder + "/VOZAZAVED.TXT", std::ios::binary) << "0,,Startup,,,\r\n";
    std::ofstream(folder + "/HttpPort.txt", std::ios::binary) << "80\r\n";
    PrivateConsole console(folder);
    TExchange exchange;
    exchange.Request = SplitRequest("GET /f1024.htm HTTP/1.0\r\nHost: h\r\n\r\n");
    for (auto _ : state) {
        // As the worker does it: the folder read once per request.
        const TSite where { CurrentFolder(), std::string(), console };
        const TAnswer answer = AnswerExchange(exchange, RouteExchange(exchange.Request, where), where);
        benchmark::DoNotOptimize(answer.FileSize());
    }
    if (site.Errors() != 0 || console.errors != 0)
        state.SkipWithError("the server reported errors");
}
BENCHMARK(BM_AnswerFile);

// What a request pays to find its extension again: the file's identity and a
// look-up among the loaded copies...
void BM_FindLoadedExtension(benchmark::State& state)
{
    const std::string path = std::string(DORVEL_EXTENSIONS_DIR) + "/echo.dll";
    TLibraryCopies copies("HttpExtensionProc");
    for (auto _ : state)
        benchmark::DoNotOptimize(copies.Load(path));
}
BENCHMARK(BM_FindLoadedExtension);

// ... next to what it would pay to ask the loader by name each time.
void BM_LoaderFindsLoadedLibrary(benchmark::State& state)
{
    const std::string path = std::string(DORVEL_EXTENSIONS_DIR) + "/echo.dll";
    void* held = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); // stays loaded
    for (auto _ : state) {
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        benchmark::DoNotOptimize(dlsym(library, "HttpExtensionProc"));
        dlclose(library);
    }
    benchmark::DoNotOptimize(held);
}
BENCHMARK(BM_LoaderFindsLoadedLibrary);

// The process's virtual size in KiB.
long VirtualSizeKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmSize:"))
            return std::stol(line.substr(7));
    return -1;
}

// Memory an extension's fault inside WriteClient leaves behind: huge.dll
// passes a count of 0xFFFFFFFF for 16 bytes, and every request fails. The
// counter is the growth of the virtual size over 20 such requests, after 20
// requests that warmed the allocator's thread arenas up.
void BM_HugeCountWrite(benchmark::State& state)
{
    Site& site = TheSite();
    const std::string request = "GET /huge.dll HTTP/1.0\r\nHost: h\r\n\r\n";
    std::string buffer(1 << 16, '\0');
    for (int i = 0; i < 20; ++i)
        Fetch(site.Port(), request, buffer);
    long growth = 0;
    for (auto _ : state) {
        const long before = VirtualSizeKiB();
        for (int i = 0; i < 20; ++i)
            Fetch(site.Port(), request, buffer);
        growth = VirtualSizeKiB() - before;
    }
    state.counters["vsize_growth_MiB_per_20"] = static_cast<double>(growth) / 1024;
}
BENCHMARK(BM_HugeCountWrite)->Iterations(1)->UseRealTime();

} // namespace
} // namespace dorvel

BENCHMARK_MAIN();
