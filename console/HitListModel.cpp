#include "HitListModel.h"

#include "HttpHead.h"
#include "Process.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QStyle>

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

struct Column {
    const char* caption;
    int width;
    Qt::Alignment alignment;
};

constexpr Column kColumnTable[THitListModel::kColumns] = {
    { "Time", 115, Qt::AlignLeft },
    { "Hit", 50, Qt::AlignHCenter },
    { "Remote Host", 100, Qt::AlignHCenter },
    { "Message", 150, Qt::AlignLeft },
    { "Data", 75, Qt::AlignLeft },
    { "Headers", 75, Qt::AlignLeft },
    { "Error", 50, Qt::AlignLeft },
    { "Status", 50, Qt::AlignHCenter },
    { "Bytes", 75, Qt::AlignRight },
    { "Time", 65, Qt::AlignRight },
    { "Method", 60, Qt::AlignHCenter },
};

} // namespace

QString StatusCodeOf(const std::string& statusLine)
{
    // A note such as "(no status line)" has none.
    dorvel::StatusLine status;
    if (!dorvel::ReadStatusLine(statusLine, status) || status.Code.empty())
        return QStringLiteral("-");
    return QString::fromLatin1(status.Code.data(), static_cast<qsizetype>(status.Code.size()));
}

QString MethodOf(const std::string& request)
{
    const size_t end = request.find_first_of(" \r\n");
    const std::string_view method = std::string_view(request).substr(0, end);
    return QString::fromLatin1(method.data(), static_cast<qsizetype>(method.size()));
}

bool THitRow::KeptInPart() const
{
    if (Request.size() < RequestSize)
        return true;
    for (size_t text = 0; text < Texts.size(); ++text)
        if (Texts[text].size() < TextSizes[text])
            return true;
    return false;
}

THitListModel::THitListModel(TUserLocale locale, QObject* parent)
    : QAbstractTableModel(parent), locale_(std::move(locale))
{
}

int THitListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : shown_;
}

int THitListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant THitListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(kColumnTable[index.column()].alignment | Qt::AlignVCenter);
    const THitRow& row = Row(index.row());
    switch (role) {
    case AnswerRole:
        return row.Answer ? AnswerLine(*row.Answer) : QString();
    case AnswerHeadRole:
        return row.Answer ? QString::fromLocal8Bit(row.Answer->Head) : QString();
    case RequestLineRole:
        return RequestLine(row);
    case RequestRole:
        return QByteArray(row.Request.data(), static_cast<qsizetype>(row.Request.size()));
    case RequestSizeRole:
        return QVariant::fromValue<qulonglong>(row.RequestSize);
    case AnswerBodyRole:
        return row.Answer ? QByteArray(row.Answer->Body.data(), static_cast<qsizetype>(row.Answer->Body.size()))
                          : QByteArray();
    case AnswerBodySizeRole:
        return QVariant::fromValue<qulonglong>(row.Answer ? row.Answer->BodySize : 0);
    case Qt::DecorationRole:
        if (index.column() == 0 && Failed(row))
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
        return {};
    case Qt::BackgroundRole:
        // The list's green is fixed, whatever the theme: a fixed light red
        // and a dark text on it read in any theme.
        return Failed(row) ? QVariant(QColor(255, 205, 205)) : QVariant();
    case Qt::ForegroundRole:
        return Failed(row) ? QVariant(QColor(110, 0, 0)) : QVariant();
    case Qt::ToolTipRole:
        return Failed(row) ? QVariant(FailureText(row)) : QVariant();
    case Qt::DisplayRole:
    case Qt::EditRole:
        break;
    default:
        return {};
    }
    if (index.column() == 0)
        return row.Time;
    if (index.column() == kMethodColumn)
        return MethodOf(row.Request);
    if (index.column() >= kStatusColumn)
        return row.Answer ? AnswerCell(*row.Answer, index.column()) : QString();
    // Converted only when a row is shown or read, never when it is added. A
    // cell draws only the start of its text: drawing gets no more than that
    // (ending at a character), the hit detail dialog reads the whole text.
    const std::string& text = row.Texts[static_cast<size_t>(index.column() - 1)];
    if (role == Qt::DisplayRole && text.size() > kMaxCellBytes) {
        size_t end = kMaxCellBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(end));
    }
    return QString::fromLocal8Bit(text);
}

QVariant THitListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(kColumnTable[section].caption);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(kColumnTable[section].alignment | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole)
        return QStringLiteral("Click to sort by this column, again to reverse, a third time for hit order");
    return {};
}

