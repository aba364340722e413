#include "MainForm.h"

#include "BrowserUrl.h"
#include "CommandLine.h"
#include "ElidedLabel.h"
#include "ErrorBox.h"
#include "Exception.h"
#include "FileSystem.h"
#include "ForeignCode.h"
#include "HitColumns.h"
#include "HitDetailForm.h"
#include "Interfaces.h"
#include "HitFilterBar.h"
#include "HitListControls.h"
#include "OneLineDelegate.h"
#include "PortFile.h"
#include "Sockets.h"
#include "StartHelp.h"
#include "Terminal.h"
#include "Text.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QSessionManager>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

namespace {

QString FromText(const std::string& text)
{
    return QString::fromLocal8Bit(text);
}

std::string ToText(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

// Sets a panel label, which sizes itself to its text.
void SetAutoSizeText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

// Ends the main loop the next time it runs; a loop that has not started yet
// ends as soon as it does.
void RequestEnd()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace

TMainForm::TMainForm(std::vector<std::string> params, dorvel::MainThreadDispatcher& dispatcher, QWidget* parent)
    : QMainWindow(parent), Server(dispatcher, *this), params_(std::move(params))
{
    setupUi(this);
    KeepSystemMenuFont();
    SizeLabelsToText();
    FitPortField();
    SetUpHitList();
    SetUpOpenDialog();
    ConnectHandlers();
    PlaceCentred();
    FormCreate();
}

TMainForm::~TMainForm()
{
    FormDestroy();
}

void TMainForm::KeepSystemMenuFont()
{
    // The menu bar shows the system's menu font, not the window's.
    MainMenu1->setFont(QApplication::font("QMenuBar"));
}

void TMainForm::SizeLabelsToText()
{
    // The panel's labels size themselves to their text, whatever font the
    // system substitutes for the layout's.
    for (QLabel* label : Panel1->findChildren<QLabel*>())
        label->adjustSize();
}

void TMainForm::FitPortField()
{
    // A port has up to five digits; the layout's width holds fewer in the
    // fonts substituted here, and a cut port misleads.
    QStyleOptionFrame option;
    option.initFrom(EdHttpPort);
    option.lineWidth = EdHttpPort->hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, EdHttpPort) : 0;
    const QMargins margins = EdHttpPort->textMargins() + EdHttpPort->contentsMargins();
    // 2 + 2: the edit's own inner margin on each side.
    const QSize text(EdHttpPort->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 4 + margins.left() + margins.right(),
                     EdHttpPort->fontMetrics().height());
    const int width = style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, EdHttpPort).width();
    EdHttpPort->setFixedWidth(std::max(EdHttpPort->minimumWidth(), width));
}

void TMainForm::SetUpHitList()
{
    HitRows = new THitListModel(Locale, this);
    HitList = new THitListControls(ListView1, HitRows, ClientLayout, Locale,
        { [this] { return ServerPort(); }, [this] { return ServerAddress->text(); }, [this] { ListView1DblClick(); } }, this);
    File1->insertAction(Exit1, HitList->SaveHitsAction);
    File1->insertSeparator(Exit1);
    ListView1->setItemDelegate(new TOneLineDelegate(ListView1));
    HitColumns = new THitColumns(ListView1, HitRows, Locale);
    // One fixed row height: no row is ever measured.
    ListView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ListView1->verticalHeader()->setDefaultSectionSize(ListView1->fontMetrics().height() + 4);
}

void TMainForm::SetUpOpenDialog()
{
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    // Qt's own chooser: the same on every desktop, and it can show each
    // filter's caption apart from its patterns.
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
    OpenDialog1->setNameFilters({
        QStringLiteral("Html File (*.Htm , *.Html) (*.Htm *.Html)"),
        QStringLiteral("ISAPI Application File (*.DLL) (*.dll)"),
        QStringLiteral("CGI    Application File (*.EXE) (*.exe)"),
    });
}

