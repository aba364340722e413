/*
 * Runs the real server as a child process for the system tests. The constructor builds its
 * environment and arguments and starts it in the current folder, with its output going to
 * server.out and server.err. StartsUp then polls the log for the start-up record, tests read
 * records through LogLines, and EndsNormallyOn sends a signal and checks the exit status. The
 * destructor kills a child that has not been waited for.
 */
#include "ServerProcess.h"

#include "Loopback.h"
#include "Sockets.h"

#include <arpa/inet.h>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dorvel::test {

namespace {

// The program keeps its list at exit in the user's state folder: under test,
// a folder of this test program's own, removed at its end, never the user's.
class TStateFolder {
public:
    TStateFolder()
    {
        // mkdtemp fills in the X's in place, so the name must be a writable array. If it fails,
        // path_ stays empty and the destructor removes nothing.
        char name[] = "/tmp/dorvel-state-XXXXXX";
        if (const char* made = mkdtemp(name))
            path_ = made;
    }
    ~TStateFolder()
    {
        std::error_code ignored;
        // The error_code overload reports a failed removal through its argument instead of
        // throwing a filesystem_error out of a destructor.
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

const TStateFolder stateFolder;

} // namespace

ServerProcess::ServerProcess(const Launch& launch)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // The desktop session the tests run in must not decide which display the server uses, so
        // its variables are dropped here and set again below from launch.
        if (!entry.starts_with("QT_QPA_PLATFORM=") && !entry.starts_with("DISPLAY=")
            && !entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("WAYLAND_DISPLAY=")
            && !entry.starts_with("XDG_SESSION_TYPE=") && !entry.starts_with("XDG_STATE_HOME="))
            env.emplace_back(entry);
    }
    // Added only when the test names no state folder itself, so the variable does not appear
    // twice.
    if (std::none_of(launch.env.begin(), launch.env.end(),
                     [](const std::string& entry) { return entry.starts_with("XDG_STATE_HOME="); }))
        env.emplace_back("XDG_STATE_HOME=" + stateFolder.Path());
    env.insert(env.end(), launch.env.begin(), launch.env.end());
    // With choosePlatform, QT_QPA_PLATFORM is not added, which leaves the choice to Qt. Otherwise
    // no display means offscreen, and a given display means xcb.
    if (launch.choosePlatform) {
        if (!launch.display.empty())
            env.emplace_back("DISPLAY=" + launch.display);
    } else if (launch.display.empty()) {
        env.emplace_back("QT_QPA_PLATFORM=offscreen");
    } else {
        env.emplace_back("QT_QPA_PLATFORM=xcb");
        env.emplace_back("DISPLAY=" + launch.display);
    }
    // These pointers lead into the strings of env, so env must not change from here until the
    // child has started.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = launch.runner;
    args.emplace_back(DORVEL_SERVER_PATH);
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    // The first word is the program to run. A runner of { "/bin/x", "-q" } gives argv "/bin/x",
    // "-q", server path, launch.args; with no runner the server path itself comes first. Neither
    // execve nor posix_spawn searches PATH, so that word must be a path.
    std::string program = args.front();
    args.erase(args.begin());
    std::vector<char*> argv { program.data() };
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (launch.descriptorLimit > 0) {
        // posix_spawn sets no limits: fork, and only async-signal-safe calls
        // before the exec.
        pid_ = fork();
        if (pid_ == 0) {
            const rlimit limit { launch.descriptorLimit, launch.descriptorLimit };
            const int in = open("/dev/null", O_RDONLY);
            const int out = open("server.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open("server.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0
                || setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(127);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "server.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "server.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ServerProcess::~ServerProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaps the killed child, so that no zombie stays behind for the rest of the test run.
        waitpid(pid_, nullptr, 0);
    }
}

void ServerProcess::Signal(int signal) const
{
    kill(pid_, signal);
}

bool ServerProcess::Running() const
{
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

int ServerProcess::WaitExit(std::chrono::seconds limit)
{
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit))
        return -1;
    // The child is reaped and its pid may be reused, so the destructor must no longer signal it.
    // The returned status is the raw wait status, to be read with WIFEXITED and the like.
    pid_ = -1;
    return status;
}

std::string ServerProcess::Out()
{
    return ReadFile("server.out");
}

std::string ServerProcess::Err()
{
    return ReadFile("server.err");
}

std::string ServerProcess::Both()
{
    return "stdout:\n" + Out() + "stderr:\n" + Err();
}

uint16_t WriteFreePortFile(const TempFolder& folder)
{
    const uint16_t port = FreePort();
    folder.Write("HttpPort.txt", std::to_string(port) + "\r\n");
    return port;
}

void LinkSampleExtensions(const std::vector<std::string>& names)
{
    std::filesystem::create_directory("cgi");
    for (const std::string& name : names)
        std::filesystem::create_symlink(std::string(DORVEL_EXTENSIONS_DIR) + "/" + name, "cgi/" + name);
}

::testing::AssertionResult StartsUp(const ServerProcess& server)
{
    if (!server.Started())
        return ::testing::AssertionFailure() << "the program could not be started";
    // A live process is not enough: the start-up record is what shows that the server got going.
    if (!WaitUntil(LogStartsWithStartup))
        return ::testing::AssertionFailure() << "no start-up record; output:\n" << ServerProcess::Both();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult EndsNormallyOn(int signal, ServerProcess& server)
{
    server.Signal(signal);
    const int status = server.WaitExit();
    // A server killed by the signal fails WIFEXITED, so it has to handle the signal and exit with
    // 0 to pass.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure() << "status " << status << "; output:\n" << ServerProcess::Both();
    return ::testing::AssertionSuccess();
}

bool LogStartsWithStartup()
{
    return ReadFile("VOZAZAVED.TXT").starts_with(kStartupLine);
}

std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    const std::string log = ReadFile("VOZAZAVED.TXT");
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find("\r\n", at);
        // Text after the last line break still counts as a line: "a\r\nb" gives "a" and "b", while
        // "a\r\n" gives only "a". A lone \r or \n does not split, so it stays visible inside its
        // record.
        if (end == std::string::npos) {
            lines.push_back(log.substr(at));
            break;
        }
        lines.push_back(log.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string LoopbackHostName()
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string name;
    return SockHostByAddr(address, name) ? name : "Unknown";
}

} // namespace dorvel::test
