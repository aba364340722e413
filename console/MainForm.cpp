#include "MainForm.h"

#include "ui_MainForm.h"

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
#include "HitTools.h"
#include "HitsOpener.h"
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
#include <QKeyEvent>
#include <QScreen>
#include <QSessionManager>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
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

TMainForm::TMainForm(std::vector<std::string> params, dorvel::MainThreadDispatcher& dispatcher, bool localOnly,
                     QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TMainForm>()), feed_(new THitFeed(TUserLocale::System(), this)),
      server_(dispatcher, *feed_), params_(std::move(params)), localOnly_(localOnly)
{
    // The records of hits whose workers do not wait are written a batch at
    // a time: one write for many.
    feed_->HoldRecordsFor(dispatcher);
    ui_->setupUi(this);
    shownAddress_ = ui_->ServerAddress->text();
    KeepSystemMenuFont();
    SizeLabelsToText();
    FitPortField();
    SetUpHitList();
    ConnectHandlers();
    PlaceCentred();
    FormCreate();
}

TMainForm::~TMainForm()
{
    FormDestroy();
}

THitDetailForm* TMainForm::HitDetailForm() const
{
    return hitList_->DetailForm();
}

void TMainForm::KeepSystemMenuFont()
{
    // The menu bar shows the system's menu font, not the window's.
    ui_->MainMenu1->setFont(QApplication::font("QMenuBar"));
}

void TMainForm::SizeLabelsToText()
{
    // The panel's labels size themselves to their text, whatever font the
    // system substitutes for the layout's.
    for (QLabel* label : ui_->Panel1->findChildren<QLabel*>())
        label->adjustSize();
}

void TMainForm::FitPortField()
{
    // A port has up to five digits; the layout's width holds fewer in the
    // fonts substituted here, and a cut port misleads.
    QStyleOptionFrame option;
    option.initFrom(ui_->EdHttpPort);
    option.lineWidth = ui_->EdHttpPort->hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, ui_->EdHttpPort) : 0;
    const QMargins margins = ui_->EdHttpPort->textMargins() + ui_->EdHttpPort->contentsMargins();
    // 2 + 2: the edit's own inner margin on each side.
    const QSize text(ui_->EdHttpPort->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 4 + margins.left() + margins.right(),
                     ui_->EdHttpPort->fontMetrics().height());
    const int width = style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, ui_->EdHttpPort).width();
    ui_->EdHttpPort->setFixedWidth(std::max(ui_->EdHttpPort->minimumWidth(), width));
}

void TMainForm::SetUpHitList()
{
    hitList_ = new THitTools(ui_->ListView1, feed_->Rows(), ui_->ClientLayout, Locale(),
        { [this] { return ServerPort(); }, [this] { return shownAddress_; },
          [this](const QString& path) { feed_->KeepPrivate(dorvel::FullPath(QFile::encodeName(path).toStdString())); } },
        this);
    ui_->File1->insertAction(ui_->Exit1, hitList_->Opener()->OpenAction());
    ui_->File1->insertAction(ui_->Exit1, hitList_->Opener()->OpenLastAction());
    hitList_->EnableResend(feed_);
    ui_->File1->insertAction(ui_->Exit1, hitList_->SaveAction());
    ui_->File1->insertSeparator(ui_->Exit1);
    // Open Last Session says why it is disabled.
    ui_->File1->setToolTipsVisible(true);
    connect(ui_->File1, &QMenu::aboutToShow, hitList_->Opener(), &THitsOpener::UpdateLastSession);
    hitColumns_ = ::SetUpHitList(ui_->ListView1, feed_->Rows(), Locale());
}

void TMainForm::SetUpOpenDialog()
{
    // Made when first asked for: a chooser's folder model watches its folder
    // on a thread of its own and reads it again whenever a file there
    // changes, also while nobody chooses anything.
    if (openDialog_)
        return;
    openDialog_ = new QFileDialog(this);
    openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    openDialog_->setFileMode(QFileDialog::ExistingFile);
    // Qt's own chooser: the same on every desktop, and it can show each
    // filter's caption apart from its patterns.
    openDialog_->setOption(QFileDialog::DontUseNativeDialog);
    openDialog_->setOption(QFileDialog::HideNameFilterDetails);
    openDialog_->setNameFilters({
        QStringLiteral("Html File (*.Htm , *.Html) (*.Htm *.Html)"),
        QStringLiteral("ISAPI Application File (*.DLL) (*.dll)"),
        QStringLiteral("CGI    Application File (*.EXE) (*.exe)"),
    });
}

