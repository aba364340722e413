// The hit tools: what the operator does with the hit list beyond reading
// it, as one unit the window creates. The filter bar and sorting
// (THitFilterModel, THitFilterBar), following new rows, the row menu
// (THitRowMenu), Save Hits As (THitsSaver), Open Hits and the session kept
// across runs (THitsOpener), the detail dialog, the compare dialog
// (THitCompareForm), and Resend and Edit and Resend (TResender,
// TResendDialog).
#pragma once

#include "HitsSaver.h"
#include "UserLocale.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QAction;
class QBoxLayout;
class QTableView;
class QWidget;
class THitCompareForm;
class THitDetailForm;
class THitFeed;
class TResendDialog;
class TResender;
struct THitRow;
namespace dorvel {
struct THit;
}
class THitFilterBar;
class THitFilterModel;
class THitListModel;
class THitRowMenu;
class THitsOpener;

class THitTools : public QObject {
    Q_OBJECT
public:
    // The server's port and address, for commands, links and exports, and
    // keeping a saved file from clients: what Save Hits As needs is all the
    // hit tools need.
    using Hooks = THitsSaver::Hooks;

    // Puts the bar above the view in layout and shows the hits through the
    // filter; the window's menu takes SaveAction.
    THitTools(QTableView* view, THitListModel* hits, QBoxLayout* layout, TUserLocale locale, Hooks hooks,
              QWidget* window);

    // Around THitListModel::ShowNewRows at the drawing tick: the list follows
    // the new rows while in hit order, at its bottom with no row selected;
    // else the rows in sight stay put and the bar counts the new ones.
    void BeforeNewRows();
    void AfterNewRows();
    // Shows the newest row that passes the filter, wherever it sorts.
    void GoToNewest();
    // Opens the detail dialog on the current row; nothing without a
    // selection.
    void ShowDetails();
    // Resend and Edit and Resend send to this server through the feed,
    // which marks the hits they make; a failure shows on its error status.
    // Without it the row menu offers neither.
    void EnableResend(THitFeed* feed);
    // Opens the compare dialog on the two selected rows, in shown order;
    // nothing unless exactly two are selected.
    void CompareSelected();

    THitFilterModel* Filter() const { return filter_; }
    THitFilterBar* Bar() const { return bar_; }
    THitRowMenu* RowMenu() const { return rowMenu_; }
    THitsSaver* Saver() const { return saver_; }
    THitsOpener* Opener() const { return opener_; }
    THitDetailForm* DetailForm() const { return detailForm_; }
    TResender* Resender() const { return resender_; }
    TResendDialog* ResendDialog() const { return resendDialog_; }
    THitCompareForm* CompareForm() const { return compareForm_; }
    QAction* SaveAction() const;

private:
    void UpdateCount();
    QString ResendRefusal(const dorvel::THit& hit) const;
    void EditAndResend(const THitRow& row);

    QTableView* view_;
    THitListModel* hits_;
    TUserLocale locale_;
    THitFilterModel* filter_;
    THitFilterBar* bar_;
    THitRowMenu* rowMenu_;
    THitsSaver* saver_;
    THitsOpener* opener_;
    THitDetailForm* detailForm_;
    std::function<uint16_t()> port_;
    THitFeed* feed_ = nullptr;
    TResender* resender_ = nullptr;
    TResendDialog* resendDialog_ = nullptr;
    THitCompareForm* compareForm_;
    // Set by BeforeNewRows for AfterNewRows.
    bool follow_ = false;
    int shownBefore_ = 0;
    uint64_t anchorKey_ = 0;
    int anchorRow_ = 0;
    int newRows_ = 0;
};
