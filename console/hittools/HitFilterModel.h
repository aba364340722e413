// The hit list as the view shows it: filtered by a text (in the columns, or
// inside the requests and answers too) and quick switches,
// sorted by a column or in hit order (the order rows were added).
#pragma once

#include "TextFinder.h"

#include <QSortFilterProxyModel>
#include <QString>

class QTableView;
class THitListModel;
struct THitRow;

class THitFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum StatusClass { Status2xx = 1, Status3xx = 2, Status4xx = 4, Status5xx = 8 };
    enum Kind { KindFile = 1, KindExtension = 2, KindProgram = 4 };

    struct Filter {
        // Matched without case against every column's whole text.
        QString Text;
        // The text is looked for inside the request as it arrived and the
        // answer's head and kept body too.
        bool Inside = false;
        // A failure on the row, an answer of 400 or more, or a failed send.
        bool ErrorsOnly = false;
        // Or-ed StatusClass values; 0 for every status.
        int Statuses = 0;
        // Or-ed Kind values; 0 for every kind.
        int Kinds = 0;
        // Leaves out connections that sent nothing.
        bool HideEmpty = false;
        bool operator==(const Filter&) const = default;
    };

    explicit THitFilterModel(THitListModel* hits, QObject* parent = nullptr);

    void SetFilter(const Filter& filter);
    const Filter& CurrentFilter() const { return filter_; }

    // A header click: ascending, then descending, then hit order again.
    void CycleSort(int column);
    bool InHitOrder() const { return sortColumn() < 0; }

    THitListModel* Hits() const { return hits_; }
    // The source row behind a shown row.
    const THitRow& RowAt(int shownRow) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    THitListModel* hits_;
    Filter filter_;
    TTextFinder finder_;
};