void TMainForm::ConnectHandlers()
{
    connect(EdMainPageFile, &QLineEdit::textChanged, this, &TMainForm::KeepMainPageFile);
    connect(Exit1, &QAction::triggered, this, [this] { Guard([this] { Exit1Click(); }); });
    connect(ClearLog1, &QAction::triggered, this, [this] { Guard([this] { ClearLog1Click(); }); });
    connect(CopyLogtoClipboard1, &QAction::triggered, this, [this] { Guard([this] { CopyLogtoClipboard1Click(); }); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Guard([this] { BitBtn1Click(); }); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guard([this] { SpeedButton1Click(); }); });
    // A double-click anywhere in the list opens the selected row, also below
    // the last row; the view's own doubleClicked fires only over a row.
    ListView1->viewport()->installEventFilter(this);
    ListView1->installEventFilter(this);
    ServerAddress->installEventFilter(this);
#if QT_CONFIG(sessionmanager)
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &TMainForm::WMQueryEndSession);
#endif
}

void TMainForm::PlaceCentred()
{
    // The layout's size at 96 dots per inch; larger fonts get a window as
    // much larger, and wider still where the screen allows, so that every
    // column of the list shows whole; never less than the panel needs.
    const double scale = std::max(1.0, logicalDpiY() / 96.0);
    // The filter bar takes its height on top of the layout's.
    const QMargins margins = ClientLayout->contentsMargins();
    QSize size(std::max(qRound(711 * scale), HitColumns->WholeWidth() + margins.left() + margins.right()),
               qRound(430 * scale) + MainMenu1->sizeHint().height() + HitList->Bar->sizeHint().height() + ClientLayout->spacing());
    if (const QScreen* display = screen())
        size = size.boundedTo(display->availableGeometry().size());
    resize(size.expandedTo(minimumSizeHint()));
    if (const QScreen* display = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, this->size(), display->availableGeometry()));
}

void TMainForm::FormCreate()
{
    try {
        EdMainPageFile->setText(FromText(dorvel::MainPageFromParams(params_)));
        BaseDir = dorvel::CurrentFolder() + '/';
        servedCaption_ = windowTitle();
        ShowServedFolder();
        privateFiles_.Keep(dorvel::FullPath(BaseDir + dorvel::kPortFileName));
        privateFiles_.Keep(dorvel::FullPath(dorvel::kLogFileName));
        const std::string faultNote = dorvel::FullPath(BaseDir + dorvel::kFaultNoteName);
        privateFiles_.Keep(faultNote);
        // What ended the last run, said once; the path is fixed before any
        // extension can fault, so the fault handler allocates nothing.
        const std::string lastFault = dorvel::TakeFaultNote(faultNote);
        dorvel::SetFaultNotePath(faultNote);
        OpenDialog1->setDirectory(FromText(BaseDir));
        EdHttpPort->setText(FromText(
            dorvel::ReadPortText(BaseDir + dorvel::kPortFileName, ToText(EdHttpPort->text()), &portTextUtf16_)));
        hitCount_ = -1;
        IncHits();
        StartServer();
        addingStartUp_ = true;
        try {
            dorvel::THit startup;
            startup.Message = "Startup";
            AddHit(startup);
        } catch (...) {
            addingStartUp_ = false;
            throw;
        }
        addingStartUp_ = false;
        if (!lastFault.empty())
            SetErrorStatus("The last run ended: " + lastFault);
    } catch (const dorvel::ELogFailed& e) {
        ShowException(this, WithFullStop(e.Message()) + "\n\n" + LogFailureHelp(dorvel::CurrentFolder()));
    } catch (const std::exception& e) {
        ShowException(this, e.what());
    }
}

void TMainForm::FormDestroy()
{
    if (formDestroyed_)
        return;
    formDestroyed_ = true;
    try {
        StopServer();
    } catch (const std::exception& e) {
        // A start that failed before it made a socket leaves none to close:
        // the close check still fails, but for the cause already reported
        // at start-up. Only a stop failure of its own is news.
        if (StartFailed() && Server.ListenSock <= 0)
            return;
        ShowException(this, e.what());
    }
}

bool TMainForm::StartFailed() const
{
    // The listener exists once the server has started whole.
    return Server.Listener() == nullptr;
}

