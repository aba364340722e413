// The rows of the hit list: a time stamp and the six texts of a hit record,
// kept as handed over. Appending is O(1) and touches no other row.
#pragma once

#include "LogFile.h"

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

    explicit THitListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Only the time stamp can be edited in place; nothing reacts to it.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    void Append(THitRow row);
    void Clear();
    const THitRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }

    // Column widths in pixels, in column order.
    static int ColumnWidth(int column);

private:
    std::deque<THitRow> rows_;
};
