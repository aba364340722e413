#include "EndSignals.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <fcntl.h>
#include <unistd.h>

namespace dorvel {

namespace {

// The self-pipe: the handler may only do async-signal-safe work, so it writes
// one byte and the main loop does the rest.
int wakeWrite = -1;

void OnSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    const ssize_t ignored = write(wakeWrite, &byte, 1);
    (void)ignored;
    errno = saved;
}

} // namespace

int WatchEndSignals()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    wakeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Restart: the signal may land on an engine thread blocked in a socket call.
    action.sa_flags = SA_RESTART;
    for (const int signal : { SIGTERM, SIGHUP, SIGINT })
        sigaction(signal, &action, nullptr);
    return fds[0];
}

void DrainEndSignals(int readEnd)
{
    char buffer[64];
    while (read(readEnd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace dorvel
