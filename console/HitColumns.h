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

class THitColumns;

// Sets view up as the window's hit list, showing hits: each cell drawn on
// one line, the columns fitted, every row of one fixed height (no row is
// ever measured). Returns the columns' sizer, owned by view.
THitColumns* SetUpHitList(QTableView* view, THitListModel* hits, const TUserLocale& locale);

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
    // What a column opened with.
    int OpeningWidth(int column) const { return opening_[static_cast<size_t>(column)]; }
    // The least Headers, Error, Data and Message keep when the list is too
    // narrow for every column: their captions whole. Their texts are cut
    // with "..." anyway, so they give up room before any other column is cut.
    int LeastWidth(int column) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The list's width, all of it: a wider list widens Headers and Error, a
    // narrower one takes back from them, then from Data and Message, down to
    // their least widths.
    void Fill();
    // Widens the number columns and Method for the rows' texts that would be
    // cut.
    void FitNumbers(int first, int last);
    // Gives a column its width: what its texts need, and room for the sort
    // arrow while it shows. Headers and Error are Fill's.
    void SizeColumn(int column);
    // The width a header section needs for its caption, with the sort
    // arrow or without.
    int HeaderWidth(int column, bool sorted) const;
    // The width a cell needs for the text.
    int CellWidth(const QString& text) const;
    // The width a cell needs for a number's text, at least CellWidth's.
    int NumberWidth(const QString& text);
    // CellWidth of a text measured before for this font, else measured now:
    // numbers' shapes and methods repeat, and measuring a text shapes it.
    int KnownWidth(const QString& text);
    // Forgets the measured texts when the font changed, or when junk texts
    // made them many.
    void FollowFont();

    QTableView* view_;
    THitListModel* hits_;
    std::array<int, THitListModel::kColumns> opening_ {};
    // What each column's texts need so far, without the sort arrow: the
    // opening width, or more for a number or method that came since, or what
    // the operator dragged it to.
    std::array<int, THitListModel::kColumns> needed_ {};
    // The column whose sort arrow shows; -1 in hit order.
    int sorted_ = -1;
    bool sizing_ = false;
    bool filling_ = false;
    // KnownWidth's measured texts, for this font.
    QFont measuredFont_;
    QChar widestDigit_;
    QHash<QString, int> knownWidths_;
};