void TMainForm::StartServer()
{
    const std::string portText = ToText(EdHttpPort->text());
    const std::optional<uint16_t> port = dorvel::PortFromText(portText);
    if (!port || portTextUtf16_) {
        // Never another port: a server on a port nobody asked for (80 as
        // root on every interface) is worse than none.
        const std::string refusal = dorvel::PortTextRefusal(portText, BaseDir + dorvel::kPortFileName, portTextUtf16_);
        dorvel::TerminalLine(refusal);
        ShowErrorBox(this, QStringLiteral("Error"),
                     refusal + "\nCorrect the file (or type a port in the Port field of a running window and press "
                               "Save), then start again.");
        RequestEnd();
        return;
    }
    try {
        Server.StartServer(*port, [this](const std::string& name, const std::string& address) {
            SetAutoSizeText(ServerName, FromText(name));
            ShowServerAddress(address);
        });
    } catch (const dorvel::EStartFailed& e) {
        // The box keeps its words and adds why and what to do: a user started
        // from the menu never sees the terminal.
        dorvel::TerminalLine(e.Cause());
        const std::string help = StartFailureHelp(e.Cause(), BaseDir + dorvel::kPortFileName);
        ShowErrorBox(this, QStringLiteral("Error"), help.empty() ? e.Message() : e.Message() + "\n\n" + help);
        RequestEnd();
        return;
    }
    const uint16_t bound = dorvel::SockLocalPort(Server.ListenSock);
    std::printf("Serving %s on port %u: http://127.0.0.1:%u/\n", dorvel::CurrentFolder().c_str(), bound, bound);
    std::fflush(stdout);
}

void TMainForm::ShowServerAddress(const std::string& resolved)
{
    // The server listens on every local address; the one the name resolves
    // to is often a loopback one, which no other machine can use.
    const std::vector<dorvel::TLocalAddress> local = dorvel::LocalIPv4Addresses();
    SetAutoSizeText(ServerAddress, FromText(dorvel::ShownAddress(resolved, local)));
    QStringList all;
    for (const dorvel::TLocalAddress& address : local)
        all << FromText(address.Dotted);
    if (all.isEmpty())
        all << FromText(resolved);
    ServerAddress->setToolTip(QStringLiteral("Reachable at %1\nDouble-click copies the address shown.")
                                  .arg(all.join(QStringLiteral(", "))));
}

void TMainForm::ShowServedFolder()
{
    // Requests are served from the current folder, which the chooser may
    // change; the caption says which, since nothing else in the window does.
    setWindowTitle(QStringLiteral("%1 - %2").arg(servedCaption_, FromText(dorvel::CurrentFolder())));
}

void TMainForm::StopServer()
{
    Server.StopServer();
}

uint16_t TMainForm::ServerPort() const
{
    if (const uint16_t port = dorvel::SockLocalPort(Server.ListenSock))
        return port;
    return dorvel::PortFromText(ToText(EdHttpPort->text())).value_or(0);
}

void TMainForm::IncHits()
{
    // A 32-bit counter that wraps as on Windows, without signed overflow.
    hitCount_ = static_cast<int32_t>(static_cast<uint32_t>(hitCount_) + 1u);
    // The label follows at the next drawing tick: a hit costs far less than
    // formatting and setting it.
    countPending_ = true;
    RefreshSoon(false);
}

void TMainForm::ShowHitCount()
{
    const QString text = Locale.FormatHits(hitCount_);
    // Digits share one width in the fonts of a desktop, so the label needs
    // measuring only when its text grows or shrinks by a character.
    const bool sameLength = text.size() == NumHits->text().size();
    NumHits->setText(text);
    if (!sameLength)
        NumHits->adjustSize();
}

void TMainForm::SetErrorStatus(const std::string& text)
{
    ErrorLab->SetFullText(FromText(text));
    RefreshSoon(false);
}

