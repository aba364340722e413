/*
 * Drives a hit list in a window: filtering, sorting, the row menu, copying, and saving to a file.
 * The view shows the filter model, so a row of the view is mapped to the source before the hit
 * list is asked about it. Whoever adds hits brackets the change with BeforeNewRows and
 * AfterNewRows, which keep the rows being read in place or follow the newest. A save runs on its
 * own thread over a copy of the shown rows, and SaveDone cleans up after it; saver_ is set for as
 * long as one is under way.
 */
#include "HitInspector.h"

#include "BrowserUrl.h"
#include "CurlCommand.h"
#include "ErrorBox.h"
#include "HitFilterBar.h"
#include "HitListModel.h"
#include "HitsCsv.h"
#include "HitsFile.h"
#include "RawRequest.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>

THitListControls::THitListControls(QTableView* view, THitListModel* hits, QBoxLayout* layout, TUserLocale locale,
                                   Hooks hooks, QWidget* window)
    : QObject(window), view_(view), hits_(hits), locale_(std::move(locale)), hooks_(std::move(hooks)), window_(window)
{
    Filter = new THitFilterModel(hits, this);
    view->setModel(Filter);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows that come above the ones in sight move them by whole pixels, and
    // the list scrolls back by as many: nothing the operator reads jumps.
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    Bar = new THitFilterBar(locale_, view->parentWidget());
    layout->insertWidget(layout->indexOf(view), Bar);
    connect(Bar, &THitFilterBar::FilterChanged, this, [this] { Filter->SetFilter(Bar->CurrentFilter()); });
    connect(Bar, &THitFilterBar::NewRowsWanted, this, &THitListControls::GoToNewest);
    for (const auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(Filter, signal, this, &THitListControls::UpdateCount);
    connect(Filter, &QAbstractItemModel::modelReset, this, &THitListControls::UpdateCount);
    // The total grows by rows the filter leaves out too.
    connect(hits, &QAbstractItemModel::rowsInserted, this, &THitListControls::UpdateCount);
    connect(hits, &QAbstractItemModel::modelReset, this, &THitListControls::UpdateCount);
    // Sorting and filtering can both change what is shown, but only the counts need refreshing
    // here; the rows themselves are redrawn by the view.
    connect(Filter, &QAbstractItemModel::layoutChanged, this, &THitListControls::UpdateCount);
    // Clear Log: nothing is new any more.
    connect(hits, &QAbstractItemModel::modelReset, this, [this] {
        newRows_ = 0;
        Bar->SetNewRows(0);
    });

    QHeaderView* header = view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // No arrow at first, matching the filter model, which starts in hit order.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sectionClicked, this, [this, header](int column) {
        Filter->CycleSort(column);
        // Read back from the model, because a third click on a column sets the sort column to -1
        // and the arrow has to go.
        header->setSortIndicator(Filter->sortColumn(), Filter->sortOrder());
    });

    DetailsAction = new QAction(QStringLiteral("&Details..."), this);
    DetailsAction->setToolTip(QStringLiteral("Everything kept of the current row (Return, or a double-click)"));
    connect(DetailsAction, &QAction::triggered, this, [this] {
        if (hooks_.ShowDetails)
            hooks_.ShowDetails();
    });
    CopyRowsAction = new QAction(QStringLiteral("&Copy Rows"), this);
    CopyRowsAction->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the view has the focus, so that Copy in a text field elsewhere
    // still copies that field's text. It needs the action to be added to the view, not just to the
    // menu.
    CopyRowsAction->setShortcutContext(Qt::WidgetShortcut);
    CopyRowsAction->setToolTip(QStringLiteral("The selected rows, tab-separated with a caption line, answer columns included"));
    connect(CopyRowsAction, &QAction::triggered, this, &THitListControls::CopyRows);
    view->addAction(CopyRowsAction);
    CopyCurlAction = new QAction(QStringLiteral("Copy as c&URL"), this);
    connect(CopyCurlAction, &QAction::triggered, this, &THitListControls::CopyCurl);
    OpenInBrowserAction = new QAction(QStringLiteral("Open in &Browser"), this);
    OpenInBrowserAction->setToolTip(QStringLiteral("Asks this server for the same path and query in the browser"));
    connect(OpenInBrowserAction, &QAction::triggered, this, &THitListControls::OpenInBrowser);
    RowMenu = new QMenu(view);
    RowMenu->setToolTipsVisible(true);
    RowMenu->addAction(DetailsAction);
    RowMenu->addSeparator();
    RowMenu->addAction(CopyRowsAction);
    RowMenu->addAction(CopyCurlAction);
    RowMenu->addSeparator();
    RowMenu->addAction(OpenInBrowserAction);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &THitListControls::ShowRowMenu);
    // Lets eventFilter see the view's key presses before the view handles them.
    view->installEventFilter(this);

    SaveHitsAction = new QAction(QStringLiteral("Save Hits &As..."), this);
    SaveHitsAction->setShortcut(QKeySequence::Save);
    SaveHitsAction->setToolTip(QStringLiteral("The rows the filter shows, as a HAR or CSV file"));
    connect(SaveHitsAction, &QAction::triggered, this, &THitListControls::SaveHitsAs);
    FindAction = new QAction(QStringLiteral("&Filter"), this);
    FindAction->setShortcut(QKeySequence::Find);
    FindAction->setShortcutContext(Qt::WindowShortcut);
    connect(FindAction, &QAction::triggered, Bar, &THitFilterBar::FocusText);
    // A shortcut is live only once its action belongs to a widget; adding it to the window makes
    // it work wherever the focus is in that window.
    window->addAction(FindAction);

    // Qt's own chooser, which never changes the current folder: the log file
    // is written there.
    SaveDialog = new QFileDialog(window, QStringLiteral("Save Hits As"));
    SaveDialog->setObjectName(QStringLiteral("SaveHitsDialog"));
    SaveDialog->setOption(QFileDialog::DontUseNativeDialog);
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setFileMode(QFileDialog::AnyFile);
    SaveDialog->setNameFilters({ QStringLiteral("HTTP Archive (*.har)"), QStringLiteral("CSV (*.csv)") });
    SaveDialog->setDefaultSuffix(QStringLiteral("har"));
    // The default suffix is added to a name typed without one, so it has to follow the format
    // chosen: "hits" becomes "hits.csv" under the CSV filter.
    connect(SaveDialog, &QFileDialog::filterSelected, this, [this](const QString& filter) {
        SaveDialog->setDefaultSuffix(filter.contains(QLatin1String("csv")) ? QStringLiteral("csv") : QStringLiteral("har"));
    });
    UpdateCount();
}

