/*
 * Decides which hits the list shows and in what order, on top of the hit list model. SetFilter
 * stores the criteria and has each row tested again by filterAcceptsRow, where a row must pass
 * every criterion that is set. CycleSort picks the column by which lessThan orders the rows, or
 * returns to hit order. Row numbers taken from this model are positions in the filtered list and
 * need mapping before they are used on the source.
 */
#include "HitFilterModel.h"

#include "HitListModel.h"
#include "Routes.h"

#include <cstdlib>

namespace {

// The answer's status code, 0 without one.
int StatusOf(const THitRow& row)
{
    return row.Answer ? StatusCodeOf(row.Answer->StatusLine).toInt() : 0;
}

// Returns 0 for a row that is of no kind, which filterAcceptsRow turns away as soon as any kind is
// asked for.
int KindOf(const THitRow& row)
{
    const std::string& path = row.Texts[2];
    if (row.Texts[1].empty() || SentNothing(row))
        return 0;
    switch (dorvel::RouteFor(dorvel::PathExtension(path)).Action) {
    case dorvel::RouteAction::Extension:
        return THitFilterModel::KindExtension;
    case dorvel::RouteAction::Program:
        return THitFilterModel::KindProgram;
    case dorvel::RouteAction::File:
        break;
    }
    return THitFilterModel::KindFile;
}

bool HasText(const std::string& text, const QString& needle)
{
    return QString::fromLocal8Bit(text).contains(needle, Qt::CaseInsensitive);
}

template <typename T>
int Compare(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

bool SentNothing(const THitRow& row)
{
    if (row.Texts[1].empty())
        return false;
    if (!row.Request.empty() || row.RequestSize > 0)
        return false;
    // A row handed over without its raw request counts as empty only when
    // path, data and head are empty too.
    return row.Texts[2].empty() && row.Texts[3].empty() && row.Texts[4].empty();
}

THitFilterModel::THitFilterModel(THitListModel* hits, QObject* parent)
    : QSortFilterProxyModel(parent), hits_(hits)
{
    setSourceModel(hits);
    // Rows and answers that arrive are filtered and sorted as they come.
    setDynamicSortFilter(true);
    // Column -1 means no sorting: rows stand in the source model's order.
    sort(-1);
}

// shownRow must be a row of this model; any other maps to an invalid index, whose row is -1.
const THitRow& THitFilterModel::RowAt(int shownRow) const
{
    return hits_->Row(mapToSource(index(shownRow, 0)).row());
}

void THitFilterModel::SetFilter(const Filter& filter)
{
    // An unchanged filter returns early, since filtering again tests every row.
    if (filter == filter_)
        return;
    filter_ = filter;
    invalidateFilter();
}

bool THitFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    const THitRow& row = hits_->Row(sourceRow);
    if (filter_.HideEmpty && SentNothing(row))
        return false;
    const int status = StatusOf(row);
    // An error is a row with a text in Texts[5], a status of 400 or more, or an answer whose
    // sending failed.
    if (filter_.ErrorsOnly && row.Texts[5].empty() && status < 400 && !(row.Answer && row.Answer->SendFailed))
        return false;
    // One bit for each class from 2xx to 5xx: 404 gives class 4 and tests bit 1 << 2. A row
    // without an answer has status 0 and fails whichever classes are chosen.
    if (filter_.Statuses) {
        const int statusClass = status / 100;
        if (statusClass < 2 || statusClass > 5 || !(filter_.Statuses & (1 << (statusClass - 2))))
            return false;
    }
    if (filter_.Kinds && !(filter_.Kinds & KindOf(row)))
        return false;
    if (filter_.Text.isEmpty() || row.Time.contains(filter_.Text, Qt::CaseInsensitive))
        return true;
    for (const std::string& text : row.Texts)
        if (HasText(text, filter_.Text))
            return true;
    // The answer's cells as the list shows them ("1,234", "0.4 ms").
    for (int column = THitListModel::kStatusColumn; column < THitListModel::kColumns; ++column)
        if (hits_->index(sourceRow, column).data().toString().contains(filter_.Text, Qt::CaseInsensitive))
            return true;
    return false;
}

bool THitFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const THitRow& a = hits_->Row(left.row());
    const THitRow& b = hits_->Row(right.row());
    int order = 0;
    switch (left.column()) {
    case 0:
        order = Compare(a.Accepted, b.Accepted);
        break;
    case 1:
        // Compared as numbers, so that 9 comes before 10.
        order = Compare(std::strtoll(a.Texts[0].c_str(), nullptr, 10), std::strtoll(b.Texts[0].c_str(), nullptr, 10));
        break;
    case THitListModel::kStatusColumn:
        order = Compare(StatusOf(a), StatusOf(b));
        break;
    case THitListModel::kBytesColumn:
        // The added 1 keeps an answer of 0 bytes (1) apart from no answer at all (0), which sorts
        // first.
        order = Compare(a.Answer ? a.Answer->Bytes + 1 : 0, b.Answer ? b.Answer->Bytes + 1 : 0);
        break;
    case THitListModel::kTimeColumn:
        order = Compare(a.Answer ? a.Answer->Time.count() + 1 : 0, b.Answer ? b.Answer->Time.count() + 1 : 0);
        break;
    case THitListModel::kMethodColumn:
        order = QString::compare(MethodOf(a.Request), MethodOf(b.Request), Qt::CaseInsensitive);
        break;
    default:
        // Column 0 is the time, so the text columns sit one place further left in Texts.
        order = QString::compare(QString::fromLocal8Bit(a.Texts[static_cast<size_t>(left.column() - 1)]),
                                 QString::fromLocal8Bit(b.Texts[static_cast<size_t>(left.column() - 1)]),
                                 Qt::CaseInsensitive);
        break;
    }
    // Equal rows in hit order; reversed, the whole order reverses.
    if (order == 0)
        return a.Key < b.Key;
    return order < 0;
}

// Clicks on one column go from ascending to descending to hit order; another column starts at
// ascending.
void THitFilterModel::CycleSort(int column)
{
    if (column != sortColumn())
        sort(column, Qt::AscendingOrder);
    else if (sortOrder() == Qt::AscendingOrder)
        sort(column, Qt::DescendingOrder);
    else
        sort(-1);
}
