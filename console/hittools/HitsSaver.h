// Save Hits As: the rows the filter shows, saved as a HAR or CSV file
// (HitsFile.h) on a thread of their own, with progress, while the window
// goes on serving.
#pragma once

#include "UserLocale.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QFileDialog;
class QLabel;
class QProgressDialog;
class QThread;
class QWidget;
class THitFilterModel;
struct THitRow;

class THitsSaver : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The server's port and address, for the entries' URLs.
        std::function<uint16_t()> Port;
        std::function<QString()> ServerAddress;
        // Keeps the file at this absolute path from clients, as the log is
        // kept, for as long as the program runs.
        std::function<void(const QString&)> KeepPrivate;
    };

    THitsSaver(THitFilterModel* filter, TUserLocale locale, Hooks hooks, QWidget* window);
    // A save that runs at the end leaves no file behind.
    ~THitsSaver() override;

    // File > Save Hits As...: the dialog, then SaveShownRows.
    QAction* Action() const { return action_; }
    QFileDialog* Dialog() const { return dialog_; }
    // The progress of the save that runs; none between saves.
    QProgressDialog* Progress() const { return progress_; }

    // Copies of the rows the filter shows, in shown order.
    std::vector<THitRow> ShownRows() const;
    // Saves a copy of the shown rows to the file on a thread of its own,
    // with progress; Saved tells the end. False while a save runs. A file
    // saved where the server serves is kept from clients (KeepPrivate)
    // before it appears.
    bool SaveShownRows(const QString& path);
    // Whether the server serves this folder: the current folder or one
    // below it, as the file system resolves them (a folder not made yet, as
    // its nearest existing parent does).
    static bool IsServedFolder(const QString& folder);

signals:
    // A save ended: the failure's text, empty on success or when cancelled.
    void Saved(const QString& path, const QString& failure);

private:
    void SaveHitsAs();
    void SaveDone();
    // Shows servedHint_ while the dialog's folder, or the one its typed
    // name leads to, is served.
    void UpdateServedHint();

    THitFilterModel* filter_;
    TUserLocale locale_;
    Hooks hooks_;
    QWidget* window_;
    QAction* action_;
    // Opens in the user's documents folder, never the served one.
    QFileDialog* dialog_;
    // In dialog_, shown while the file would go into a served folder.
    QLabel* servedHint_ = nullptr;
    QProgressDialog* progress_ = nullptr;
    // The save that runs.
    QThread* saver_ = nullptr;
    QString savePath_;
    QString saveFailure_;
    std::vector<THitRow> saveRows_;
    std::atomic<int> saveDone_ { 0 };
    std::atomic<bool> saveCancel_ { false };
};
