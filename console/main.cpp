// Program entry: the application, its two windows, the message loop, and the
// way out.
#include "CommandLine.h"
#include "ErrorBox.h"
#include "HitDetailForm.h"
#include "MainForm.h"
#include "QtDispatcher.h"
#include "Sockets.h"
#include "TermSignals.h"
#include "Terminal.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using TAsk = dorvel::TCommandLine::TAsk;

constexpr int kExitNormal = 0;
constexpr int kExitStartFailed = 1;

constexpr int kExitWrongOption = 2;

constexpr const char* kUsage = R"(Usage: dorvel-server [OPTION]... [--] [MAIN-PAGE-FILE [NAME-PART]]

Dorvel Server: an HTTP/1.0 server with an operator window. It serves the
folder it is started in (the working folder): files as they are, ISAPI 1.0
extensions (*.dll) run inside the server, programs (*.exe) started hidden.
The window shows every hit: a counter, the last error, a list of hits.

MAIN-PAGE-FILE   the file sent for a request that names none (such as "/").
                 A name without an extension is joined to NAME-PART with a
                 blank. Any parameter also opens the desktop's browser on
                 the server.

Options:
  --local        serve this machine only: listen on 127.0.0.1 and ::1
  -h, --help     show this text and end
  --version      show the version and end
  --             end the options: every later argument is a parameter,
                 also one that starts with "-"
Qt's own options (such as -platform NAME, -style NAME, -display DISPLAY)
are Qt's. Any other argument that starts with "-" is refused: one line on
standard error names it, nothing starts, and the exit status is 2.

In the working folder:
  HttpPort.txt   its first line is the port to listen on: a number from 1
                 to 65535, decimal, or hexadecimal after "$", "x" or "0x";
                 blanks around it are ignored; 80 without a file or with a
                 blank line (ports below 1024 need privileges). Any other
                 text fails the start. Save in the window writes it.
  VOZAZAVED.TXT  the log: one comma-separated line per hit, appended. The
                 folder must be writable; start-up reports a log that
                 cannot be written.

Once the server listens, a line on standard output names the folder and the
port. Every box's text also goes to standard error, with the cause of a
failed start. Without a display (none named, one that cannot be reached, or
QT_QPA_PLATFORM=offscreen) the program runs on Qt's offscreen platform,
saying so on standard error unless asked for it; no box waits for an answer,
and a failed start ends the program at once.
SIGINT (Ctrl+C), SIGTERM and SIGHUP stop the server the normal way.

Exit status: 0 after a normal end; 1 when the start failed (the port text
names no port, the port could not be bound, this machine's name did not
resolve, or a start-up step failed); 2 for a wrong option.

More: README.md in the source tree; man dorvel-server once installed.
)";

// Qt's remarks that tell an operator nothing: a session without a runtime
// folder, a window hint the offscreen platform ignores, and a browser that
// platform cannot open (the main window says why in a line of its own).
bool IsNoise(const QString& message)
{
    return message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))
        || message.contains(QLatin1String("does not support propagateSizeHints"))
        || message.contains(QLatin1String("does not support QPlatformServices::openUrl"));
}

// Whether the program chose the platforms itself: the remarks of a display
// platform that could not connect are then the way to the offscreen one,
// which the program's own line names.
bool platformsChosen = false;
// While Qt starts, a fatal remark (a platform asked for that cannot start)
// is a failed start, not a crash.
bool qtStarting = false;

bool IsFallbackRemark(const QMessageLogContext& context, const QString& message)
{
    const std::string_view category = context.category ? context.category : "";
    return platformsChosen
        && ((category == "qt.qpa.xcb" && message.startsWith(QLatin1String("could not connect to display")))
            || (category == "qt.qpa.plugin" && message.startsWith(QLatin1String("Could not load the Qt platform plugin"))));
}

QtMessageHandler qtHandler = nullptr;

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg && (IsNoise(message) || IsFallbackRemark(context, message)))
        return;
    if (type == QtFatalMsg && qtStarting) {
        qtHandler(QtCriticalMsg, context, message);
        std::fflush(nullptr);
        std::_Exit(kExitStartFailed);
    }
    qtHandler(type, context, message);
}

