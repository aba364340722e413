/*
 * Reads a HAR file on a worker thread and adds its rows to the list on the main thread. OpenFile
 * starts the reader, which fills opened_; the thread's finished signal leads to OpenDone, which
 * takes the result, adds the rows or shows the failure, and emits Opened. A reader_ that is not
 * null means a read is under way, and it blocks a second one. KeepSession goes the other way and
 * hands a copy of the list to KeepLastSession.
 */
#include "HitsOpener.h"

#include "ErrorBox.h"
#include "HarImport.h"
#include "HitFeed.h"
#include "HitListModel.h"
#include "LastSession.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QThread>

#include <chrono>

namespace {

// At exit the session is saved for at most this long: the program never
// hangs on its way out.
constexpr std::chrono::seconds kKeepSessionLimit { 10 };

} // namespace

THitsOpener::THitsOpener(THitListModel* hits, TUserLocale locale, QWidget* window)
    : QObject(window), hits_(hits), locale_(std::move(locale)), window_(window)
{
    open_ = new QAction(QStringLiteral("&Open Hits..."), this);
    open_->setShortcut(QKeySequence::Open);
    open_->setToolTip(QStringLiteral("Adds the hits of a HAR file, this program's or a browser's, as rows marked "
                                     "as from that file: not counted, not logged"));
    connect(open_, &QAction::triggered, this, &THitsOpener::OpenHits);
    openLast_ = new QAction(QStringLiteral("Open &Last Session"), this);
    connect(openLast_, &QAction::triggered, this, [this] { OpenFile(LastSessionPath()); });
    // Needs openLast_ to exist, since it sets that action's state and tooltip.
    UpdateLastSession();

    // Qt's own chooser, which never changes the current folder: the log
    // file is written there.
    dialog_ = new QFileDialog(window, QStringLiteral("Open Hits"));
    dialog_->setObjectName(QStringLiteral("OpenHitsDialog"));
    dialog_->setOption(QFileDialog::DontUseNativeDialog);
    dialog_->setAcceptMode(QFileDialog::AcceptOpen);
    dialog_->setFileMode(QFileDialog::ExistingFile);
    dialog_->setNameFilters({ QStringLiteral("HTTP Archive (*.har)"), QStringLiteral("All files (*)") });
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The system can name a documents folder that does not exist, so it is checked before use.
    dialog_->setDirectory(!documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath());
}

THitsOpener::~THitsOpener()
{
    // The reader writes into what opened_ owns, so it must end before the members are destroyed;
    // deleting a QThread that still runs would also abort the program.
    if (reader_) {
        reader_->wait();
        delete reader_;
    }
}

void THitsOpener::UpdateLastSession()
{
    const QString path = QDir::toNativeSeparators(LastSessionPath());
    const bool kept = QFileInfo(path).isFile();
    // Also off during a read, so OpenDone calls this after it has cleared reader_.
    openLast_->setEnabled(kept && !reader_);
    openLast_->setToolTip(kept ? QStringLiteral("The list as it was when the program last ended: %1").arg(path)
                               : QStringLiteral("No session kept yet: at exit the list is kept in %1").arg(path));
}

void THitsOpener::OpenHits()
{
    // Tested before the chooser opens, so the user is not asked for a file that OpenFile would
    // then refuse.
    if (reader_ || dialog_->exec() != QDialog::Accepted || dialog_->selectedFiles().isEmpty())
        return;
    OpenFile(dialog_->selectedFiles().constFirst());
}

bool THitsOpener::OpenFile(const QString& path)
{
    if (reader_)
        return false;
    openPath_ = path;
    opened_ = std::make_unique<THarOpened>();
    // Taken here because the reader must not touch hits_, which the main thread goes on changing.
    // The lambda likewise gets copies of path, room and locale, and a plain pointer to the result,
    // which nothing else uses until the thread ends.
    const int room = THitFeed::kMaxHitRows - hits_->Count();
    // Off the main thread: a large file takes seconds to parse, and the
    // window keeps serving meanwhile.
    reader_ = QThread::create([opened = opened_.get(), path, room, locale = locale_] { *opened = ReadHarFile(path, locale, room); });
    open_->setEnabled(false);
    openLast_->setEnabled(false);
    // A range of 0 to 0 shows a busy bar, as the reader reports no progress. Reads that take under
    // half a second show no dialog.
    progress_ = new QProgressDialog(QStringLiteral("Opening %1...").arg(QFileInfo(path).fileName()), QString(), 0, 0, window_);
    progress_->setWindowTitle(QStringLiteral("Open Hits"));
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(500);
    progress_->setCancelButton(nullptr);
    // The signal comes from the reader's thread, while this object lives in the main one: Qt
    // queues the call, so OpenDone runs on the main thread.
    connect(reader_, &QThread::finished, this, &THitsOpener::OpenDone);
    reader_->start();
    return true;
}

void THitsOpener::OpenDone()
{
    // The finished signal is sent shortly before the thread has really ended, so it is waited for
    // before the delete and before opened_ is read.
    reader_->wait();
    delete reader_;
    reader_ = nullptr;
    progress_->deleteLater();
    progress_ = nullptr;
    THarOpened opened = std::move(*opened_);
    opened_.reset();
    open_->setEnabled(true);
    UpdateLastSession();
    // Hits came while the file was read: the rows must still fit.
    const int room = THitFeed::kMaxHitRows - hits_->Count();
    // All rows or none: with room for 100 at the start and 40 hits come since, a file of 80 rows
    // is refused whole, as 60 places are left.
    if (opened.Failure.isEmpty() && static_cast<int>(opened.Rows.size()) > room)
        opened.Failure = HarRefusal(openPath_, NoRoomReason(static_cast<qsizetype>(opened.Rows.size()), room, locale_));
    // Taken before the appends, so that Opened can tell where the file's rows begin. On a failure
    // it goes out with a count of 0.
    const int first = hits_->Count();
    int added = 0;
    if (opened.Failure.isEmpty()) {
        // Straight into the rows, never through the feed: they are not
        // counted or logged.
        for (THitRow& row : opened.Rows) {
            hits_->Append(std::move(row));
            ++added;
        }
        hits_->ShowNewRows();
    } else {
        ShowErrorBox(window_, QStringLiteral("Open Hits"), opened.Failure.toLocal8Bit().toStdString());
    }
    emit Opened(openPath_, first, added, opened.Failure);
}

QString THitsOpener::KeepSession(const THarSource& source) const
{
    // Copied from the list itself and not from the filter's view, so rows the filter hides are
    // kept too.
    std::vector<THitRow> rows;
    rows.reserve(static_cast<size_t>(hits_->Count()));
    for (int row = 0; row < hits_->Count(); ++row)
        rows.push_back(hits_->Row(row));
    return KeepLastSession(rows, source, kKeepSessionLimit);
}
