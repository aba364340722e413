// The hit list's column widths: every header whole, numbers never cut, and
// the room a wider list gives to Headers and Error, whose texts run longest.
#pragma once

#include "HitListModel.h"
#include "UserLocale.h"

#include <QFont>
#include <QHash>
#include <QObject>
#include <QString>

#include <array>

class QModelIndex;
class QTableView;

class THitColumns : public QObject {
    Q_OBJECT
public:
    // Sizes the view's columns for its font: the layout's widths, and never
    // less than a caption, a time stamp or a number of the usual sizes
    // needs. hits is the model the view shows
    // through its filter.
    THitColumns(QTableView* view, THitListModel* hits, const TUserLocale& locale);

    // The width the list needs to show every column whole, with room for its
    // vertical scroll bar.
    int WholeWidth() const;
    // What a column opened with: the least Headers and Error give back when
    // the list narrows.
    int OpeningWidth(int column) const { return opening_[static_cast<size_t>(column)]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The list's width, all of it: a wider list widens Headers and Error, a
    // narrower one takes back from them down to their opening widths.
    void Fill();
    // Widens the number columns for the rows' numbers that would be cut.
    void FitNumbers(int first, int last);
    // The width a header section needs for its caption, with the sort
    // arrow or without.
    int HeaderWidth(int column, bool sorted) const;
    // The width a cell needs for the text.
    int CellWidth(const QString& text) const;
    // The width a cell needs for a number's text, at least CellWidth's.
    int NumberWidth(const QString& text);

    QTableView* view_;
    THitListModel* hits_;
    std::array<int, THitListModel::kColumns> opening_ {};
    bool filling_ = false;
    // NumberWidth's measured shapes, for this font.
    QFont measuredFont_;
    QChar widestDigit_;
    QHash<QString, int> numberWidths_;
};
