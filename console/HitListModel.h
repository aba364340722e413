// The rows of the hit list: a time stamp and the six texts of a hit record,
// kept as handed over up to a bounded length. Appending is O(1) and touches
// no other row.
//
// The rows are exact at once (Count, Row); the view learns of appended rows
// only when ShowNewRows is called, all of them in one insertion: laying the
// view out again per row costs far more than the row itself. rowCount and
// data are the view's side and hold the rows it has been told of.
#pragma once

#include "LogFile.h"
#include "UserLocale.h"

#include <QAbstractTableModel>
#include <QString>

#include <deque>

struct THitRow {
    QString Time;
    dorvel::HitTexts Texts;
};

class THitListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 7;
    // A row keeps at most this many bytes of each text: 5000 rows of 16 MiB
    // posts would otherwise need 80 GB, and the log has every byte anyway.
    static constexpr size_t kMaxTextBytes = 64 * 1024;
    // The display role gives at most this many bytes of a text, more than a
    // cell draws; the edit role gives the whole text.
    static constexpr size_t kMaxCellBytes = 2048;

    // Cuts a longer text to kMaxTextBytes: its head, never ending inside a
    // UTF-8 character, then " [... 16,777,216 bytes in all; whole in the log
    // file]" with the size grouped as the locale groups the hit counter.
    static void KeepHead(std::string& text, const TUserLocale& locale);

    explicit THitListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Only the time stamp can be edited in place; nothing reacts to it.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The view is not told: see ShowNewRows.
    void Append(THitRow row);
    // Removes every row, those the view has not been told of included.
    void Clear();
    // Tells the view of every row appended since the last call; nothing when
    // there is none.
    void ShowNewRows();
    // Every row held, below Count(), whether the view knows of it or not.
    int Count() const { return static_cast<int>(rows_.size()); }
    const THitRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }

    // Column widths in pixels, in column order.
    static int ColumnWidth(int column);

private:
    std::deque<THitRow> rows_;
    // The rows the view has been told of: the first shown_ of rows_.
    int shown_ = 0;
};