THitListControls::~THitListControls()
{
    // A save that runs at the end leaves no file behind.
    if (saver_) {
        // The flag goes first, so that the wait is for a cancelled save and not a full one. The
        // wait is needed because the thread reads and writes members of this object.
        saveCancel_ = true;
        saver_->wait();
        delete saver_;
    }
}

void THitListControls::UpdateCount()
{
    Bar->SetCounts(Filter->rowCount(), hits_->rowCount());
}

// Call this just before hits are added, and AfterNewRows just after: it records the state the
// second call compares with. Calling it late would count no new rows and take the wrong row as the
// anchor.
void THitListControls::BeforeNewRows()
{
    const QScrollBar* scroll = view_->verticalScrollBar();
    // The list follows new rows only when they come at the bottom, the bottom is already in sight
    // and nothing is selected; otherwise the operator is reading and must not be moved.
    follow_ = Filter->InHitOrder() && scroll->value() == scroll->maximum() && !view_->selectionModel()->hasSelection();
    shownBefore_ = Filter->rowCount();
    // 0 stands for no anchor, as when the list is empty or is being followed.
    anchorKey_ = 0;
    const QModelIndex top = view_->indexAt(QPoint(0, 0));
    if (!follow_ && top.isValid()) {
        anchorKey_ = Filter->RowAt(top.row()).Key;
        anchorRow_ = top.row();
    }
}

void THitListControls::AfterNewRows()
{
    // Counts shown rows only, so hits that the filter leaves out do not add to the new-row note.
    const int added = Filter->rowCount() - shownBefore_;
    if (follow_) {
        view_->scrollToBottom();
        newRows_ = 0;
    } else if (added > 0) {
        newRows_ += added;
        // The row that was at the top stays where it was: the list scrolls
        // by the rows that came above it.
        if (anchorKey_ != 0 && hits_->Count() > 0 && anchorKey_ >= hits_->Row(0).Key) {
            // Relies on keys that rise by one from row to row: with a first key of 101, key 140 is
            // source row 39.
            const int source = static_cast<int>(anchorKey_ - hits_->Row(0).Key);
            const QModelIndex at = Filter->mapFromSource(hits_->index(source, 0));
            // An anchor that was at row 5 and is now at row 8 has three rows more above it, so the
            // list scrolls down by three row heights. In hit order new rows come below, the result
            // is 0 and nothing moves.
            const int above = at.isValid() ? at.row() - anchorRow_ : 0;
            if (above != 0) {
                QScrollBar* scroll = view_->verticalScrollBar();
                scroll->setValue(scroll->value() + above * view_->rowHeight(at.row()));
            }
        }
    }
    Bar->SetNewRows(newRows_);
}