Qt::ItemFlags THitListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool THitListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::EditRole)
        return false;
    rows_[static_cast<size_t>(index.row())].Time = value.toString();
    emit dataChanged(index, index, { Qt::DisplayRole, Qt::EditRole });
    return true;
}

dorvel::HitKey THitListModel::Append(THitRow row)
{
    for (size_t i = 0; i < row.Texts.size(); ++i) {
        row.TextSizes[i] = std::max<uint64_t>(row.TextSizes[i], row.Texts[i].size());
        KeepHead(row.Texts[i], locale_);
    }
    row.RequestSize = std::max<uint64_t>(row.RequestSize, row.Request.size());
    KeepHead(row.Request, locale_, kMaxTextBytes, row.RequestSize, false);
    row.Key = ++lastKey_;
    rows_.push_back(std::move(row));
    held_ += HeldBytes(rows_.back());
    KeepBudget();
    return lastKey_;
}

size_t THitListModel::HeldBytes(const THitRow& row)
{
    size_t bytes = row.Request.capacity();
    for (const std::string& text : row.Texts)
        bytes += text.capacity();
    if (row.Answer)
        bytes += row.Answer->Head.capacity() + row.Answer->Body.capacity();
    return bytes;
}

void THitListModel::CutOld(THitRow& row) const
{
    for (size_t i = 0; i < row.Texts.size(); ++i)
        KeepHead(row.Texts[i], locale_, kOldTextBytes, row.TextSizes[i], true);
    KeepHead(row.Request, locale_, kOldTextBytes, row.RequestSize, false);
    // The body is bytes as sent, shown with its whole size beside it: cut
    // without a mark.
    if (row.Answer && row.Answer->Body.size() > kOldTextBytes)
        row.Answer->Body = row.Answer->Body.substr(0, kOldTextBytes);
}

void THitListModel::KeepBudget()
{
    if (held_ <= kTextBudgetBytes)
        return;
    // Down to three quarters: cutting costs a pass over a row, and one row
    // more should not start it again.
    const size_t first = cutFrom_;
    while (held_ > kTextBudgetBytes / 4 * 3 && cutFrom_ < rows_.size()) {
        THitRow& row = rows_[cutFrom_++];
        held_ -= HeldBytes(row);
        CutOld(row);
        held_ += HeldBytes(row);
    }
    const int last = std::min(static_cast<int>(cutFrom_), shown_) - 1;
    if (static_cast<int>(first) <= last)
        emit dataChanged(index(static_cast<int>(first), 0), index(last, kColumns - 1));
}

void THitListModel::ShowNewRows()
{
    if (shown_ == Count())
        return;
    beginInsertRows({}, shown_, Count() - 1);
    shown_ = Count();
    endInsertRows();
}

int THitListModel::SetAnswers(std::vector<KeyedAnswer> answers)
{
    // Keys grow by one per row and rows go only all at once, so the rows'
    // keys run without a gap from the first row's.
    int first = Count();
    int last = -1;
    for (KeyedAnswer& keyed : answers) {
        if (rows_.empty() || keyed.Key < rows_.front().Key || keyed.Key > rows_.back().Key)
            continue;
        const auto at = static_cast<int>(keyed.Key - rows_.front().Key);
        THitRow& row = rows_[static_cast<size_t>(at)];
        if (row.Answer)
            held_ -= row.Answer->Head.capacity() + row.Answer->Body.capacity();
        row.Answer = std::move(keyed.Answer);
        if (row.Answer->Body.size() > dorvel::kMaxAnswerBody)
            row.Answer->Body.resize(dorvel::kMaxAnswerBody);
        row.Answer->Body.shrink_to_fit();
        if (static_cast<size_t>(at) < cutFrom_)
            CutOld(row);
        held_ += row.Answer->Head.capacity() + row.Answer->Body.capacity();
        first = std::min(first, at);
        last = std::max(last, at);
    }
    if (last < 0)
        return 0;
    KeepBudget();
    // One change for the lot: the view redraws once, however many came. Rows
    // the view has not been told of yet show their answer when it is.
    const int taken = last - first + 1;
    last = std::min(last, shown_ - 1);
    if (first <= last)
        emit dataChanged(index(first, 0), index(last, kColumns - 1));
    return taken;
}

