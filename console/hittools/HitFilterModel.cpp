#include "HitFilterModel.h"

#include "HitListModel.h"

#include <chrono>
#include <cstdint>
#include <tuple>

namespace {

// The answer's status code, 0 without one.
int StatusOf(const THitRow& row)
{
    return row.Hit.Answer ? row.Hit.Answer->StatusCode : 0;
}

int KindOf(const THitRow& row)
{
    if (!row.Hit.HasClient() || row.Hit.SentNothing())
        return 0;
    switch (row.Hit.Kind) {
    case dorvel::HitKind::Extension:
        return THitFilterModel::KindExtension;
    case dorvel::HitKind::Program:
        return THitFilterModel::KindProgram;
    default:
        // A request that could not be read has no path: it shows among the
        // files, as the main page's request does.
        return THitFilterModel::KindFile;
    }
}

// When the row's connection was accepted, to the millisecond the list shows.
int64_t AcceptedMs(const THitRow& row)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(row.Hit.Accepted.time_since_epoch()).count();
}

template <typename T>
int Compare(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

THitFilterModel::THitFilterModel(THitListModel* hits, QObject* parent)
    : QSortFilterProxyModel(parent), hits_(hits)
{
    setSourceModel(hits);
    // Rows and answers that arrive are filtered and sorted as they come.
    setDynamicSortFilter(true);
    sort(-1);
}

const THitRow& THitFilterModel::RowAt(int shownRow) const
{
    return hits_->Row(mapToSource(index(shownRow, 0)).row());
}

void THitFilterModel::SetFilter(const Filter& filter)
{
    if (filter == filter_)
        return;
    filter_ = filter;
    finder_ = TTextFinder(filter.Text);
    invalidateFilter();
}

bool THitFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    const THitRow& row = hits_->Row(sourceRow);
    if (filter_.HideEmpty && row.Hit.SentNothing())
        return false;
    const int status = StatusOf(row);
    const dorvel::THit& hit = row.Hit;
    if (filter_.ErrorsOnly && hit.Error.empty() && status < 400 && !(hit.Answer && hit.Answer->SendFailed))
        return false;
    if (filter_.Statuses) {
        const int statusClass = status / 100;
        if (statusClass < 2 || statusClass > 5 || !(filter_.Statuses & (1 << (statusClass - 2))))
            return false;
    }
    if (filter_.Kinds && !(filter_.Kinds & KindOf(row)))
        return false;
    if (filter_.Text.isEmpty() || row.Time.contains(filter_.Text, Qt::CaseInsensitive))
        return true;
    // The texts as bytes: a row's 64 KiB of posted data is never copied to
    // be searched.
    if (finder_.In(ShownHitNumber(hit)) || finder_.In(hit.Source))
        return true;
    if (!hit.ResentFrom.empty() && ResentFromText(hit).contains(filter_.Text, Qt::CaseInsensitive))
        return true;
    for (size_t text = 0; text < dorvel::kHitTexts; ++text)
        if (finder_.In(hit.Text(static_cast<dorvel::HitText>(text))))
            return true;
    // The answer's cells as the list shows them ("1,234", "0.4 ms").
    for (int column = THitListModel::kStatusColumn; column < THitListModel::kColumns; ++column)
        if (hits_->index(sourceRow, column).data().toString().contains(filter_.Text, Qt::CaseInsensitive))
            return true;
    if (filter_.Inside)
        return finder_.In(hit.Request) || (hit.Answer && (finder_.In(hit.Answer->Head) || finder_.In(hit.Answer->Body)));
    return false;
}

bool THitFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const THitRow& a = hits_->Row(left.row());
    const THitRow& b = hits_->Row(right.row());
    int order = 0;
    switch (left.column()) {
    case 0:
        order = Compare(AcceptedMs(a), AcceptedMs(b));
        break;
    case THitListModel::kHitColumn:
        // This run's hits, then each file's apart: their numbers are the file's.
        order = Compare(std::tie(a.Hit.Source, a.Hit.Number), std::tie(b.Hit.Source, b.Hit.Number));
        break;
    case THitListModel::kStatusColumn:
        order = Compare(StatusOf(a), StatusOf(b));
        break;
    case THitListModel::kBytesColumn:
        order = Compare(a.Hit.Answer ? a.Hit.Answer->Bytes + 1 : 0, b.Hit.Answer ? b.Hit.Answer->Bytes + 1 : 0);
        break;
    case THitListModel::kTimeColumn:
        order = Compare(a.Hit.Answer ? a.Hit.Answer->Time.count() + 1 : 0,
                        b.Hit.Answer ? b.Hit.Answer->Time.count() + 1 : 0);
        break;
    case THitListModel::kMethodColumn:
        order = QString::compare(QString::fromLatin1(a.Hit.Method), QString::fromLatin1(b.Hit.Method),
                                 Qt::CaseInsensitive);
        break;
    default: {
        const auto text = static_cast<dorvel::HitText>(left.column() - THitListModel::kRemoteHostColumn);
        order = QString::compare(QString::fromLocal8Bit(a.Hit.Text(text)), QString::fromLocal8Bit(b.Hit.Text(text)),
                                 Qt::CaseInsensitive);
        break;
    }
    }
    // Equal rows in hit order; reversed, the whole order reverses.
    if (order == 0)
        return a.Key < b.Key;
    return order < 0;
}

void THitFilterModel::CycleSort(int column)
{
    if (column != sortColumn())
        sort(column, Qt::AscendingOrder);
    else if (sortOrder() == Qt::AscendingOrder)
        sort(column, Qt::DescendingOrder);
    else
        sort(-1);
}
