#include "HitColumns.h"
#include "OneLineDelegate.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <utility>

namespace {

constexpr int kNumberColumns[] = { THitListModel::kHitColumn, THitListModel::kStatusColumn,
                                   THitListModel::kBytesColumn, THitListModel::kTimeColumn };

} // namespace

THitColumns::THitColumns(QTableView* view, THitListModel* hits, const TUserLocale& locale)
    : QObject(view), view_(view), hits_(hits)
{
    // The layout's widths at least; a larger font widens only what its
    // texts need, so that a list at 144 dots per inch still fits a laptop's
    // screen.
    for (int column = 0; column < THitListModel::kColumns; ++column)
        opening_[static_cast<size_t>(column)] = std::max(THitListModel::ColumnWidth(column), HeaderWidth(column, false));
    std::tm sample {};
    sample.tm_year = 2000;
    sample.tm_mon = 11;
    sample.tm_mday = 28;
    sample.tm_hour = 23;
    sample.tm_min = 58;
    sample.tm_sec = 58;
    // A failed hit's row has its error icon before the time, with the
    // margins the view keeps around an icon.
    const int iconWidth = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view) + 8;
    const auto fit = [&](int column, const QString& text, int more = 0) {
        // Numbers as FitNumbers measures them: a number of the usual sizes
        // never widens its column.
        const bool number = std::find(std::begin(kNumberColumns), std::end(kNumberColumns), column)
            != std::end(kNumberColumns);
        opening_[static_cast<size_t>(column)]
            = std::max(opening_[static_cast<size_t>(column)], (number ? NumberWidth(text) : CellWidth(text)) + more);
    };
    fit(0, locale.TimeStamp(sample), iconWidth);
    // Numbers of the usual sizes; a larger one widens its column when it
    // comes (FitNumbers).
    fit(THitListModel::kHitColumn, QStringLiteral("99999"));
    // The widest client address there is.
    fit(THitListModel::kRemoteHostColumn, QStringLiteral("255.255.255.255"));
    fit(THitListModel::kStatusColumn, QStringLiteral("999"));
    fit(THitListModel::kBytesColumn, locale.FormatBytes(9'999'999));
    fit(THitListModel::kTimeColumn, locale.FormatMilliseconds(std::chrono::microseconds(9'999'900)));
    // The longest common methods; a longer one widens the column when it
    // comes (FitNumbers).
    fit(THitListModel::kMethodColumn, QStringLiteral("OPTIONS"));
    fit(THitListModel::kMethodColumn, QStringLiteral("DELETE"));
    needed_ = opening_;
    QHeaderView* header = view->horizontalHeader();
    for (int column = 0; column < THitListModel::kColumns; ++column)
        header->resizeSection(column, opening_[static_cast<size_t>(column)]);
    // A column the operator drags keeps that width as its own.
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (!sizing_ && !filling_ && column != THitListModel::kHeadersColumn && column != THitListModel::kErrorColumn)
            needed_[static_cast<size_t>(column)] = size;
    });

    view->viewport()->installEventFilter(this);
    // New rows come at the drawing tick, their answers later.
    connect(hits, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { FitNumbers(first, last); });
    connect(hits, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                if (bottomRight.column() >= THitListModel::kStatusColumn)
                    FitNumbers(topLeft.row(), bottomRight.row());
            });
    // The sorted column shows its arrow beside its caption, and gives that
    // room back once the arrow moves on or hit order returns.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int column) {
        const int before = std::exchange(sorted_, column);
        if (before >= 0)
            SizeColumn(before);
        if (column >= 0)
            SizeColumn(column);
        Fill();
    });
}

int THitColumns::LeastWidth(int column) const
{
    return std::min(OpeningWidth(column), HeaderWidth(column, column == sorted_));
}

void THitColumns::SizeColumn(int column)
{
    if (column == THitListModel::kHeadersColumn || column == THitListModel::kErrorColumn) {
        // Fill keeps them at their least at most; the arrow needs its room.
        QHeaderView* header = view_->horizontalHeader();
        if (column == sorted_ && header->sectionSize(column) < HeaderWidth(column, true))
            header->resizeSection(column, HeaderWidth(column, true));
        return;
    }
    const int width = std::max(needed_[static_cast<size_t>(column)], column == sorted_ ? HeaderWidth(column, true) : 0);
    sizing_ = true;
    view_->horizontalHeader()->resizeSection(column, width);
    sizing_ = false;
}

int THitColumns::HeaderWidth(int column, bool sorted) const
{
    // As QHeaderView measures a section, but only the sorted one leaves room
    // for the arrow: the style draws none beside the others' captions.
    QHeaderView* header = view_->horizontalHeader();
    QStyleOptionHeader option;
    option.initFrom(header);
    option.orientation = Qt::Horizontal;
    option.section = column;
    option.text = hits_->headerData(column, Qt::Horizontal).toString();
    option.sortIndicator = sorted ? QStyleOptionHeader::SortDown : QStyleOptionHeader::None;
    return header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
}

int THitColumns::WholeWidth() const
{
    int width = 2 * view_->frameWidth() + view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view_);
    for (const int column : opening_)
        width += column;
    return width;
}

bool THitColumns::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_->viewport() && event->type() == QEvent::Resize)
        Fill();
    return QObject::eventFilter(watched, event);
}

