/*
 * Joins the parts of the hit list around a table view: the filter model goes between the hits and
 * the view, the bar above the view, and the row menu, saver, opener and dialogs hang on them. A
 * change in the bar goes to the filter model, whose signals lead back to the bar as new counts.
 * BeforeNewRows and AfterNewRows belong around each arrival of rows, as the first leaves the
 * scroll state that the second works from. Resending is refused until EnableResend has supplied a
 * resender.
 */
#include "HitTools.h"

#include "HitCompareForm.h"
#include "HitDetailForm.h"
#include "HitFeed.h"
#include "HitFilterBar.h"
#include "HitFilterModel.h"
#include "HitListModel.h"
#include "HitRowMenu.h"
#include "HitsOpener.h"
#include "HitsSaver.h"
#include "ResendDialog.h"
#include "Resender.h"

#include <QAction>
#include <QBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>

THitTools::THitTools(QTableView* view, THitListModel* hits, QBoxLayout* layout, TUserLocale locale, Hooks hooks,
                     QWidget* window)
    : QObject(window), view_(view), hits_(hits), locale_(std::move(locale)), port_(hooks.Port)
{
    filter_ = new THitFilterModel(hits, this);
    // Must come before the row menu is made: setModel gives the view a new selection model, and
    // the menu connects to the one it finds.
    view->setModel(filter_);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows that come above the ones in sight move them by whole pixels, and
    // the list scrolls back by as many: nothing the operator reads jumps.
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    bar_ = new THitFilterBar(locale_, view->parentWidget());
    // Taking the view's own index pushes the view one place down, so the bar lands directly above
    // it.
    layout->insertWidget(layout->indexOf(view), bar_);
    connect(bar_, &THitFilterBar::FilterChanged, this, [this] { filter_->SetFilter(bar_->CurrentFilter()); });
    connect(bar_, &THitFilterBar::NewRowsWanted, this, &THitTools::GoToNewest);
    for (const auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(filter_, signal, this, &THitTools::UpdateCount);
    connect(filter_, &QAbstractItemModel::modelReset, this, &THitTools::UpdateCount);
    // The total grows by rows the filter leaves out too.
    connect(hits, &QAbstractItemModel::rowsInserted, this, &THitTools::UpdateCount);
    connect(hits, &QAbstractItemModel::modelReset, this, &THitTools::UpdateCount);
    connect(filter_, &QAbstractItemModel::layoutChanged, this, &THitTools::UpdateCount);
    // Clear Log: nothing is new any more.
    connect(hits, &QAbstractItemModel::modelReset, this, [this] {
        newRows_ = 0;
        bar_->SetNewRows(0);
    });

    QHeaderView* header = view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // The header moves its own arrow on a click and knows nothing of a third state. The arrow is
    // set again from the filter: the third click on a column gives sort column -1, and no arrow.
    connect(header, &QHeaderView::sectionClicked, this, [this, header](int column) {
        filter_->CycleSort(column);
        header->setSortIndicator(filter_->sortColumn(), filter_->sortOrder());
    });

    // The hooks are filled by position, so they must keep the order of the fields in
    // THitRowMenu::Hooks. The lambdas look at resender_ when called, since it is made later, in
    // EnableResend.
    rowMenu_ = new THitRowMenu(view, filter_,
                               { hooks.Port, [this] { ShowDetails(); },
                                 [this](const dorvel::THit& hit) { return ResendRefusal(hit); },
                                 [this](const THitRow& row) {
                                     if (resender_)
                                         resender_->Resend(ShownHitNumber(row.Hit), row.Hit.Request);
                                 },
                                 [this](const THitRow& row) { EditAndResend(row); }, [this] { CompareSelected(); } },
                               this);
    saver_ = new THitsSaver(filter_, locale_, hooks, window);
    opener_ = new THitsOpener(hits, locale_, window);
    // The first row a file added comes into sight.
    connect(opener_, &THitsOpener::Opened, this, [this](const QString&, int first, int rows) {
        const QModelIndex shown = rows > 0 ? filter_->mapFromSource(hits_->index(first, 0)) : QModelIndex();
        if (shown.isValid())
            view_->scrollTo(shown, QAbstractItemView::PositionAtTop);
    });
    detailForm_ = new THitDetailForm(window);
    compareForm_ = new THitCompareForm(window);

    auto* find = new QAction(QStringLiteral("&Filter"), this);
    find->setShortcut(QKeySequence::Find);
    // Unlike the row menu's keys, this one works wherever the focus is in the window.
    find->setShortcutContext(Qt::WindowShortcut);
    connect(find, &QAction::triggered, bar_, &THitFilterBar::FocusText);
    window->addAction(find);
    UpdateCount();
}

QAction* THitTools::SaveAction() const
{
    return saver_->Action();
}

void THitTools::UpdateCount()
{
    bar_->SetCounts(filter_->rowCount(), hits_->rowCount());
}

// Call before the rows go in. The list follows new rows only in hit order, scrolled to its end and
// with nothing selected; a list too short to scroll counts as at its end. Otherwise the top row is
// remembered by its key, because its row number may change.
void THitTools::BeforeNewRows()
{
    const QScrollBar* scroll = view_->verticalScrollBar();
    follow_ = filter_->InHitOrder() && scroll->value() == scroll->maximum() && !view_->selectionModel()->hasSelection();
    shownBefore_ = filter_->rowCount();
    // 0 stands for no anchor, which AfterNewRows tests for.
    anchorKey_ = 0;
    const QModelIndex top = view_->indexAt(QPoint(0, 0));
    if (!follow_ && top.isValid()) {
        anchorKey_ = filter_->RowAt(top.row()).Key;
        anchorRow_ = top.row();
    }
}

void THitTools::AfterNewRows()
{
    // Only rows that pass the filter count: 100 shown before and 103 now make 3, however many
    // arrived.
    const int added = filter_->rowCount() - shownBefore_;
    if (follow_) {
        view_->scrollToBottom();
        newRows_ = 0;
    } else if (added > 0) {
        // Adds up over several arrivals, until the list follows again, GoToNewest runs or the hits
        // are reset.
        newRows_ += added;
        // The row that was at the top stays where it was: the list scrolls
        // by the rows that came above it.
        if (anchorKey_ != 0 && hits_->Count() > 0 && anchorKey_ >= hits_->Row(0).Key) {
            // Keys are taken to run on without gaps, so the distance from the first row's key is
            // the source row: key 120 with a first key of 101 is row 19. A key below the first
            // belongs to a row no longer held, which the test above rules out.
            const int source = static_cast<int>(anchorKey_ - hits_->Row(0).Key);
            const QModelIndex at = filter_->mapFromSource(hits_->index(source, 0));
            // An anchor at row 10 that is now at row 12 has two rows more above it, so the list
            // scrolls down by two row heights. The anchor's height stands for theirs.
            const int above = at.isValid() ? at.row() - anchorRow_ : 0;
            if (above != 0) {
                QScrollBar* scroll = view_->verticalScrollBar();
                scroll->setValue(scroll->value() + above * view_->rowHeight(at.row()));
            }
        }
    }
    bar_->SetNewRows(newRows_);
}

void THitTools::GoToNewest()
{
    newRows_ = 0;
    bar_->SetNewRows(0);
    // Goes back from the newest hit to the first one the filter shows, and finds its place under
    // any sorting. If none is shown, only the hint is cleared.
    for (int source = hits_->rowCount() - 1; source >= 0; --source) {
        const QModelIndex shown = filter_->mapFromSource(hits_->index(source, 0));
        if (shown.isValid()) {
            view_->scrollTo(shown, QAbstractItemView::PositionAtCenter);
            return;
        }
    }
}

void THitTools::ShowDetails()
{
    // The dialog pages through the view: it must hold every row.
    hits_->ShowNewRows();
    if (!view_->selectionModel()->hasSelection())
        return;
    detailForm_->HitList = view_;
    // This runs at each opening; without UniqueConnection every opening would add one more call of
    // ShowNewRows for the same signal.
    connect(detailForm_, &THitDetailForm::RowsWanted, hits_, &THitListModel::ShowNewRows, Qt::UniqueConnection);
    detailForm_->exec();
}

// The feed must outlive this object, since the failure handler below writes to it whenever a
// resend ends.
void THitTools::EnableResend(THitFeed* feed)
{
    feed_ = feed;
    resender_ = new TResender(*feed, port_, this);
    resendDialog_ = new TResendDialog(locale_, view_->window());
    connect(resender_, &TResender::Finished, this, [this](const QString& from, const QString&, const QString& failure) {
        // An empty failure means the resend worked, and nothing is reported.
        if (!failure.isEmpty())
            feed_->SetErrorStatus(QStringLiteral("Resending hit %1 failed: %2").arg(from, failure).toLocal8Bit().toStdString());
    });
}

QString THitTools::ResendRefusal(const dorvel::THit& hit) const
{
    if (!resender_)
        return QStringLiteral("There is no server to send to.");
    return WhyNotResendable(hit, locale_);
}

// The resender and the dialog are made together, so testing the first covers both. Nothing is sent
// if Edit returns false. The edited request goes out under the number of the hit it came from.
void THitTools::EditAndResend(const THitRow& row)
{
    if (resender_ && resendDialog_->Edit(row.Hit))
        resender_->Resend(ShownHitNumber(row.Hit), resendDialog_->Request());
}

void THitTools::CompareSelected()
{
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.size() != 2)
        return;
    // The upper row goes to the left side, whichever of the two was selected first.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    const dorvel::THit& left = filter_->RowAt(rows[0].row()).Hit;
    const dorvel::THit& right = filter_->RowAt(rows[1].row()).Hit;
    compareForm_->Compare(left, QStringLiteral("Hit %1").arg(QString::fromStdString(ShownHitNumber(left))), right,
                          QStringLiteral("Hit %1").arg(QString::fromStdString(ShownHitNumber(right))));
    compareForm_->exec();
}
