#include "HitListModel.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

struct Column {
    const char* caption;
    int width;
    Qt::Alignment alignment;
};

constexpr Column kColumnSpecs[THitListModel::kColumns] = {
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
};

bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

QString StatusCodeOf(const std::string& statusLine)
{
    // "HTTP/<version> <code> <reason>": the code is the word after the first
    // blank. A note such as "(no status line)" has none.
    if (!statusLine.starts_with("HTTP/"))
        return QStringLiteral("-");
    std::string_view rest(statusLine);
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos)
        return QStringLiteral("-");
    rest.remove_prefix(blank + 1);
    const std::string_view code = rest.substr(0, rest.find(' '));
    return IsDigits(code) ? QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())) : QStringLiteral("-");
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
        return QVariant::fromValue(kColumnSpecs[index.column()].alignment | Qt::AlignVCenter);
    const THitRow& row = Row(index.row());
    if (role == AnswerRole)
        return row.Answer ? AnswerLine(*row.Answer) : QString();
    if (role == AnswerHeadRole)
        return row.Answer ? QString::fromLocal8Bit(row.Answer->Head) : QString();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    if (index.column() == 0)
        return row.Time;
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
        return QString::fromLatin1(kColumnSpecs[section].caption);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(kColumnSpecs[section].alignment | Qt::AlignVCenter);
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
    row.Key = ++lastKey_;
    rows_.push_back(std::move(row));
    return lastKey_;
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
        rows_[static_cast<size_t>(at)].Answer = std::move(keyed.Answer);
        first = std::min(first, at);
        last = std::max(last, at);
    }
    if (last < 0)
        return 0;
    // One change for the lot: the view redraws once, however many came. Rows
    // the view has not been told of yet show their answer when it is.
    const int taken = last - first + 1;
    last = std::min(last, shown_ - 1);
    if (first <= last)
        emit dataChanged(index(first, kStatusColumn), index(last, kTimeColumn), { Qt::DisplayRole });
    return taken;
}

QString THitListModel::AnswerCell(const dorvel::HitAnswer& answer, int column) const
{
    if (column == kStatusColumn)
        return StatusCodeOf(answer.StatusLine);
    if (column == kTimeColumn)
        return locale_.FormatMilliseconds(answer.Time);
    const QString bytes = locale_.FormatBytes(answer.Bytes);
    return answer.SendFailed ? bytes + QStringLiteral(" (send failed)") : bytes;
}

QString THitListModel::AnswerLine(const dorvel::HitAnswer& answer) const
{
    QString bytes = locale_.FormatBytes(answer.Bytes) + QStringLiteral(" bytes");
    if (answer.SendFailed)
        bytes += QStringLiteral(" (send failed)");
    return QString::fromLocal8Bit(answer.StatusLine) + QStringLiteral(", ") + bytes + QStringLiteral(", ")
        + locale_.FormatMilliseconds(answer.Time);
}

void THitListModel::Clear()
{
    beginResetModel();
    rows_.clear();
    shown_ = 0;
    endResetModel();
}

void THitListModel::KeepHead(std::string& text, const TUserLocale& locale)
{
    if (text.size() <= kMaxTextBytes)
        return;
    const QString size = locale.FormatNumber(static_cast<int64_t>(text.size()));
    const std::string marker = " [... " + size.toLocal8Bit().toStdString() + " bytes in all; whole in the log file]";
    size_t head = kMaxTextBytes - marker.size();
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
    return kColumnSpecs[column].width;
}
