#include "TermSignals.h"

#include "Exception.h"
#include "FileSystem.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The self-pipe: the handler may only do async-signal-safe work, so it writes
// one byte and the main loop does the rest.
int wakeRead = -1;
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

TTermSignals::TTermSignals(QObject* parent) : QObject(parent)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw dorvel::Exception(dorvel::SysErrorText(errno));
    wakeRead = fds[0];
    wakeWrite = fds[1];
    notifier_ = new QSocketNotifier(wakeRead, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTermSignals::Drain);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Restart: the signal may land on an engine thread blocked in a socket call.
    action.sa_flags = SA_RESTART;
    for (const int signal : { SIGTERM, SIGHUP, SIGINT })
        sigaction(signal, &action, nullptr);
}

void TTermSignals::Drain()
{
    char buffer[64];
    while (read(wakeRead, buffer, sizeof buffer) > 0) {
    }
    emit Received();
}