QString THitListModel::AnswerCell(const dorvel::HitAnswer& answer, int column) const
{
    if (column == kStatusColumn)
        return StatusCodeOf(answer.StatusLine);
    if (column == kTimeColumn)
        return locale_.FormatMilliseconds(answer.Time);
    const QString bytes = locale_.FormatBytes(answer.Bytes);
    return answer.SendFailed ? bytes + SendFailureNote(answer) : bytes;
}

QString THitListModel::SendFailureNote(const dorvel::HitAnswer& answer)
{
    return answer.SendFailure.empty() ? QStringLiteral(" (send failed)")
                                      : QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(answer.SendFailure));
}

QString THitListModel::AnswerLine(const dorvel::HitAnswer& answer) const
{
    QString bytes = locale_.FormatBytes(answer.Bytes) + QStringLiteral(" bytes");
    if (answer.SendFailed)
        bytes += SendFailureNote(answer);
    return QString::fromLocal8Bit(answer.StatusLine) + QStringLiteral(", ") + bytes + QStringLiteral(", ")
        + locale_.FormatMilliseconds(answer.Time);
}

QString THitListModel::RequestLine(const THitRow& row) const
{
    if (row.Request.empty())
        return {};
    const size_t lineEnd = std::min(row.Request.find_first_of("\r\n"), row.Request.size());
    QString line = QString::fromLocal8Bit(row.Request.data(), static_cast<qsizetype>(lineEnd));
    // The body is what follows the head's empty line (HttpHead.h); a line
    // without a version has neither head nor body; a head longer than the
    // kept bytes leaves the body's size unknown.
    const size_t headEnd = dorvel::FindHeadEnd(row.Request).Body;
    if (headEnd == std::string::npos) {
        const bool lineOnly = row.RequestSize == row.Request.size()
            && row.Request.find_first_not_of("\r\n", lineEnd) == std::string::npos;
        return lineOnly ? line + QStringLiteral(", no body") : line;
    }
    if (headEnd > row.RequestSize)
        return line;
    const uint64_t body = row.RequestSize - headEnd;
    if (body == 0)
        return line + QStringLiteral(", no body");
    return line + QStringLiteral(", ") + locale_.FormatNumber(static_cast<int64_t>(body))
        + (body == 1 ? QStringLiteral(" byte of body") : QStringLiteral(" bytes of body"));
}

bool THitListModel::Failed(const THitRow& row)
{
    return !row.Texts[kErrorColumn - 1].empty() || (row.Answer && row.Answer->SendFailed);
}

QString THitListModel::FailureText(const THitRow& row) const
{
    const std::string& error = row.Texts[kErrorColumn - 1];
    if (!error.empty())
        return QString::fromLocal8Bit(error);
    return AnswerLine(*row.Answer);
}

void THitListModel::Clear(FreedMemory freed)
{
    beginResetModel();
    // A new deque: clearing keeps the old one's blocks.
    std::deque<THitRow>().swap(rows_);
    shown_ = 0;
    held_ = 0;
    cutFrom_ = 0;
    endResetModel();
    if (freed == FreedMemory::GiveBack)
        dorvel::ReleaseFreeMemory();
}

void THitListModel::KeepHead(std::string& text, const TUserLocale& locale)
{
    KeepHead(text, locale, kMaxTextBytes, text.size(), true);
}

void THitListModel::KeepHead(std::string& text, const TUserLocale& locale, size_t bound, uint64_t wholeSize,
                             bool inLog)
{
    if (text.size() <= bound && wholeSize <= text.size())
        return;
    const QString size = locale.FormatNumber(static_cast<int64_t>(wholeSize));
    const std::string marker = " [... " + size.toLocal8Bit().toStdString()
        + (inLog ? " bytes in all; whole in the log file]" : " bytes in all]");
    // A text cut before (its whole size is more than it holds) ends with its
    // mark: the new head comes from what is before it.
    size_t room = text.size();
    if (wholeSize > text.size() && text.ends_with(marker)) {
        if (text.size() <= bound)
            return;
        room -= marker.size();
    }
    size_t head = std::min(bound > marker.size() ? bound - marker.size() : 0, room);
    while (head > 0 && (static_cast<unsigned char>(text[head]) & 0xC0) == 0x80)
        --head;
    // A new string: cutting in place would keep the whole buffer.
    std::string kept;
    kept.reserve(head + marker.size());
    kept.append(text, 0, head).append(marker);
    text = std::move(kept);
}

int THitListModel::ColumnWidth(int column)
{
    return kColumnTable[column].width;
}