void TMainForm::ConnectHandlers()
{
    connect(ui_->EdMainPageFile, &QLineEdit::textChanged, this, &TMainForm::KeepMainPageFile);
    connect(feed_, &THitFeed::ErrorStatusChanged, ui_->ErrorLab, &TElidedLabel::SetFullText);
    connect(feed_, &THitFeed::TickDue, this, &TMainForm::HoldDrawing);
    connect(feed_, &THitFeed::Tick, this, &TMainForm::Draw);
    connect(ui_->Exit1, &QAction::triggered, this, [this] { Guard([this] { Exit1Click(); }); });
    connect(ui_->ClearLog1, &QAction::triggered, this, [this] { Guard([this] { ClearLog1Click(); }); });
    connect(ui_->CopyLogtoClipboard1, &QAction::triggered, this, [this] { Guard([this] { CopyLogtoClipboard1Click(); }); });
    connect(ui_->BitBtn1, &QPushButton::clicked, this, [this] { Guard([this] { BitBtn1Click(); }); });
    connect(ui_->SpeedButton1, &QToolButton::clicked, this, [this] { Guard([this] { SpeedButton1Click(); }); });
    // A double-click anywhere in the list opens the selected row, also below
    // the last row; the view's own doubleClicked fires only over a row.
    ui_->ListView1->viewport()->installEventFilter(this);
    ui_->ListView1->installEventFilter(this);
    ui_->ServerAddress->installEventFilter(this);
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
    const QMargins margins = ui_->ClientLayout->contentsMargins();
    QSize size(std::max(qRound(711 * scale), hitColumns_->WholeWidth() + margins.left() + margins.right()),
               qRound(430 * scale) + ui_->MainMenu1->sizeHint().height() + hitList_->Bar()->sizeHint().height() + ui_->ClientLayout->spacing());
    resize(size.expandedTo(minimumSizeHint()));
    KeepOnScreen();
}

void TMainForm::KeepOnScreen()
{
    const QScreen* display = screen();
    if (!display)
        return;
    // Under Qt's own scaling (QT_SCALE_FACTOR=1.5) the screen's size in
    // scaled pixels is rounded: 1366 device pixels give 911, and 911 scaled
    // ones would take 1367. The window, its frame included once the window
    // system has framed it, keeps within the device's pixels.
    const QRect room = display->availableGeometry();
    const qreal ratio = display->devicePixelRatio();
    const auto whole = [ratio](int length) { return static_cast<int>(std::floor(std::floor(length * ratio) / ratio)); };
    const QSize frame = frameGeometry().size() - size();
    resize(size().boundedTo(QSize(whole(room.width()), whole(room.height())) - frame));
    QRect placed = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frameGeometry().size(), room);
    placed.moveLeft(std::max(placed.left(), room.left()));
    placed.moveTop(std::max(placed.top(), room.top()));
    move(placed.topLeft());
}

void TMainForm::FormCreate()
{
    try {
        ui_->EdMainPageFile->setText(FromText(dorvel::MainPageFromParams(params_)));
        baseDir_ = dorvel::CurrentFolder() + '/';
        servedCaption_ = windowTitle();
        ShowServedFolder();
        feed_->KeepPrivate(dorvel::FullPath(baseDir_ + dorvel::kPortFileName));
        feed_->KeepPrivate(dorvel::FullPath(dorvel::kLogFileName));
        const std::string faultNote = dorvel::FullPath(baseDir_ + dorvel::kFaultNoteName);
        feed_->KeepPrivate(faultNote);
        // What ended the last run, said once; the path is fixed before any
        // extension can fault, so the fault handler allocates nothing.
        const std::string lastFault = dorvel::TakeFaultNote(faultNote);
        dorvel::SetFaultNotePath(faultNote);
        ui_->EdHttpPort->setText(FromText(
            dorvel::ReadPortText(baseDir_ + dorvel::kPortFileName, ToText(ui_->EdHttpPort->text()), &portTextUtf16_)));
        feed_->StartCounting();
        StartServer();
        feed_->AddStartupHit();
        if (!lastFault.empty())
            feed_->SetErrorStatus("The last run ended: " + lastFault);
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
        if (StartFailed() && !server_.HasSocket())
            return;
        ShowException(this, e.what());
    }
}

bool TMainForm::StartFailed() const
{
    // The listener exists once the server has started whole.
    return server_.Listener() == nullptr;
}