void THitColumns::Fill()
{
    // Resizing sections can show or hide a scroll bar, which resizes the
    // viewport again.
    if (filling_)
        return;
    filling_ = true;
    QHeaderView* header = view_->horizontalHeader();
    constexpr int kHeaders = THitListModel::kHeadersColumn;
    constexpr int kError = THitListModel::kErrorColumn;
    // Each column at what its texts need (Headers and Error at their opening
    // widths), then the rest of the list's width shared out.
    std::array<int, THitListModel::kColumns> width {};
    int total = 0;
    for (int column = 0; column < THitListModel::kColumns; ++column) {
        const bool filled = column == kHeaders || column == kError;
        width[static_cast<size_t>(column)] = std::max(filled ? OpeningWidth(column) : needed_[static_cast<size_t>(column)],
                                                      column == sorted_ ? HeaderWidth(column, true) : 0);
        total += width[static_cast<size_t>(column)];
    }
    const int rest = view_->viewport()->width() - total;
    int& headers = width[kHeaders];
    int& error = width[kError];
    if (rest > 0) {
        headers += rest / 2;
        error += rest - rest / 2;
    } else if (rest < 0) {
        // Too narrow for every column whole (a laptop's screen at 144 dots
        // per inch): the columns whose texts are cut with "..." anyway give
        // up room, in turn: Headers and Error down to their captions (half
        // from each), Data down to its caption, Headers and Error down to
        // half their captions, and last Message (the file asked for) down to
        // its caption. Every other column stays whole. (The header keeps no
        // section narrower than its least.)
        int want = -rest;
        const auto giveHalves = [&](int floorHeaders, int floorError) {
            const int spareHeaders = std::max(0, headers - floorHeaders);
            const int spareError = std::max(0, error - floorError);
            int fromHeaders = std::min(spareHeaders, want / 2);
            const int fromError = std::min(spareError, want - fromHeaders);
            fromHeaders = std::min(spareHeaders, want - fromError);
            headers -= fromHeaders;
            error -= fromError;
            want -= fromHeaders + fromError;
        };
        const auto give = [&](int column) {
            const int taken = std::min(std::max(0, width[static_cast<size_t>(column)] - LeastWidth(column)), want);
            width[static_cast<size_t>(column)] -= taken;
            want -= taken;
        };
        const auto half = [&](int column) { return std::max(LeastWidth(column) / 2, header->minimumSectionSize()); };
        giveHalves(LeastWidth(kHeaders), LeastWidth(kError));
        give(THitListModel::kDataColumn);
        giveHalves(half(kHeaders), half(kError));
        give(THitListModel::kMessageColumn);
    }
    for (const int column : { kHeaders, kError, THitListModel::kDataColumn, THitListModel::kMessageColumn })
        if (header->sectionSize(column) != width[static_cast<size_t>(column)])
            header->resizeSection(column, width[static_cast<size_t>(column)]);
    filling_ = false;
}

void THitColumns::FitNumbers(int first, int last)
{
    bool widened = false;
    const auto widen = [&](int column, int needed) {
        if (needed > needed_[static_cast<size_t>(column)]) {
            needed_[static_cast<size_t>(column)] = needed;
            SizeColumn(column);
            widened = true;
        }
    };
    for (const int column : kNumberColumns) {
        int needed = 0;
        for (int row = first; row <= last; ++row) {
            QString text = hits_->index(row, column).data().toString();
            // A failed send's note after the byte count may be cut: the
            // count shows whole before the "...".
            if (const qsizetype note = text.indexOf(QLatin1String(" (")); note >= 0)
                text = text.left(note) + QChar(0x2026);
            needed = std::max(needed, NumberWidth(text));
        }
        widen(column, needed);
    }
    // A method longer than the common ones. Methods are few and short; one
    // that is not (a client's junk) widens the column at most to a
    // reasonable word's length and is cut after it.
    int method = 0;
    const int most = CellWidth(QString(16, QLatin1Char('M')));
    for (int row = first; row <= last; ++row)
        method = std::max(method, std::min(most, KnownWidth(hits_->index(row, THitListModel::kMethodColumn).data().toString())));
    widen(THitListModel::kMethodColumn, method);
    if (widened)
        Fill();
}

int THitColumns::NumberWidth(const QString& text)
{
    // Every hit brings new numbers: each digit stands for the font's widest,
    // so that a few measured shapes serve every number. In fonts whose
    // digits share one width, as a desktop's do, that is the number's own
    // width; in others a little more, never less.
    FollowFont();
    QString shape = text;
    for (QChar& c : shape)
        if (c.isDigit())
            c = widestDigit_;
    return KnownWidth(shape);
}

int THitColumns::KnownWidth(const QString& text)
{
    FollowFont();
    const auto known = knownWidths_.constFind(text);
    if (known != knownWidths_.cend())
        return *known;
    const int width = CellWidth(text);
    knownWidths_.insert(text, width);
    return width;
}

void THitColumns::FollowFont()
{
    if (view_->font() == measuredFont_ && knownWidths_.size() <= 4096)
        return;
    measuredFont_ = view_->font();
    knownWidths_.clear();
    const QFontMetrics metrics = view_->fontMetrics();
    widestDigit_ = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widestDigit_))
            widestDigit_ = QLatin1Char(digit);
}

int THitColumns::CellWidth(const QString& text) const
{
    // An item view keeps the focus frame's margin and one pixel on each side
    // of a cell's text; two pixels more for rounding in scaled fonts.
    const int margin = view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1;
    return view_->fontMetrics().horizontalAdvance(text) + 2 * margin + 2;
}

THitColumns* SetUpHitList(QTableView* view, THitListModel* hits, const TUserLocale& locale)
{
    view->setItemDelegate(new TOneLineDelegate(view));
    auto* columns = new THitColumns(view, hits, locale);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    return columns;
}