dorvel::HitKey TMainForm::AddHit(const dorvel::THit& hit)
{
    const std::string number = dorvel::HitNumberText(hit);
    // The log line first: its failure must not lose the row. The model keeps
    // a bounded head of each text.
    std::optional<dorvel::Exception> logFailure;
    try {
        WriteLogFile(dorvel::RecordOf(hit, number));
    } catch (const dorvel::Exception& e) {
        logFailure = e;
    }
    dorvel::HitKey key = 0;
    if (HitRows->Count() >= kMaxHitRows) {
        HitRows->Clear(THitListModel::FreedMemory::Keep);
    } else {
        THitRow row;
        row.Time = Locale.TimeStampNow();
        row.Hit = THitListModel::KeptPart(hit, Locale);
        key = HitRows->Append(std::move(row));
    }
    RefreshSoon(true);
    // Without a window, or with nobody at it, the terminal is the only
    // place that tells that records are missing from the log.
    if (logFailure && unloggedInARow_++ == 0 && !addingStartUp_)
        dorvel::TerminalLine("the log file cannot be written; hits go to the list only until it can: "
                             + logFailure->Message());
    if (!logFailure && unloggedInARow_ > 0) {
        const uint64_t missed = std::exchange(unloggedInARow_, 0);
        dorvel::TerminalLine("the log file is written again; it misses "
                             + (missed == 1 ? std::string("the hit") : "the " + std::to_string(missed) + " hits")
                             + " before this one");
    }
    // A list that works without its log is the window's whole use; the
    // failure still fails the record's log write.
    if (logFailure)
        throw dorvel::ELogFailed(logFailure->Message(), key);
    return key;
}

void TMainForm::PostHitAnswer(dorvel::HitKey key, dorvel::HitAnswer answer)
{
    bool first;
    {
        std::lock_guard lock(postedAnswersMutex_);
        first = postedAnswers_.empty();
        postedAnswers_.push_back({ key, std::move(answer) });
    }
    // The drawing tick takes them, and one is nearly always due: the hit's
    // row asked for it. Only with none due is the main thread woken, once
    // for all the answers that come before it takes them. Pushed before the
    // tick is looked at, and the tick is marked done before it takes the
    // answers: an answer it missed finds it done and wakes the thread.
    if (first && !tickDue_.load())
        QMetaObject::invokeMethod(this, &TMainForm::TakeHitAnswers, Qt::QueuedConnection);
}

void TMainForm::TerminalNote(const std::string& text)
{
    dorvel::TerminalLine(text);
}

void TMainForm::TakeHitAnswers()
{
    std::vector<THitListModel::KeyedAnswer> answers;
    {
        std::lock_guard lock(postedAnswersMutex_);
        answers.swap(postedAnswers_);
    }
    // A row gone by now (Clear Log, the 5000-row rule) has no key to match,
    // and takes nothing.
    HitRows->SetAnswers(std::move(answers));
}

void TMainForm::WriteLogFile(const dorvel::HitViews& record)
{
    dorvel::AppendLogRecord(dorvel::kLogFileName, record);
}

void TMainForm::RefreshSoon(bool rowAdded)
{
    // A hit costs far less than drawing what it changed: a new row lays the
    // list out and redraws every visible row. The counter is set, the list
    // learns of its new rows, the panel and the list are drawn and the list
    // scrolled to its last row once per tick, however many hits came
    // meanwhile; ticks follow each other kBusyRefreshMs apart at the least.
    scrollPending_ = scrollPending_ || rowAdded;
    if (refreshPending_)
        return;
    refreshPending_ = true;
    tickDue_ = true;
    ClientArea->setUpdatesEnabled(false);
    using namespace std::chrono;
    const auto sinceLast = duration_cast<milliseconds>(steady_clock::now() - lastRefresh_).count();
    const auto wait = std::max<int64_t>(kRefreshMs, kBusyRefreshMs - sinceLast);
    QTimer::singleShot(static_cast<int>(wait), this, &TMainForm::Refresh);
}

void TMainForm::Refresh()
{
    lastRefresh_ = std::chrono::steady_clock::now();
    refreshPending_ = false;
    tickDue_ = false;
    TakeHitAnswers();
    if (std::exchange(countPending_, false))
        ShowHitCount();
    const bool rowsAdded = std::exchange(scrollPending_, false);
    if (rowsAdded)
        HitList->BeforeNewRows();
    HitRows->ShowNewRows();
    ClientArea->setUpdatesEnabled(true);
    if (rowsAdded)
        HitList->AfterNewRows();
}

std::string TMainForm::MainPageFile() const
{
    std::lock_guard lock(mainPageMutex_);
    return mainPageFile_;
}

void TMainForm::KeepMainPageFile(const QString& text)
{
    // Workers read the copy on their own threads; the edit is main-thread only.
    std::string copy = ToText(text);
    std::lock_guard lock(mainPageMutex_);
    mainPageFile_ = std::move(copy);
}

