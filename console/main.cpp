// Program entry: the application, its two windows, the message loop, and the
// way out.
#include "HitDetailForm.h"
#include "MainForm.h"
#include "QtDispatcher.h"
#include "Sockets.h"
#include "TermSignals.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The program's parameters: what is left once Qt has taken its own options.
std::vector<std::string> Params(int argc, char* argv[])
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

} // namespace

int main(int argc, char* argv[])
{
    dorvel::KeepStdDescriptorsOpen();
    QApplication app(argc, argv);
    // The console library's pictures: a static library's resources are
    // registered by hand.
    Q_INIT_RESOURCE(resources);
    QApplication::setApplicationName(QStringLiteral("Dorvel Server"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/dorvel.png")));

    // Never freed: engine threads may reach the dispatcher and the main
    // window until the process ends, so neither is destroyed under them.
    auto* dispatcher = new TQtDispatcher;
    TMainForm* MainForm = nullptr;
    THitDetailForm* HitDetailForm = nullptr;

    auto* termSignals = new TTermSignals(&app);
    QObject::connect(termSignals, &TTermSignals::Received, &app, &QCoreApplication::quit);

    // Start-up runs inside the loop, so that a request to end (a signal, or
    // the fatal box of a failed start) ends the loop even while a start-up
    // box is open. Handed-off steps wait until start-up is over.
    QTimer::singleShot(0, &app, [&] {
        MainForm = new TMainForm(Params(argc, argv), *dispatcher);
        MainForm->show();
        HitDetailForm = new THitDetailForm(MainForm);
        MainForm->HitDetailForm = HitDetailForm;
        dispatcher->SetRunning(true);
    });
    const int exitCode = QApplication::exec();
    dispatcher->SetRunning(false);

    if (MainForm) {
        HitDetailForm->hide();
        MainForm->hide();
        MainForm->FormDestroy();
    }
    // Without destructors: threads still serving a connection end here.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
