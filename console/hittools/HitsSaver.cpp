#include "HitsSaver.h"

#include "ErrorBox.h"
#include "HarExport.h"
#include "HitFilterModel.h"
#include "HitListModel.h"
#include "HitsFile.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace {

// Where Save Hits As starts: the user's documents folder (the home folder
// without one), never the served folder, where a session would be served.
QString DocumentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

} // namespace

THitsSaver::THitsSaver(THitFilterModel* filter, TUserLocale locale, Hooks hooks, QWidget* window)
    : QObject(window), filter_(filter), locale_(std::move(locale)), hooks_(std::move(hooks)), window_(window)
{
    action_ = new QAction(QStringLiteral("Save Hits &As..."), this);
    action_->setShortcut(QKeySequence::Save);
    action_->setToolTip(QStringLiteral("The rows the filter shows, as a HAR or CSV file"));
    connect(action_, &QAction::triggered, this, &THitsSaver::SaveHitsAs);

    // Qt's own chooser, which never changes the current folder: the log file
    // is written there.
    dialog_ = new QFileDialog(window, QStringLiteral("Save Hits As"));
    dialog_->setObjectName(QStringLiteral("SaveHitsDialog"));
    dialog_->setOption(QFileDialog::DontUseNativeDialog);
    dialog_->setAcceptMode(QFileDialog::AcceptSave);
    dialog_->setFileMode(QFileDialog::AnyFile);
    dialog_->setNameFilters({ QStringLiteral("HTTP Archive (*.har)"), QStringLiteral("CSV (*.csv)") });
    dialog_->setDefaultSuffix(QStringLiteral("har"));
    connect(dialog_, &QFileDialog::filterSelected, this, [this](const QString& chosen) {
        dialog_->setDefaultSuffix(chosen.contains(QLatin1String("csv")) ? QStringLiteral("csv") : QStringLiteral("har"));
    });
    dialog_->setDirectory(DocumentsFolder());
    servedHint_ = new QLabel(QStringLiteral("The server serves this folder: a file saved here is kept from clients only "
                                            "while this program runs."),
                             dialog_);
    servedHint_->setObjectName(QStringLiteral("ServedFolderHint"));
    servedHint_->hide();
    // Qt's own chooser lays itself out in a grid: the line goes below it.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog_->layout()))
        grid->addWidget(servedHint_, grid->rowCount(), 0, 1, grid->columnCount());
    connect(dialog_, &QFileDialog::directoryEntered, this, &THitsSaver::UpdateServedHint);
    connect(dialog_, &QFileDialog::currentChanged, this, &THitsSaver::UpdateServedHint);
    if (auto* name = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(name, &QLineEdit::textChanged, this, &THitsSaver::UpdateServedHint);
}

bool THitsSaver::IsServedFolder(const QString& folder)
{
    // A folder not made yet is judged by where its nearest existing parent
    // resolves to.
    QString existing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash <= 0)
            return false;
        rest = existing.mid(slash) + rest;
        existing.truncate(slash);
    }
    const QString asked = QFileInfo(existing).canonicalFilePath() + rest;
    QString served = QDir::current().canonicalPath();
    if (asked.isEmpty() || served.isEmpty())
        return false;
    if (!served.endsWith(u'/'))
        served += u'/';
    return asked + u'/' == served || asked.startsWith(served);
}

void THitsSaver::UpdateServedHint()
{
    const auto* name = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = name ? name->text() : QString();
    const QDir folder = dialog_->directory();
    servedHint_->setVisible(
        IsServedFolder(typed.isEmpty() ? folder.absolutePath() : QFileInfo(folder.absoluteFilePath(typed)).absolutePath()));
}

THitsSaver::~THitsSaver()
{
    if (saver_) {
        saveCancel_ = true;
        saver_->wait();
        delete saver_;
    }
}

std::vector<THitRow> THitsSaver::ShownRows() const
{
    std::vector<THitRow> rows;
    rows.reserve(static_cast<size_t>(filter_->rowCount()));
    for (int row = 0; row < filter_->rowCount(); ++row)
        rows.push_back(filter_->RowAt(row));
    return rows;
}

void THitsSaver::SaveHitsAs()
{
    if (saver_)
        return;
    UpdateServedHint();
    if (dialog_->exec() != QDialog::Accepted || dialog_->selectedFiles().isEmpty())
        return;
    SaveShownRows(dialog_->selectedFiles().constFirst());
}

bool THitsSaver::SaveShownRows(const QString& path)
{
    if (saver_)
        return false;
    // The rows as they are now: rows added or cleared meanwhile do not
    // change the file.
    saveRows_ = ShownRows();
    savePath_ = path;
    // A session holds every client's headers and posted forms: saved where
    // the server serves, it is one of the private files, as the log is,
    // from before it appears.
    const QFileInfo file(path);
    if (hooks_.KeepPrivate && IsServedFolder(file.absolutePath()))
        hooks_.KeepPrivate(file.absoluteFilePath());
    saveFailure_.clear();
    saveDone_ = 0;
    saveCancel_ = false;
    THarSource source;
    source.Port = hooks_.Port ? hooks_.Port() : 80;
    source.ServerAddress = hooks_.ServerAddress ? hooks_.ServerAddress() : QString();
    // Off the main thread, which keeps serving the window and the clients'
    // hand-offs.
    saver_ = QThread::create([this, source] {
        saveFailure_ = SaveHits(savePath_, saveRows_, source, saveDone_, saveCancel_);
    });
    progress_ = new QProgressDialog(QStringLiteral("Saving %1 hits...").arg(locale_.FormatNumber(static_cast<int64_t>(saveRows_.size()))),
                                       QStringLiteral("Cancel"), 0, static_cast<int>(saveRows_.size()), window_);
    progress_->setWindowTitle(QStringLiteral("Save Hits As"));
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(500);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    connect(progress_, &QProgressDialog::canceled, this, [this] { saveCancel_ = true; });
    auto* ticker = new QTimer(progress_);
    // The dialog itself, not the member: the member is cleared once the save
    // is done, while the dialog and its ticker live on until deleted later.
    connect(ticker, &QTimer::timeout, progress_, [this, dialog = progress_] { dialog->setValue(saveDone_); });
    ticker->start(100);
    connect(saver_, &QThread::finished, this, &THitsSaver::SaveDone);
    saver_->start();
    return true;
}

void THitsSaver::SaveDone()
{
    saver_->wait();
    delete saver_;
    saver_ = nullptr;
    progress_->deleteLater();
    progress_ = nullptr;
    std::vector<THitRow>().swap(saveRows_);
    const QString failure = saveFailure_;
    if (!failure.isEmpty())
        ShowErrorBox(window_, QStringLiteral("Error"), failure.toLocal8Bit().toStdString());
    emit Saved(savePath_, failure);
}
