// The real dorvel-server as a process for whole-system tests: started in
// the current folder, on the offscreen platform unless a display is given,
// with its output in server.out and server.err there.
#pragma once

#include "Loopback.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace dorvel::test {

// Polls until condition holds; false after the limit. The limit only keeps a
// broken run from hanging.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// How the program is started: its arguments, and the display it gets.
struct Launch {
    std::vector<std::string> args;
    // Empty: Qt's offscreen platform, no display. Else an X display (":N").
    std::string display;
    // More environment entries ("NAME=value").
    std::vector<std::string> env;
    // Above 0: the program's descriptor limit, soft and hard alike, so that
    // raising it gains nothing.
    unsigned long descriptorLimit = 0;
    // No platform asked for (no QT_QPA_PLATFORM): the program chooses, with
    // the display above or none.
    bool choosePlatform = false;
    // A command that runs the program (its absolute path first), such as
    // setpriv with a user's ids; empty: the program itself.
    std::vector<std::string> runner;
};

// dorvel-server started in the current folder; its standard output goes to
// server.out there, its standard error to server.err. Killed if a test leaves
// it running. Started without XDG_RUNTIME_DIR, as under a service manager.
class ServerProcess {
public:
    explicit ServerProcess(const Launch& launch = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Signal(int signal) const;
    bool Running() const;
    // The exit status once the process has ended, or -1 when it does not
    // end within the limit.
    int WaitExit(std::chrono::seconds limit = std::chrono::seconds(30));

    static std::string Out();
    static std::string Err();
    static std::string Both();

private:
    pid_t pid_ = -1;
};

// Writes the port file of a free port into the folder; returns the port.
uint16_t WriteFreePortFile(const TempFolder& folder);
// Links the named sample extensions of the build into cgi/ below the
// current folder.
void LinkSampleExtensions(const std::vector<std::string>& names);
// Whether the process started and logged its start-up record in time.
::testing::AssertionResult StartsUp(const ServerProcess& server);
// Sends the signal; whether the process then ends normally with exit code 0.
::testing::AssertionResult EndsNormallyOn(int signal, ServerProcess& server);

inline const std::string kStartupLine = "0,,Startup,,,\r\n";

// Whether the current folder's log begins with the start-up record.
bool LogStartsWithStartup();
// The current folder's log, split at CR LF.
std::vector<std::string> LogLines();
// The peer name the server logs for 127.0.0.1.
std::string LoopbackHostName();

} // namespace dorvel::test
