/*
 * Watches the descriptor from WatchEndSignals in the event loop and emits Received when it turns
 * readable.
 */
#include "TermSignals.h"

#include "EndSignals.h"
#include "Exception.h"
#include "FileSystem.h"

#include <QSocketNotifier>

#include <cerrno>

TTermSignals::TTermSignals(QObject* parent) : QObject(parent)
{
    wakeRead_ = dorvel::WatchEndSignals();
    if (wakeRead_ < 0)
        throw dorvel::Exception(dorvel::SysErrorText(errno));
    notifier_ = new QSocketNotifier(wakeRead_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTermSignals::Drain);
}

void TTermSignals::Drain()
{
    // Drained before the signal: the notifier fires again while unread bytes are left.
    dorvel::DrainEndSignals(wakeRead_);
    emit Received();
}
