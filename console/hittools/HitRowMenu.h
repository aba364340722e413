// The hit list's row menu: the details of the current row, two selected rows
// compared, its request sent again as it arrived or edited first, the
// selected rows copied as text, the current row copied as a curl command, and
// its request opened in the browser. A right click, the menu key or
// Shift+F10 opens it.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QAction;
class QMenu;
class QPoint;
class QTableView;
class THitFilterModel;
struct THitRow;
namespace dorvel {
struct THit;
}

class THitRowMenu : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The server's port, for commands and links.
        std::function<uint16_t()> Port;
        // Opens the detail dialog on the list's current row.
        std::function<void()> ShowDetails;
        // Why a hit's request cannot be sent again; empty when it can.
        std::function<QString(const dorvel::THit&)> ResendRefusal;
        // Sends the row's request again as it arrived, or opens it to edit
        // first.
        std::function<void(const THitRow&)> Resend;
        std::function<void(const THitRow&)> EditAndResend;
        // Opens the compare dialog on the two selected rows.
        std::function<void()> Compare;
    };

    THitRowMenu(QTableView* view, THitFilterModel* filter, Hooks hooks, QObject* parent);

    QMenu* Menu() const { return menu_; }
    QAction* DetailsAction() const { return details_; }
    QAction* CompareAction() const { return compare_; }
    QAction* CopyRowsAction() const { return copyRows_; }
    QAction* CopyCurlAction() const { return copyCurl_; }
    QAction* OpenInBrowserAction() const { return openInBrowser_; }
    QAction* ResendAction() const { return resend_; }
    QAction* EditAndResendAction() const { return editAndResend_; }

    // The rows the selection holds, in shown order, tab-separated with a
    // caption line.
    QString SelectedRowsText() const;
    // The command for the current row (TCurlCommand); why: what it does, or
    // why there is none.
    QString CurlCommandOfCurrent(QString* why = nullptr) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateActions();
    // Resend and Edit and Resend for the current row, kept up to date as it
    // changes: their keys work without the menu.
    void UpdateResendActions();
    void Resend(bool edit);
    void Show(const QPoint& at);
    void CopyRows();
    void CopyCurl();
    void OpenInBrowser();
    // The source row of the view's current row, -1 without one.
    int CurrentSourceRow() const;
    uint16_t Port() const;

    QTableView* view_;
    THitFilterModel* filter_;
    Hooks hooks_;
    QAction* details_;
    QAction* compare_;
    QAction* copyRows_;
    QAction* copyCurl_;
    QAction* openInBrowser_;
    QAction* resend_;
    QAction* editAndResend_;
    QMenu* menu_;
};