// Whether the platform is asked for: QT_QPA_PLATFORM, or Qt's own option
// among the arguments Qt reads.
bool PlatformAsked(const std::vector<std::string>& qtArgs)
{
    const char* env = std::getenv("QT_QPA_PLATFORM");
    return (env && *env) || std::find_if(qtArgs.begin(), qtArgs.end(), [](const std::string& arg) {
        return arg == "-platform" || arg == "--platform";
    }) != qtArgs.end();
}

// The platforms Qt would choose, then the offscreen one: a display that is
// not named, or cannot be reached, leaves a program that still serves
// instead of one that aborts in Qt's plugin loader.
const char* ChosenPlatforms()
{
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // Qt's own rule: a Wayland session prefers Wayland, except on GNOME.
    if (session && std::string_view(session) == "wayland"
        && !(desktop && QByteArray(desktop).toLower().contains("gnome")))
        return "wayland;xcb;offscreen";
    return "xcb;offscreen";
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

// Answers --help or --version on standard output.
int Answer(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitNormal : kExitStartFailed;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Help and version before anything starts: no display needed.
    const TAsk early = dorvel::ReadCommandLine(args).Ask;
    if (early == TAsk::Help)
        return Answer(kUsage);
    if (early == TAsk::Version)
        return Answer(std::string("dorvel-server ") + DORVEL_VERSION + "\n");
    dorvel::KeepStdDescriptorsOpen();
    qtHandler = qInstallMessageHandler(FilterQtMessages);

    // Qt reads its options only before "--": after it every argument is a
    // parameter, whatever it looks like.
    const auto [beforeEnd, fromEnd] = dorvel::SplitAtOptionsEnd(args);
    const bool platformAsked = PlatformAsked(beforeEnd);
    if (!platformAsked) {
        platformsChosen = true;
        setenv("QT_QPA_PLATFORM", ChosenPlatforms(), 1);
    }
    std::vector<std::string> qtArgs { argc > 0 ? argv[0] : "dorvel-server" };
    qtArgs.insert(qtArgs.end(), beforeEnd.begin(), beforeEnd.end());
    std::vector<char*> qtArgv;
    for (std::string& arg : qtArgs)
        qtArgv.push_back(arg.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgs.size());
    qtStarting = true;
    QApplication app(qtArgc, qtArgv.data());
    qtStarting = false;
    // Programs and the browser started later choose their own platform.
    if (!platformAsked)
        unsetenv("QT_QPA_PLATFORM");

    std::vector<std::string> left(qtArgv.begin() + 1, qtArgv.begin() + qtArgc);
    left.insert(left.end(), fromEnd.begin(), fromEnd.end());
    const dorvel::TCommandLine line = dorvel::ReadCommandLine(left);
    if (line.Ask == TAsk::WrongOption) {
        // One line: the usage would bury it.
        dorvel::TerminalLine("unknown option \"" + line.Wrong
                             + "\" (a file name that starts with \"-\" goes after \"--\"); try --help");
        return kExitWrongOption;
    }
    if (QGuiApplication::platformName() == QLatin1String("offscreen") && !platformAsked) {
        dorvel::TerminalLine("No display found: starting without a window (Qt offscreen platform).");
        dorvel::TerminalLine("Messages that would appear in a box are printed here. Stop with Ctrl+C.");
    }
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

    auto* termSignals = new TTermSignals(&app);
    QObject::connect(termSignals, &TTermSignals::Received, &app, EndProgram);

    // Start-up runs inside the loop, so that a request to end (a signal, or
    // the fatal box of a failed start) ends the loop even while a start-up
    // box is open. Handed-off steps wait until start-up is over.
    QTimer::singleShot(0, &app, [&] {
        MainForm = new TMainForm(line.Params, *dispatcher, line.LocalOnly);
        MainForm->show();
        dispatcher->SetRunning(true);
        // Without a window a server that did not start serves nobody, and
        // nobody can fix the port and start again.
        if (!display && MainForm->StartFailed())
            EndProgram();
    });
    QApplication::exec();
    dispatcher->SetRunning(false);

    if (MainForm) {
        MainForm->HitDetailForm()->hide();
        MainForm->hide();
        MainForm->FormDestroy();
        MainForm->KeepSession();
    }
    const int exitCode = MainForm && MainForm->StartFailed() ? kExitStartFailed : kExitNormal;
    // Without destructors: threads still serving a connection end here.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
