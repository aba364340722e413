// The synchronous hand-off on Qt's event loop: a posted event wakes the main
// thread, whose handler runs the queued steps. Posted events are delivered in
// modal dialogs and message boxes too.
#pragma once

#include "Thread.h"

#include <QObject>

#include <atomic>

class TQtDispatcher : public QObject, public dorvel::MainThreadDispatcher {
    Q_OBJECT
public:
    // Construct on the main thread, after the application object.
    explicit TQtDispatcher(QObject* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void WakeMainThread() override;

private:
    // One wake event at a time: its handler runs every step queued so far.
    std::atomic<bool> wakePosted_ { false };
};
