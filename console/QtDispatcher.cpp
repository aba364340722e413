#include "QtDispatcher.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

TQtDispatcher::TQtDispatcher(QObject* parent) : QObject(parent) {}

bool TQtDispatcher::event(QEvent* event)
{
    if (event->type() != kWakeEvent)
        return QObject::event(event);
    // Cleared before the queue is read: a step queued from now on posts a
    // new wake, one queued before is run here.
    wakePosted_ = false;
    CheckSynchronize();
    return true;
}

void TQtDispatcher::WakeMainThread()
{
    // The event only wakes; the steps and their waiters live in the queue of
    // the base class, so a wake that finds nothing to do is harmless.
    if (wakePosted_.exchange(true))
        return;
    try {
        QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
    } catch (...) {
        // No wake is on its way: the next step queued tries again.
        wakePosted_ = false;
        throw;
    }
}