void THitListControls::GoToNewest()
{
    newRows_ = 0;
    Bar->SetNewRows(0);
    // Walks back from the newest hit to the first one the filter lets through, wherever the sort
    // order has put it. Nothing scrolls when no hit is shown.
    for (int source = hits_->rowCount() - 1; source >= 0; --source) {
        const QModelIndex shown = Filter->mapFromSource(hits_->index(source, 0));
        if (shown.isValid()) {
            view_->scrollTo(shown, QAbstractItemView::PositionAtCenter);
            return;
        }
    }
}

// Gives the row in the hit list, not in the view, or -1. A view can keep a current row after its
// selection is gone, and such a row does not count, so that the actions apply only to a row seen
// as selected.
int THitListControls::CurrentSourceRow() const
{
    const QModelIndex current = view_->currentIndex();
    if (!current.isValid() || !view_->selectionModel()->isRowSelected(current.row(), current.parent()))
        return -1;
    return Filter->mapToSource(current).row();
}

// Brings the actions in line with the selection. ShowRowMenu calls it just before the menu opens;
// the row actions can otherwise be out of date.
void THitListControls::UpdateActions()
{
    const int source = CurrentSourceRow();
    DetailsAction->setEnabled(source >= 0);
    CopyRowsAction->setEnabled(view_->selectionModel()->hasSelection());
    QString why;
    // The same call supplies the command and the tooltip, so a disabled action also tells why
    // there is nothing to copy.
    const QString command = CurlCommandOfCurrent(&why);
    CopyCurlAction->setEnabled(!command.isEmpty());
    CopyCurlAction->setToolTip(why);
    bool get = false;
    if (source >= 0) {
        const dorvel::THit& hit = hits_->Row(source).Hit;
        const TRequestParts request = RequestOf(hit);
        // A browser asked to open an address sends a GET, so other methods and targets that are
        // not a path are left out.
        get = hit.HasClient() && !request.Empty && request.Method == "GET" && request.Target.starts_with('/');
    }
    OpenInBrowserAction->setEnabled(get);
}

bool THitListControls::eventFilter(QObject* watched, QEvent* event)
{
    // The menu key and Shift+F10 open the row menu at the current row.
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
            // A point outside the viewport has no row under it, which makes ShowRowMenu fall back
            // to the current row.
            ShowRowMenu(QPoint(-1, -1));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void THitListControls::ShowRowMenu(const QPoint& at)
{
    QPoint where = at;
    // The menu key: at the current row.
    if (!view_->indexAt(at).isValid() && view_->currentIndex().isValid())
        where = view_->visualRect(view_->currentIndex()).center();
    UpdateActions();
    RowMenu->popup(view_->viewport()->mapToGlobal(where));
}

QString THitListControls::SelectedRowsText() const
{
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    // The selection lists rows in the order they were picked; sorting puts them in the order
    // shown.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList captions;
    for (int column = 0; column < THitListModel::kColumns; ++column)
        captions << hits_->headerData(column, Qt::Horizontal).toString();
    QString text = DelimitedLine(captions, u'\t') + u'\n';
    for (const QModelIndex& row : rows) {
        const int source = Filter->mapToSource(row).row();
        QStringList fields;
        // The edit role is asked for here, while the filter searches the display texts such as
        // "1,234".
        for (int column = 0; column < THitListModel::kColumns; ++column)
            fields << hits_->index(source, column).data(Qt::EditRole).toString();
        text += DelimitedLine(fields, u'\t') + u'\n';
    }
    return text;
}

// Returns an empty string when no command can be made. why is optional; when given, it gets the
// reason, or how the request that arrives would differ from the kept one.
QString THitListControls::CurlCommandOfCurrent(QString* why) const
{
    const int source = CurrentSourceRow();
    if (source < 0) {
        if (why)
            *why = QStringLiteral("No row is selected.");
        return {};
    }
    // Without a port hook the command goes to port 80, the default for HTTP.
    const TCurlCommand curl = CurlCommandFor(hits_->Row(source), hooks_.Port ? hooks_.Port() : 80);
    if (why) {
        if (!curl.Why.isEmpty())
            *why = curl.Why;
        else if (curl.Differences.isEmpty())
            *why = QStringLiteral("A curl command that sends the same bytes to this server");
        else
            *why = QStringLiteral("A curl command for this server; what arrives differs:\n") + curl.Differences.join(u'\n');
    }
    return curl.Command;
}

void THitListControls::CopyRows()
{
    if (view_->selectionModel()->hasSelection())
        QGuiApplication::clipboard()->setText(SelectedRowsText());
}

void THitListControls::CopyCurl()
{
    const QString command = CurlCommandOfCurrent();
    if (!command.isEmpty())
        QGuiApplication::clipboard()->setText(command);
}

void THitListControls::OpenInBrowser()
{
    const int source = CurrentSourceRow();
    if (source < 0)
        return;
    const TRequestParts request = RequestOf(hits_->Row(source).Hit);
    const uint16_t port = hooks_.Port ? hooks_.Port() : 80;
    // The target is already percent-encoded as the client sent it; fromEncoded keeps it so, where
    // encoding it again could turn %20 into %2520.
    QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(LocalServerTarget(port, request.Target))));
}

