#include "HitListModel.h"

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
};

} // namespace

THitListModel::THitListModel(QObject* parent) : QAbstractTableModel(parent) {}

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
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const THitRow& row = Row(index.row());
    if (index.column() == 0)
        return row.Time;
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

void THitListModel::Append(THitRow row)
{
    rows_.push_back(std::move(row));
}

void THitListModel::ShowNewRows()
{
    if (shown_ == Count())
        return;
    beginInsertRows({}, shown_, Count() - 1);
    shown_ = Count();
    endInsertRows();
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
