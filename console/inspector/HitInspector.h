// What the operator does with the hit list beyond reading it: the filter
// bar and sorting, following new rows, the row menu (details, copy, copy as
// curl, open in browser) and saving the shown rows as HAR or CSV.
#pragma once

#include "HarExport.h"
#include "HitFilterModel.h"
#include "UserLocale.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QBoxLayout;
class QFileDialog;
class QMenu;
class QProgressDialog;
class QTableView;
class QThread;
class THitFilterBar;
class THitListModel;
struct THitRow;

class THitListControls : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The server's port and address, for commands, links and exports.
        std::function<uint16_t()> Port;
        std::function<QString()> ServerAddress;
        // Opens the detail dialog on the list's current row.
        std::function<void()> ShowDetails;
    };

    // Puts the bar above the view in layout and shows the hits through the
    // filter.
    THitListControls(QTableView* view, THitListModel* hits, QBoxLayout* layout, TUserLocale locale, Hooks hooks,
                     QWidget* window);
    ~THitListControls() override;

    // Around THitListModel::ShowNewRows at the drawing tick: the list follows
    // the new rows while in hit order, at its bottom with no row selected;
    // else the rows in sight stay put and the bar counts the new ones.
    void BeforeNewRows();
    void AfterNewRows();
    // Shows the newest row that passes the filter, wherever it sorts.
    void GoToNewest();

    // The rows the selection holds, in shown order, tab-separated with a
    // caption line.
    QString SelectedRowsText() const;
    // The command for the current row (TCurlCommand).
    QString CurlCommandOfCurrent(QString* why = nullptr) const;
    // Copies of the rows the filter shows, in shown order.
    std::vector<THitRow> ShownRows() const;
    // Saves a copy of the shown rows to the file on a thread of its own,
    // with progress; Saved tells the end. False while a save runs.
    bool SaveShownRows(const QString& path);

    THitFilterModel* Filter = nullptr;
    THitFilterBar* Bar = nullptr;
    QAction* DetailsAction = nullptr;
    QAction* CopyRowsAction = nullptr;
    QAction* CopyCurlAction = nullptr;
    QAction* OpenInBrowserAction = nullptr;
    QAction* SaveHitsAction = nullptr;
    QAction* FindAction = nullptr;
    QMenu* RowMenu = nullptr;
    QFileDialog* SaveDialog = nullptr;
    QProgressDialog* SaveProgress = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A save ended: the failure's text, empty on success or when cancelled.
    void Saved(const QString& path, const QString& failure);

private:
    void UpdateCount();
    void UpdateActions();
    void ShowRowMenu(const QPoint& at);
    void CopyRows();
    void CopyCurl();
    void OpenInBrowser();
    void SaveHitsAs();
    void SaveDone();
    // The source row of the view's current row, -1 without one.
    int CurrentSourceRow() const;

    QTableView* view_;
    THitListModel* hits_;
    TUserLocale locale_;
    Hooks hooks_;
    QWidget* window_;
    // Set by BeforeNewRows for AfterNewRows.
    bool follow_ = false;
    int shownBefore_ = 0;
    uint64_t anchorKey_ = 0;
    int anchorRow_ = 0;
    int newRows_ = 0;
    // The save that runs.
    QThread* saver_ = nullptr;
    QString savePath_;
    QString saveFailure_;
    std::vector<THitRow> saveRows_;
    std::atomic<int> saveDone_ { 0 };
    std::atomic<bool> saveCancel_ { false };
};
