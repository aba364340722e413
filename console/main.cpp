// Program entry: the application, its two windows, the message loop, and the
// way out.
#include "ErrorBox.h"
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
#include <string_view>
#include <vector>

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitStartFailed = 1;

constexpr const char* kUsage = R"(Usage: dorvel-server [MAIN-PAGE-FILE [NAME-PART]]
       dorvel-server --help | --version

Dorvel Server: an HTTP/1.0 server with an operator window. It serves the
folder it is started in (the working folder): files as they are, ISAPI 1.0
extensions (*.dll) run inside the server, programs (*.exe) started hidden.
The window shows every hit: a counter, the last error, a list of hits.

MAIN-PAGE-FILE   the file sent for a request that names none (such as "/").
                 A name without an extension is joined to NAME-PART with a
                 blank. Any parameter also opens the desktop's browser on
                 the server.

In the working folder:
  HttpPort.txt   its first line is the port to listen on (80 without it;
                 ports below 1024 need privileges). Save in the window
                 writes it.
  VOZAZAVED.TXT  the log: one comma-separated line per hit, appended. The
                 folder must be writable; start-up reports a log that
                 cannot be written.

Once the server listens, a line on standard output names the folder and the
port. Every box's text also goes to standard error, with the cause of a
failed start. Without a display (QT_QPA_PLATFORM=offscreen) no box waits for
an answer, and a failed start ends the program at once.
SIGINT (Ctrl+C), SIGTERM and SIGHUP stop the server the normal way.

Exit status: 0 after a normal end; 1 when the start failed (the port could
not be bound, this machine's name did not resolve, or a start-up step
failed).

More: README.md in the source tree; man dorvel-server once installed.
)";

// The answer to --help or --version, before anything starts; null for a
// program run.
const char* InfoAnswer(int argc, char* argv[])
{
    static const std::string version = std::string("dorvel-server ") + DORVEL_VERSION + "\n";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return kUsage;
        if (arg == "--version")
            return version.c_str();
    }
    return nullptr;
}

// Qt's remarks that tell an operator nothing: a session without a runtime
// folder, and a window hint the offscreen platform ignores.
bool IsNoise(const QString& message)
{
    return message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))
        || message.contains(QLatin1String("does not support propagateSizeHints"));
}

QtMessageHandler qtHandler = nullptr;

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg && IsNoise(message))
        return;
    qtHandler(type, context, message);
}

// Without a display nobody can answer a box or use the window.
bool HasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Ends the program the normal way, also while a box or dialog waits:
// exit() ends every running loop, the boxes' own included; a box asked for
// after that returns at once.
void EndProgram()
{
    QCoreApplication::exit(kExitNormal);
}

// The program's parameters: what is left once Qt has taken its own options.
std::vector<std::string> Params(int argc, char* argv[])
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

} // namespace

int main(int argc, char* argv[])
{
    if (const char* answer = InfoAnswer(argc, argv)) {
        std::fputs(answer, stdout);
        return std::fflush(stdout) == 0 ? kExitNormal : kExitStartFailed;
    }
    dorvel::KeepStdDescriptorsOpen();
    qtHandler = qInstallMessageHandler(FilterQtMessages);
    QApplication app(argc, argv);
    // The console library's pictures: a static library's resources are
    // registered by hand.
    Q_INIT_RESOURCE(resources);
    QApplication::setApplicationName(QStringLiteral("Dorvel Server"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/dorvel.png")));
    const bool display = HasDisplay();
    SetBoxesWait(display);

    // Never freed: engine threads may reach the dispatcher and the main
    // window until the process ends, so neither is destroyed under them.
    auto* dispatcher = new TQtDispatcher;
    TMainForm* MainForm = nullptr;
    THitDetailForm* HitDetailForm = nullptr;

    auto* termSignals = new TTermSignals(&app);
    QObject::connect(termSignals, &TTermSignals::Received, &app, EndProgram);

    // Start-up runs inside the loop, so that a request to end (a signal, or
    // the fatal box of a failed start) ends the loop even while a start-up
    // box is open. Handed-off steps wait until start-up is over.
    QTimer::singleShot(0, &app, [&] {
        MainForm = new TMainForm(Params(argc, argv), *dispatcher);
        MainForm->show();
        HitDetailForm = new THitDetailForm(MainForm);
        MainForm->HitDetailForm = HitDetailForm;
        dispatcher->SetRunning(true);
        // Without a window a server that did not start serves nobody, and
        // nobody can fix the port and start again.
        if (!display && MainForm->StartFailed())
            EndProgram();
    });
    QApplication::exec();
    dispatcher->SetRunning(false);

    if (MainForm) {
        HitDetailForm->hide();
        MainForm->hide();
        MainForm->FormDestroy();
    }
    const int exitCode = MainForm && MainForm->StartFailed() ? kExitStartFailed : kExitNormal;
    // Without destructors: threads still serving a connection end here.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
