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
    CheckSynchronize();
    return true;
}

void TQtDispatcher::WakeMainThread()
{
    // The event only wakes; the steps and their waiters live in the queue of
    // the base class, so a wake that finds nothing to do is harmless.
    QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
}
