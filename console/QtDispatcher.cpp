#include "QtDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

TQtDispatcher::TQtDispatcher(QObject* parent) : QObject(parent), gather_(new QTimer(this))
{
    gather_->setSingleShot(true);
    gather_->setInterval(kGatherPosted);
    connect(gather_, &QTimer::timeout, this, &TQtDispatcher::GatherEnded);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &TQtDispatcher::RunGathered);
}

bool TQtDispatcher::event(QEvent* event)
{
    if (event->type() != kWakeEvent)
        return QObject::event(event);
    // Cleared before the queue is read: a step queued from now on posts a
    // new wake, one queued before is run here.
    wakePosted_ = false;
    RunQueue();
    return true;
}

bool TQtDispatcher::RunFindsManyClients()
{
    const uint64_t before = AfterBatchesRun();
    CheckSynchronize();
    return AfterBatchesRun() - before >= kGatherFrom;
}

void TQtDispatcher::RunQueue()
{
    if (RunFindsManyClients() && !gathering_.exchange(true))
        gather_->start();
}

void TQtDispatcher::GatherEnded()
{
    // Armed again before the run: a step that opens a modal box runs the
    // loop inside it, and what is posted meanwhile, waking nobody, must
    // still be taken there.
    gather_->start();
    if (RunFindsManyClients())
        return;
    gather_->stop();
    // Cleared before the queue is looked at: a step posted from now on
    // wakes the main thread, and one posted before, which woke nobody, is
    // found here.
    gathering_ = false;
    if (Pending() > 0)
        RunQueue();
}

void TQtDispatcher::RunGathered()
{
    if (!gathering_.exchange(false))
        return;
    gather_->stop();
    CheckSynchronize();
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

void TQtDispatcher::WakeMainThreadForPosted()
{
    if (!gathering_.load())
        WakeMainThread();
}
