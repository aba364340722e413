// The synchronous hand-off on Qt's event loop: a posted event wakes the main
// thread, whose handler runs the queued steps. Posted events are delivered in
// modal dialogs and message boxes too.
#pragma once

#include "Thread.h"

#include <QObject>

#include <atomic>
#include <chrono>

class QTimer;

class TQtDispatcher : public QObject, public dorvel::MainThreadDispatcher {
    Q_OBJECT
public:
    // Construct on the main thread, after the application object.
    explicit TQtDispatcher(QObject* parent = nullptr);

    // Each run of the queue costs a wake of the main thread and, for hits,
    // a log write and the look-up before it. Posted steps (a hit's count,
    // its record and its close after the batch) need nothing back at once.
    // So once a run has ended kGatherFrom or more posted steps' batches
    // (closes of hits that ended together: many clients at once), posted
    // steps wake nobody: the queue is run kGatherPosted later instead, with
    // all that came meanwhile, and again for as long as such a run finds
    // kGatherFrom. A step that is waited for wakes at once, and a lone
    // client's hits, one after the other, never start a gathering: its next
    // request may wait for the close.
    static constexpr std::chrono::milliseconds kGatherPosted { 2 };
    static constexpr uint64_t kGatherFrom = 2;

protected:
    bool event(QEvent* event) override;
    void WakeMainThread() override;
    void WakeMainThreadForPosted() override;

private:
    // Runs the queue; whether the run ended kGatherFrom or more posted
    // steps' batches.
    bool RunFindsManyClients();
    // Runs the queue, and gathers posted steps from now on when the run
    // ended kGatherFrom after steps.
    void RunQueue();
    // gather_'s time is up: runs what came meanwhile, and goes on gathering
    // when that ended kGatherFrom posted steps' batches.
    void GatherEnded();
    // The loop ends: what was gathered is run now, not dropped.
    void RunGathered();

    // One wake event at a time: its handler runs every step queued so far.
    std::atomic<bool> wakePosted_ { false };
    // Posted steps wake nobody: gather_ runs the queue. Set and cleared by
    // the main thread, read by any.
    std::atomic<bool> gathering_ { false };
    QTimer* gather_;
};