bool TMainForm::IsPrivateFile(const std::string& fullPath, const std::string& folder) const
{
    return privateFiles_.IsPrivate(fullPath, folder);
}

bool TMainForm::IsPrivateName(const std::string& fullPath, const std::string& folder) const
{
    return privateFiles_.IsPrivateByName(fullPath, folder);
}

bool TMainForm::IsPrivateOpenFile(const dorvel::FileIdentity& opened, const std::string& folder) const
{
    return privateFiles_.IsPrivateOpen(opened, folder);
}

void TMainForm::Exit1Click()
{
    QCoreApplication::quit();
}

void TMainForm::ClearLog1Click()
{
    // Rows the view has not learned of yet go too.
    HitRows->Clear();
}

void TMainForm::CopyLogtoClipboard1Click()
{
    QString text;
    for (int row = 0; row < HitRows->Count(); ++row) {
        if (row > 0)
            text += u'\n';
        const THitRow& hit = HitRows->Row(row);
        const std::string number = dorvel::HitNumberText(hit.Hit);
        text += hit.Time + u',' + FromText(dorvel::LogRecordText(dorvel::RecordOf(hit.Hit, number)));
    }
    QGuiApplication::clipboard()->setText(text);
}

void TMainForm::BitBtn1Click()
{
    // Read at the next start; the running server keeps its port. A text the
    // next start would refuse is not written.
    const std::string portText = ToText(EdHttpPort->text());
    if (!dorvel::PortFromText(portText)) {
        ShowErrorBox(this, QStringLiteral("Dorvel Server"), dorvel::PortTextRefusal(portText, {}) + " Nothing was saved.");
        return;
    }
    dorvel::WritePortText(BaseDir + dorvel::kPortFileName, portText);
}

void TMainForm::SpeedButton1Click()
{
    OpenDialog1->setDirectory(FromText(BaseDir));
    if (!chosenFile_.isEmpty())
        OpenDialog1->selectFile(chosenFile_);
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty())
        return;
    const QFileInfo chosen(OpenDialog1->selectedFiles().constFirst());
    chosenFile_ = QDir::toNativeSeparators(chosen.absoluteFilePath());
    EdMainPageFile->setText(chosenFile_);
    // The system relies on the chooser making the chosen file's folder the
    // current one: requests and the log file follow it from now on.
    QDir::setCurrent(chosen.absolutePath());
    privateFiles_.Keep(dorvel::FullPath(dorvel::kLogFileName));
    ShowServedFolder();
}

void TMainForm::ServerAddressDblClick()
{
    QGuiApplication::clipboard()->setText(ServerAddress->text());
}

void TMainForm::ListView1DblClick()
{
    // The dialog pages through the view: it must hold every row.
    HitRows->ShowNewRows();
    if (!HitDetailForm || !ListView1->selectionModel()->hasSelection())
        return;
    HitDetailForm->HitList = ListView1;
    connect(HitDetailForm, &THitDetailForm::RowsWanted, HitRows, &THitListModel::ShowNewRows, Qt::UniqueConnection);
    HitDetailForm->exec();
}

void TMainForm::FormShow()
{
    // The main window is shown once per run, so the browser opens at most
    // once; never after a failed start, when the port may be another
    // program's.
    if (params_.empty() || browserAsked_ || StartFailed())
        return;
    browserAsked_ = true;
    QDesktopServices::openUrl(LocalServerUrl(ServerPort()));
}

void TMainForm::WMQueryEndSession(QSessionManager&)
{
    // The session may end; the program ends either way, even when the end of
    // the session is cancelled later.
    RequestEnd();
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        Guard([this] { FormShow(); });
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ServerAddress && event->type() == QEvent::MouseButtonDblClick) {
        Guard([this] { ServerAddressDblClick(); });
        return true;
    }
    if (watched == ListView1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        Guard([this] { ListView1DblClick(); });
        return true;
    }
    // Return on a row opens it as a double-click does. A caption edited in
    // place has its own editor, which keeps its Return.
    if (watched == ListView1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Guard([this] { ListView1DblClick(); });
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::Guard(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(this, e.what());
    }
}
