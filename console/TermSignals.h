// SIGTERM, SIGHUP and SIGINT as a Qt signal on the main thread, so that they
// end the program the normal way (the server stopped on the way out).
#pragma once

#include <QObject>

class QSocketNotifier;

class TTermSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one object per process. Throws dorvel::Exception
    // when the wake-up pipe cannot be made.
    explicit TTermSignals(QObject* parent = nullptr);

signals:
    void Received();

private:
    void Drain();

    int wakeRead_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};