void TMainForm::StartServer()
{
    const std::string portText = ToText(ui_->EdHttpPort->text());
    const std::optional<uint16_t> port = dorvel::PortFromText(portText);
    if (!port || portTextUtf16_) {
        // Never another port: a server on a port nobody asked for (80 as
        // root on every interface) is worse than none.
        // The box's text goes to the terminal too: the refusal is said once.
        const std::string refusal = dorvel::PortTextRefusal(portText, baseDir_ + dorvel::kPortFileName, portTextUtf16_);
        ShowErrorBox(this, QStringLiteral("Error"),
                     refusal + "\nCorrect the file (or type a port in the Port field of a running window and press "
                               "Save), then start again.");
        RequestEnd();
        return;
    }
    try {
        server_.StartServer(
            *port,
            [this](const std::string& name, const std::string& address) {
                SetAutoSizeText(ui_->ServerName, FromText(name));
                ShowServerAddress(address);
            },
            localOnly_);
    } catch (const dorvel::EStartFailed& e) {
        // The box keeps its words and adds why and what to do: a user started
        // from the menu never sees the terminal. The box's text goes to the
        // terminal as well, so the cause is said there once, in it.
        const std::string help = StartFailureHelp(e.Cause(), baseDir_ + dorvel::kPortFileName);
        ShowErrorBox(this, QStringLiteral("Error"), help.empty() ? e.Message() : e.Message() + "\n\n" + help);
        RequestEnd();
        return;
    }
    const uint16_t bound = server_.Port();
    std::printf("Serving %s on port %u%s: http://127.0.0.1:%u/\n", dorvel::CurrentFolder().c_str(), bound,
                localOnly_ ? " for this machine only" : "", bound);
    std::fflush(stdout);
}

void TMainForm::ShowServerAddress(const std::string& resolved)
{
    // The server listens on every local address; the one the name resolves
    // to is often a loopback one, which no other machine can use.
    const std::vector<dorvel::TLocalAddress> local = dorvel::LocalIPv4Addresses();
    shownAddress_ = FromText(dorvel::ShownAddress(resolved, local));
    // Served to this machine alone, the address shown is not one others can
    // use: the window says so beside it (copies take the address alone).
    SetAutoSizeText(ui_->ServerAddress,
                    localOnly_ ? shownAddress_ + QStringLiteral(" (this machine only)") : shownAddress_);
    QStringList all;
    if (localOnly_) {
        all << QStringLiteral("127.0.0.1");
        if (!dorvel::LocalIPv6Addresses().empty())
            all << QStringLiteral("::1");
    } else {
        for (const dorvel::TLocalAddress& address : local)
            all << FromText(address.Dotted);
        if (all.isEmpty())
            all << FromText(resolved);
        for (const std::string& address : dorvel::LocalIPv6Addresses())
            all << FromText(address);
    }
    ui_->ServerAddress->setToolTip(QStringLiteral("Reachable %1at %2\nDouble-click copies the address shown.")
                                  .arg(localOnly_ ? QStringLiteral("from this machine only ") : QString(),
                                       all.join(QStringLiteral(", "))));
}

void TMainForm::ShowServedFolder()
{
    // Requests are served from the current folder, which the chooser may
    // change; the caption says which, since nothing else in the window does.
    setWindowTitle(QStringLiteral("%1 - %2").arg(servedCaption_, FromText(dorvel::CurrentFolder())));
}

void TMainForm::KeepSession()
{
    const QString failure = hitList_->Opener()->KeepSession({ ServerPort(), shownAddress_ });
    if (!failure.isEmpty())
        dorvel::TerminalLine(failure.toLocal8Bit().toStdString());
}

void TMainForm::StopServer()
{
    server_.StopServer();
}

uint16_t TMainForm::ServerPort() const
{
    if (const uint16_t port = server_.Port())
        return port;
    return dorvel::PortFromText(ToText(ui_->EdHttpPort->text())).value_or(0);
}

void TMainForm::ShowHitCount()
{
    const QString text = Locale().FormatHits(feed_->HitCount());
    // Digits share one width in the fonts of a desktop, so the label needs
    // measuring only when its text grows or shrinks by a character.
    const bool sameLength = text.size() == ui_->NumHits->text().size();
    ui_->NumHits->setText(text);
    if (!sameLength)
        ui_->NumHits->adjustSize();
}

void TMainForm::KeepMainPageFile(const QString& text)
{
    // Workers read a copy on their own threads; the edit is main-thread only.
    feed_->SetMainPageFile(ToText(text));
}

void TMainForm::HoldDrawing()
{
    // The error status is the one thing set between ticks; the counter and
    // the list change at the tick. Holding the whole client area would draw
    // all of it again at every tick, the panel and captions included.
    ui_->ErrorLab->setUpdatesEnabled(false);
}

void TMainForm::Draw(bool countChanged, bool rowsAdded)
{
    if (countChanged)
        ShowHitCount();
    if (rowsAdded)
        hitList_->BeforeNewRows();
    feed_->Rows()->ShowNewRows();
    ui_->ErrorLab->setUpdatesEnabled(true);
    if (rowsAdded)
        hitList_->AfterNewRows();
}

void TMainForm::Exit1Click()
{
    QCoreApplication::quit();
}

void TMainForm::ClearLog1Click()
{
    // Rows the view has not learned of yet go too.
    feed_->Rows()->Clear();
}

