// The whole program under load, faults and hostile input: thousands of
// connections of every kind at once, descriptors running out, a log that
// cannot be written. Afterwards every connection has exactly one record, each
// record is one well-formed line, and the program serves on with the threads,
// descriptors and memory it had before.
#include "CommaText.h"
#include "Loopback.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace dorvel::test;
using namespace std::chrono_literals;

// --- What the process holds, from /proc ---------------------------------

int CountEntries(const std::string& folder)
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

int Threads(pid_t pid)
{
    return CountEntries("/proc/" + std::to_string(pid) + "/task");
}

int Descriptors(pid_t pid)
{
    return CountEntries("/proc/" + std::to_string(pid) + "/fd");
}

long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

// User and system CPU time the process has used, in clock ticks.
long CpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int n = 3; rest >> field; ++n) {
        if (n == 14)
            utime = std::stol(field);
        if (n == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// --- The log --------------------------------------------------------------

// One log line as a record: six comma-text fields, the first a decimal
// number. False for anything else.
bool SplitRecord(const std::string& line, std::vector<std::string>& fields)
{
    if (!ReadCommaText(line, fields) || fields.size() != 6 || fields[0].empty())
        return false;
    const size_t digits = fields[0][0] == '-' ? 1 : 0;
    return fields[0].size() > digits
        && std::all_of(fields[0].begin() + static_cast<ptrdiff_t>(digits), fields[0].end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

TEST(LogRecordSplit, TellsWellFormedLinesFromBrokenOnes)
{
    const struct {
        const char* line;
        bool wellFormed;
    } cases[] = {
        { "0,,Startup,,,", true },
        { "12,host,a.htm,,\"Host: x\\nAccept: */*\",", true },
        { "1,,,\"say \"\"hi\"\"\",,", true },
        { "1,,,,,", true },
        { "-3,,,,,x", true },
        { "1,,,,", false },           // five fields
        { "1,,,,,,", false },         // seven
        { "x,,,,,", false },          // hit not a number
        { "1,,\"open,,,,", false },   // quote never closed
        { "1,a b,,,,", false },       // blank unquoted
        { "1,,\"a\"b,,,", false },    // bytes after a closing quote
        { "1,,\"a\nb\",,,", false },  // raw line break
    };
    std::vector<std::string> fields;
    for (const auto& c : cases)
        EXPECT_EQ(SplitRecord(c.line, fields), c.wellFormed) << c.line;
}

// --- Clients --------------------------------------------------------------

int Connect(uint16_t port)
{
    const int fd = ConnectLoopback(port);
    // Only a broken run waits this long.
    const timeval limit { 30, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

std::string Ask(uint16_t port, const std::string& request)
{
    const int fd = Connect(port);
    SendAll(fd, request);
    std::string reply = RecvAll(fd, 30000);
    CloseFd(fd);
    return reply;
}

const std::string kPage(1024, 'p');
const std::string kPageReply =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1024\r\nContent:\r\n\r\n" + kPage;

enum class Kind { Good, Missing, Refused, Private, Empty, Garbage, CloseMidway, Echo, Crash, Forged, Count };

// One connection of a kind; returns what was wrong with the answer, or "".
std::string RunClient(Kind kind, uint16_t port, int index)
{
    switch (kind) {
    case Kind::Good: {
        const std::string reply = Ask(port, "GET /a.htm HTTP/1.0\r\nHost: load\r\n\r\n");
        return reply == kPageReply ? "" : "good file: " + reply.substr(0, 80);
    }
    case Kind::Missing: {
        const std::string reply = Ask(port, "GET /missing.htm HTTP/1.0\r\n\r\n");
        return reply.starts_with("HTTP/1.0 404 Not Found\r\n") && reply.ends_with("No such file or directory --&gt; Data Thread")
            ? "" : "missing file: " + reply.substr(0, 80);
    }
    case Kind::Refused: {
        const std::string reply = Ask(port, "GET /../x.htm HTTP/1.0\r\n\r\n");
        return reply.starts_with("HTTP/1.0 404 Not Found\r\n") ? "" : "refused path: " + reply.substr(0, 80);
    }
    case Kind::Private: {
        const std::string reply = Ask(port, "GET /vozazaved.txt HTTP/1.0\r\n\r\n");
        return reply.starts_with("HTTP/1.0 404 Not Found\r\n") ? "" : "log file: " + reply.substr(0, 80);
    }
    case Kind::Empty:
        CloseFd(Connect(port));
        return "";
    case Kind::Garbage: {
        // Bytes of every kind, line breaks, quotes and commas among them; no
        // reader may take them for a record of their own.
        std::mt19937 random(static_cast<unsigned>(index));
        std::string bytes(1 + random() % 300, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % 256);
        bytes += "\r\n,\"\n99,evilhost,x,,,\r\r\n\r\n";
        Ask(port, bytes);
        return "";
    }
    case Kind::CloseMidway: {
        const int fd = Connect(port);
        SendAll(fd, "GET /big.bin HTTP/1.0\r\n\r\n");
        char buffer[1000];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Unread data and a zero linger: the close resets the connection.
        const linger reset { 1, 0 };
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        CloseFd(fd);
        return n > 0 ? "" : "big file: nothing received";
    }
    case Kind::Echo: {
        const std::string id = std::to_string(index);
        const std::string reply = Ask(port, "GET /cgi/echo.dll?id=" + id + " HTTP/1.0\r\n\r\n");
        return reply.starts_with("HTTP/1.0 200 OK\r\n") && reply.find("Query: id=" + id + "\n") != std::string::npos
            ? "" : "echo: " + reply.substr(0, 80);
    }
    case Kind::Crash: {
        const std::string reply = Ask(port, "GET /cgi/crash.dll HTTP/1.0\r\n\r\n");
        return reply.ends_with("Access violation in extension cgi\\crash.dll --&gt; Data Thread")
            ? "" : "crash: " + reply.substr(0, 80);
    }
    case Kind::Forged: {
        const std::string reply =
            Ask(port, "GET /a.htm HTTP/1.0\r\nX-A: 1\n99,evilhost,a.htm,,,\rX-B: 2\r\n\r\n");
        return reply == kPageReply ? "" : "forged headers: " + reply.substr(0, 80);
    }
    case Kind::Count:
        break;
    }
    return "no such kind";
}

// Runs `total` connections, kinds in turn, `concurrent` at a time; returns
// the problems seen (at most a few) and counts them all.
struct LoadResult {
    std::atomic<int> problems { 0 };
    std::mutex mutex;
    std::vector<std::string> firstProblems;
};

void RunLoad(uint16_t port, int total, int concurrent, LoadResult& result)
{
    std::atomic<int> next { 0 };
    std::vector<std::thread> clients;
    for (int t = 0; t < concurrent; ++t) {
        clients.emplace_back([&] {
            for (int i; (i = next++) < total;) {
                std::string problem;
                try {
                    problem = RunClient(static_cast<Kind>(i % static_cast<int>(Kind::Count)), port, i);
                } catch (const std::exception& e) {
                    problem = e.what();
                }
                if (problem.empty())
                    continue;
                ++result.problems;
                std::lock_guard lock(result.mutex);
                if (result.firstProblems.size() < 10)
                    result.firstProblems.push_back(problem);
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
}

// How many connections of each kind a run of `total` makes.
int CountOf(Kind kind, int total)
{
    const int kinds = static_cast<int>(Kind::Count);
    return total / kinds + (static_cast<int>(kind) < total % kinds ? 1 : 0);
}

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = WriteFreePortFile(folder_);
        folder_.Write("a.htm", kPage);
        // More than the socket buffers hold, so that a client can leave mid-body.
        folder_.Write("big.bin", std::string(256 * 1024, 'b'));
        LinkSampleExtensions({ "echo.dll", "crash.dll" });
    }

    // Waits until the log holds `count` lines.
    bool WaitForRecords(size_t count, std::chrono::seconds limit = 60s)
    {
        return WaitUntil([&] { return LogLines().size() >= count; }, limit);
    }

    TempFolder folder_;
    uint16_t port_ = 0;
};

TEST_F(LoadTest, EveryConnectionOfEveryKindLeavesExactlyOneWellFormedRecord)
{
    // Parked worker threads end after 3 s unused instead of 30: the test
    // waits for them below.
    Launch launch;
    launch.env = { "DORVEL_LIMITS=parked=3" };
    ServerProcess server(launch);
    ASSERT_TRUE(StartsUp(server));
    const pid_t pid = server.Pid();

    // A first round loads the extensions and lets the process reach the
    // threads, descriptors and memory it keeps between bursts.
    constexpr int kWarmUp = 1000;
    constexpr int kTotal = 20000;
    constexpr int kConcurrent = 200;
    LoadResult warmUp;
    RunLoad(port_, kWarmUp, kConcurrent, warmUp);
    ASSERT_TRUE(WaitForRecords(1 + kWarmUp));
    std::this_thread::sleep_for(500ms);
    const int threadsBefore = Threads(pid);
    const int descriptorsBefore = Descriptors(pid);
    const long residentBefore = ResidentKiB(pid);

    const auto start = std::chrono::steady_clock::now();
    LoadResult load;
    RunLoad(port_, kTotal, kConcurrent, load);
    EXPECT_EQ(load.problems, 0);
    for (const std::string& problem : load.firstProblems)
        ADD_FAILURE() << problem;
    const size_t expected = 1 + kWarmUp + kTotal;
    EXPECT_TRUE(WaitForRecords(expected));
    const auto took = std::chrono::steady_clock::now() - start;

    // Exactly one record per connection, each one line of six fields.
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(lines.size(), expected);
    std::map<std::string, int> messages;
    int broken = 0;
    std::vector<std::string> fields;
    for (const std::string& line : lines) {
        if (!SplitRecord(line, fields)) {
            if (++broken <= 5)
                ADD_FAILURE() << "not one record: [" << line.substr(0, 200) << "]";
            continue;
        }
        EXPECT_NE(fields[1], "evilhost");
        ++messages[fields[2]];
    }
    EXPECT_EQ(broken, 0);
    const int runs = kWarmUp + kTotal;
    const struct {
        const char* message;
        int count;
    } kinds[] = {
        { "a.htm", CountOf(Kind::Good, kWarmUp) + CountOf(Kind::Forged, kWarmUp) + CountOf(Kind::Good, kTotal)
              + CountOf(Kind::Forged, kTotal) },
        { "missing.htm", CountOf(Kind::Missing, kWarmUp) + CountOf(Kind::Missing, kTotal) },
        { "..\\x.htm", CountOf(Kind::Refused, kWarmUp) + CountOf(Kind::Refused, kTotal) },
        { "vozazaved.txt", CountOf(Kind::Private, kWarmUp) + CountOf(Kind::Private, kTotal) },
        { "big.bin", CountOf(Kind::CloseMidway, kWarmUp) + CountOf(Kind::CloseMidway, kTotal) },
        { "cgi\\crash.dll", CountOf(Kind::Crash, kWarmUp) + CountOf(Kind::Crash, kTotal) },
    };
    for (const auto& kind : kinds)
        EXPECT_EQ(messages[kind.message], kind.count) << kind.message;
    EXPECT_EQ(messages["Startup"], 1);
    EXPECT_GE(messages[""], CountOf(Kind::Empty, runs));

    // It still serves, and holds what it held before the burst.
    EXPECT_EQ(Ask(port_, "GET /a.htm HTTP/1.0\r\n\r\n"), kPageReply);
    // Worker threads park for reuse and end after a time without work, so
    // the count comes back once the burst's parked threads have ended.
    EXPECT_TRUE(WaitUntil([&] { return Threads(pid) <= threadsBefore && Descriptors(pid) <= descriptorsBefore; }, 45s))
        << "threads " << Threads(pid) << " (before " << threadsBefore << "), descriptors " << Descriptors(pid)
        << " (before " << descriptorsBefore << ")";
    const long residentAfter = ResidentKiB(pid);
    // Freed memory may stay with the allocator; a leak of even a few hundred
    // bytes per connection would show.
    EXPECT_LT(residentAfter, residentBefore + 48 * 1024) << "resident KiB before " << residentBefore;
    std::cout << kTotal << " connections at " << kConcurrent << " at once: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms; resident "
              << residentBefore << " KiB before, " << residentAfter << " KiB after; threads " << threadsBefore
              << ", descriptors " << descriptorsBefore << std::endl;

    EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
}

TEST_F(LoadTest, DescriptorsRunningShortTurnConnectionsAwayBusyAndTheProgramServesAgainOnceTheyAreFree)
{
    // The program gets 128 descriptors, soft and hard alike; a hundred
    // silent clients want more than its ceiling leaves them.
    Launch launch;
    launch.descriptorLimit = 128;
    ServerProcess server(launch);
    ASSERT_TRUE(StartsUp(server));
    const pid_t pid = server.Pid();
    // Qt starts helper threads of its own (the file chooser's) while the
    // window opens; GLib ends the process when such a thread finds no
    // descriptor left. The flood comes once the window is up: a request is
    // answered only after start-up, the window's included.
    ASSERT_EQ(Ask(port_, "GET /missing.htm HTTP/1.0\r\n\r\n").substr(0, 13), "HTTP/1.0 404 ");

    constexpr int kHeld = 100;
    std::vector<int> held;
    for (int i = 0; i < kHeld; ++i)
        held.push_back(Connect(port_));
    // Those past the ceiling are answered at once, never left waiting in
    // the queue, and each is logged. One listener takes connections in
    // order and turns one away before it takes the next: once a request
    // made after them is answered (found room again, or turned away at
    // once), every one of them has been.
    const std::string status = Ask(port_, "GET /missing.htm HTTP/1.0\r\n\r\n").substr(0, 13);
    EXPECT_TRUE(status == "HTTP/1.0 404 " || status == "HTTP/1.0 503 ") << status;
    const int askedBusy = status == "HTTP/1.0 503 " ? 1 : 0;
    int turnedAway = 0;
    for (const int fd : held) {
        char buffer[200];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        turnedAway += n > 0 && std::string_view(buffer, static_cast<size_t>(n)).starts_with("HTTP/1.0 503 ") ? 1 : 0;
    }
    const auto busyRecords = [] {
        std::vector<std::string> fields;
        int busy = 0;
        for (const std::string& line : LogLines())
            busy += SplitRecord(line, fields) && fields[5] == "Server busy" ? 1 : 0;
        return busy;
    };
    EXPECT_GT(turnedAway, 0);
    EXPECT_LT(turnedAway, kHeld);
    // A record follows its answer.
    EXPECT_TRUE(WaitUntil([&] { return busyRecords() == turnedAway + askedBusy; }, 10s))
        << busyRecords() << " busy records, " << turnedAway + askedBusy << " turned away";
    // The reserve stays free: the log and a file can still be opened.
    EXPECT_LE(Descriptors(pid), 128 - 16) << "descriptors in use";

    // Nothing spins while they hold on.
    const long ticks = CpuTicks(pid);
    std::this_thread::sleep_for(2s);
    const long used = CpuTicks(pid) - ticks;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "CPU ticks in 2 s of held connections";

    for (const int fd : held)
        CloseFd(fd);
    // Once descriptors are free, the program serves again; every connection
    // was counted, none twice.
    EXPECT_TRUE(WaitUntil([&] { return Descriptors(pid) < 40; }, 20s)) << Descriptors(pid);
    EXPECT_EQ(Ask(port_, "GET /a.htm HTTP/1.0\r\n\r\n"), kPageReply);
    // A held connection's worker may still be writing its record while the
    // descriptors count falls: the request's record is looked for among all.
    const size_t records = 1 + 1 + kHeld + 2;
    ASSERT_TRUE(WaitUntil([&] { return LogLines().size() >= records; }, 10s)) << LogLines().size() << " records";
    std::vector<std::string> fields;
    const std::vector<std::string> lines = LogLines();
    ASSERT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return SplitRecord(line, fields) && fields[2] == "a.htm"; }));
    // The worker may log before the listener's count of its own connection
    // has reached the main thread.
    const int hitNumber = std::stoi(fields[0]);
    EXPECT_TRUE(hitNumber == kHeld + 2 || hitNumber == kHeld + 3) << "hit number of the request after recovery: " << hitNumber;
    EXPECT_EQ(busyRecords(), turnedAway + askedBusy);
    EXPECT_EQ(LogLines().size(), records);

    EXPECT_TRUE(EndsNormallyOn(SIGTERM, server));
}

} // namespace