// Copies the rows in the order shown, filter and sorting applied, so the result does not depend on
// later changes to the list.
std::vector<THitRow> THitListControls::ShownRows() const
{
    std::vector<THitRow> rows;
    rows.reserve(static_cast<size_t>(Filter->rowCount()));
    for (int row = 0; row < Filter->rowCount(); ++row)
        rows.push_back(Filter->RowAt(row));
    return rows;
}

void THitListControls::SaveHitsAs()
{
    if (saver_)
        return;
    // exec runs an event loop of its own, in which another save may start; SaveShownRows therefore
    // checks saver_ again.
    if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty())
        return;
    SaveShownRows(SaveDialog->selectedFiles().constFirst());
}

// Returns false when a save is already under way. True means only that the save has started: its
// outcome comes with the Saved signal.
bool THitListControls::SaveShownRows(const QString& path)
{
    if (saver_)
        return false;
    // The rows as they are now: rows added or cleared meanwhile do not
    // change the file.
    saveRows_ = ShownRows();
    // The thread reads these members, so all of them are set before it starts. Clearing the cancel
    // flag matters after a cancelled save, which would otherwise end the next one too.
    savePath_ = path;
    saveFailure_.clear();
    saveDone_ = 0;
    saveCancel_ = false;
    // Filled here and copied into the thread's function, so the hooks are called on this thread
    // and not on the saving one.
    THarSource source;
    source.Port = hooks_.Port ? hooks_.Port() : 80;
    source.ServerAddress = hooks_.ServerAddress ? hooks_.ServerAddress() : QString();
    // Off the main thread, which keeps serving the window and the clients'
    // hand-offs.
    saver_ = QThread::create([this, source] {
        saveFailure_ = SaveHits(savePath_, saveRows_, source, saveDone_, saveCancel_);
    });
    SaveProgress = new QProgressDialog(QStringLiteral("Saving %1 hits...").arg(locale_.FormatNumber(static_cast<int64_t>(saveRows_.size()))),
                                       QStringLiteral("Cancel"), 0, static_cast<int>(saveRows_.size()), window_);
    SaveProgress->setWindowTitle(QStringLiteral("Save Hits As"));
    SaveProgress->setWindowModality(Qt::WindowModal);
    SaveProgress->setMinimumDuration(500);
    // Without these two the dialog would hide or reset itself on reaching the last row, while the
    // save may still be finishing; SaveDone takes it away instead.
    SaveProgress->setAutoClose(false);
    SaveProgress->setAutoReset(false);
    // Cancelling only raises the flag that SaveHits was given. The thread still ends by itself,
    // and SaveDone runs as after any other save.
    connect(SaveProgress, &QProgressDialog::canceled, this, [this] { saveCancel_ = true; });
    auto* ticker = new QTimer(SaveProgress);
    // The dialog itself, not the member: the member is cleared once the save
    // is done, while the dialog and its ticker live on until deleted later.
    connect(ticker, &QTimer::timeout, SaveProgress, [this, dialog = SaveProgress] { dialog->setValue(saveDone_); });
    // The saving thread must not touch widgets, so the dialog polls the count ten times a second.
    ticker->start(100);
    // This object lives on the main thread, so SaveDone is queued to run there and may use the
    // dialog and the error box.
    connect(saver_, &QThread::finished, this, &THitListControls::SaveDone);
    saver_->start();
    return true;
}

void THitListControls::SaveDone()
{
    // The finished signal is sent from the thread while it is still winding down, and deleting a
    // QThread that is still running ends the program.
    saver_->wait();
    delete saver_;
    // From here on another save may start.
    saver_ = nullptr;
    // Deleted from the event loop, in case one of the dialog's own events is still being handled.
    SaveProgress->deleteLater();
    SaveProgress = nullptr;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity;
    // the copied rows can hold whole requests.
    std::vector<THitRow>().swap(saveRows_);
    const QString failure = saveFailure_;
    if (!failure.isEmpty())
        ShowErrorBox(window_, QStringLiteral("Error"), failure.toLocal8Bit().toStdString());
    emit Saved(savePath_, failure);
}