void TMainForm::CopyLogtoClipboard1Click()
{
    QString text;
    const THitListModel& rows = *feed_->Rows();
    for (int row = 0; row < rows.Count(); ++row) {
        if (row > 0)
            text += u'\n';
        const THitRow& hit = rows.Row(row);
        const std::string number = ShownHitNumber(hit.Hit);
        text += hit.Time + u',' + FromText(dorvel::LogRecordText(dorvel::RecordOf(hit.Hit, number)));
    }
    QGuiApplication::clipboard()->setText(text);
}

void TMainForm::BitBtn1Click()
{
    // Read at the next start; the running server keeps its port. A text the
    // next start would refuse is not written.
    const std::string portText = ToText(ui_->EdHttpPort->text());
    if (!dorvel::PortFromText(portText)) {
        ShowErrorBox(this, QStringLiteral("Dorvel Server"), dorvel::PortTextRefusal(portText, {}) + " Nothing was saved.");
        return;
    }
    dorvel::WritePortText(baseDir_ + dorvel::kPortFileName, portText);
}

void TMainForm::SpeedButton1Click()
{
    SetUpOpenDialog();
    openDialog_->setDirectory(FromText(baseDir_));
    if (!chosenFile_.isEmpty())
        openDialog_->selectFile(chosenFile_);
    if (openDialog_->exec() != QDialog::Accepted || openDialog_->selectedFiles().isEmpty())
        return;
    const QFileInfo chosen(openDialog_->selectedFiles().constFirst());
    chosenFile_ = QDir::toNativeSeparators(chosen.absoluteFilePath());
    ui_->EdMainPageFile->setText(chosenFile_);
    // The system relies on the chooser making the chosen file's folder the
    // current one: requests and the log file follow it from now on.
    QDir::setCurrent(chosen.absolutePath());
    feed_->KeepPrivate(dorvel::FullPath(dorvel::kLogFileName));
    ShowServedFolder();
}

void TMainForm::ServerAddressDblClick()
{
    QGuiApplication::clipboard()->setText(shownAddress_);
}

void TMainForm::ListView1DblClick()
{
    hitList_->ShowDetails();
}

void TMainForm::FormShow()
{
    // The main window is shown once per run, so the browser opens at most
    // once; never after a failed start, when the port may be another
    // program's.
    if (params_.empty() || browserAsked_ || StartFailed())
        return;
    browserAsked_ = true;
    const QUrl url = LocalServerUrl(ServerPort());
    if (QDesktopServices::openUrl(url))
        return;
    // Qt's own remark (a platform that "does not support" opening URLs) is
    // dropped at the program entry: this line says it in a user's terms.
    const QString platform = QGuiApplication::platformName();
    const bool display = platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    dorvel::TerminalLine("No browser opened on " + url.toString().toStdString()
                         + (display ? ": the desktop found no program to open it with."
                                    : ": there is no display to show it on."));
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
    if (event->spontaneous())
        return;
    // The frame is known once the window is shown.
    if (!keptOnScreen_ && !isMaximized() && !isFullScreen()) {
        keptOnScreen_ = true;
        KeepOnScreen();
    }
    Guard([this] { FormShow(); });
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->ServerAddress && event->type() == QEvent::MouseButtonDblClick) {
        Guard([this] { ServerAddressDblClick(); });
        return true;
    }
    if (watched == ui_->ListView1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        Guard([this] { ListView1DblClick(); });
        return true;
    }
    // Return on a row opens it as a double-click does. A caption edited in
    // place has its own editor, which keeps its Return.
    if (watched == ui_->ListView1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Guard([this] { ListView1DblClick(); });
            return true;
        }
        if (key == Qt::Key_Home || key == Qt::Key_End) {
            SelectEndRow(key == Qt::Key_End, static_cast<QKeyEvent*>(event)->modifiers() & Qt::ShiftModifier);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::SelectEndRow(bool last, bool extend)
{
    // In a list of records Home and End go to the first and last record, with
    // Ctrl as without: a table's own Home and End move along the columns, and
    // its Ctrl+End moves without selecting, so that Return would open
    // another row than the one in sight.
    QAbstractItemModel* rows = ui_->ListView1->model();
    const int count = rows->rowCount();
    if (count == 0)
        return;
    QItemSelectionModel* selection = ui_->ListView1->selectionModel();
    const QModelIndex current = selection->currentIndex();
    const QModelIndex target = rows->index(last ? count - 1 : 0, std::max(current.column(), 0));
    if (extend && current.isValid()) {
        selection->select(QItemSelection(current, target), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
    } else {
        selection->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    ui_->ListView1->scrollTo(target);
}

void TMainForm::Guard(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(this, e.what());
    }
}
