// The operator's main window: start-up and shutdown, the panel (counter,
// server name and address, error status, port and main page), the hit list
// and its hit tools. It presents the hit feed (HitFeed.h), which takes what
// the engine tells the console.
#pragma once

#include "HitFeed.h"
#include "Server.h"
#include "UserLocale.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFileDialog;
class QSessionManager;
class QTableView;
class THitColumns;
class THitDetailForm;
class THitTools;
class THitListModel;

namespace Ui {
class TMainForm;
}

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window and runs start-up (FormCreate) with the program's
    // parameters. Failures of start-up are shown in the error box.
    // localOnly: the server listens on 127.0.0.1 and ::1 alone.
    TMainForm(std::vector<std::string> params, dorvel::MainThreadDispatcher& dispatcher, bool localOnly = false,
              QWidget* parent = nullptr);
    // Runs FormDestroy unless it has run.
    ~TMainForm() override;

    // What the engine tells the console; the window shows it.
    THitFeed& Feed() const { return *feed_; }
    const TUserLocale& Locale() const { return feed_->Locale(); }
    // The filter bar, sorting, the row menu, Save Hits As and the detail
    // dialog; the list shows the feed's rows through it.
    THitTools* HitList() const { return hitList_; }
    // The list's column widths.
    THitColumns* HitColumns() const { return hitColumns_; }
    // The dialog a double-click or Return on a row opens.
    THitDetailForm* HitDetailForm() const;
    // The server the window started.
    const dorvel::TServer& Server() const { return server_; }
    // The folder the program started in, ending in "/".
    const std::string& BaseDir() const { return baseDir_; }

    // Starts the server on the port text's port; a port text that names no
    // port, and a fatal failure, are shown in the "Error" box and end the
    // program. Throws EAssertionFailed.
    void StartServer();
    // Throws EAssertionFailed.
    void StopServer();
    // Stops the server, showing a failure in the error box; once only.
    void FormDestroy();
    // At exit: the list kept as the last session; a failure is one line on
    // the terminal.
    void KeepSession();

    // Whether start-up ended without a running server (a fatal failure, or a
    // failure that cut start-up short before the listener ran).
    bool StartFailed() const;

    // The port the server listens on, or the port text's port before that
    // (0 when it names none).
    uint16_t ServerPort() const;

    void Exit1Click();
    void ClearLog1Click();
    void CopyLogtoClipboard1Click();
    void BitBtn1Click();
    void SpeedButton1Click();
    void ServerAddressDblClick();
    void ListView1DblClick();
    void FormShow();
    void WMQueryEndSession(QSessionManager& manager);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void KeepSystemMenuFont();
    void SizeLabelsToText();
    void FitPortField();
    void SetUpHitList();
    void SetUpOpenDialog();
    void ConnectHandlers();
    void PlaceCentred();
    // Fits the window, its frame included, into the screen's available area
    // and centres it there.
    void KeepOnScreen();
    void FormCreate();
    // The address other machines use, every address in its tooltip.
    void ShowServerAddress(const std::string& resolved);
    // The window's caption names the folder served.
    void ShowServedFolder();

    // Home and End in the list: selects its first or last row (from the
    // current one with extend), and shows it.
    void SelectEndRow(bool last, bool extend);
    // Runs a handler; a failure goes to the error box.
    void Guard(const std::function<void()>& handler);
    void KeepMainPageFile(const QString& text);
    void ShowHitCount();
    // The feed's drawing tick is due: what changes until then is drawn once then.
    void HoldDrawing();
    // The feed's drawing tick: counter, new rows, the list following them.
    void Draw(bool countChanged, bool rowsAdded);

    std::unique_ptr<Ui::TMainForm> ui_;
    // Before the server, which tells it every hit.
    THitFeed* feed_;
    dorvel::TServer server_;
    std::vector<std::string> params_;
    const bool localOnly_;
    // The server's address as shown, without the note beside it.
    QString shownAddress_;
    std::string baseDir_;
    THitTools* hitList_ = nullptr;
    THitColumns* hitColumns_ = nullptr;
    QFileDialog* openDialog_ = nullptr;
    QString servedCaption_;
    // The port file held UTF-16 text: the port field shows it, and it names
    // no port.
    bool portTextUtf16_ = false;
    bool browserAsked_ = false;
    bool keptOnScreen_ = false;
    bool formDestroyed_ = false;
    QString chosenFile_;
};
