// The operator's main window: start-up and shutdown, the hit counter, error
// status, hit list and log, the settings, and what the engine asks of the
// console.
#pragma once

#include "ConsoleNotifications.h"
#include "HitListModel.h"
#include "LogFile.h"
#include "PrivateFiles.h"
#include "Server.h"
#include "UserLocale.h"
#include "ui_MainForm.h"

#include <QMainWindow>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QFileDialog;
class QSessionManager;
class THitColumns;
class THitDetailForm;
class THitListControls;

class TMainForm : public QMainWindow, public Ui::TMainForm, public dorvel::ConsoleNotifications {
    Q_OBJECT
public:
    // The list is emptied whole when a record would make it longer.
    static constexpr int kMaxHitRows = 5000;
    // A hit after a quiet spell is drawn this many milliseconds after it
    // came; while hits keep arriving the panel and the list are drawn at
    // most once per kBusyRefreshMs. Drawing the list costs the same however
    // many rows came since the last time: at 25 draws a second it took a
    // third of the window thread's time and a third of a large file hit's.
    static constexpr int kRefreshMs = 40;
    static constexpr int kBusyRefreshMs = 100;

    // Builds the window and runs start-up (FormCreate) with the program's
    // parameters. Failures of start-up are shown in the error box.
    TMainForm(std::vector<std::string> params, dorvel::MainThreadDispatcher& dispatcher, QWidget* parent = nullptr);
    // Runs FormDestroy unless it has run.
    ~TMainForm() override;

    void IncHits() override;
    int32_t HitCount() const override { return hitCount_; }
    void SetErrorStatus(const std::string& text) override;
    dorvel::HitKey AddHit(const dorvel::THit& hit) override;
    std::string MainPageFile() const override;
    // The current folder's log file (any letter case), the log file of every
    // folder that was current in this run, and the start folder's port file.
    bool IsPrivateFile(const std::string& fullPath, const std::string& folder) const override;
    bool IsPrivateName(const std::string& fullPath, const std::string& folder) const override;
    bool IsPrivateOpenFile(const dorvel::FileIdentity& opened, const std::string& folder) const override;
    // Queued to the main thread: a worker never waits for the window.
    void PostHitAnswer(dorvel::HitKey key, dorvel::HitAnswer answer) override;
    // Any thread: the note as one line on standard error.
    void TerminalNote(const std::string& text) override;

    // Appends the record's line to the log file. Throws 'Cannot create file'.
    void WriteLogFile(const dorvel::HitViews& record);

    // Starts the server on the port text's port; a port text that names no
    // port, and a fatal failure, are shown in the "Error" box and end the
    // program. Throws EAssertionFailed.
    void StartServer();
    // Throws EAssertionFailed.
    void StopServer();
    // Stops the server, showing a failure in the error box; once only.
    void FormDestroy();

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

    std::string BaseDir;
    dorvel::TServer Server;
    TUserLocale Locale = TUserLocale::System();
    THitListModel* HitRows = nullptr;
    // The filter bar, sorting, the row menu and Save Hits As; the list shows
    // HitRows through it.
    THitListControls* HitList = nullptr;
    // The list's column widths.
    THitColumns* HitColumns = nullptr;
    QFileDialog* OpenDialog1 = nullptr;
    // Set by the program entry once the dialog exists.
    THitDetailForm* HitDetailForm = nullptr;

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
    void FormCreate();
    // The address other machines use, every address in its tooltip.
    void ShowServerAddress(const std::string& resolved);
    // The window's caption names the folder served.
    void ShowServedFolder();

    // Runs a handler; a failure goes to the error box.
    void Guard(const std::function<void()>& handler);
    void KeepMainPageFile(const QString& text);
    void ShowHitCount();
    // Main thread: the rows take every answer posted so far.
    void TakeHitAnswers();
    void RefreshSoon(bool rowAdded);
    void Refresh();

    std::vector<std::string> params_;
    QString servedCaption_;
    // The port file held UTF-16 text: the port field shows it, and it names
    // no port.
    bool portTextUtf16_ = false;
    int32_t hitCount_ = 0;
    // Records in a row whose log line could not be written: the terminal
    // hears of the first and of the log working again, not of each.
    uint64_t unloggedInARow_ = 0;
    // The start-up record is being added: its box tells of a failing log.
    bool addingStartUp_ = false;
    bool browserAsked_ = false;
    bool formDestroyed_ = false;
    bool refreshPending_ = false;
    // When the last drawing tick ran.
    std::chrono::steady_clock::time_point lastRefresh_ {};
    bool scrollPending_ = false;
    bool countPending_ = false;
    QString chosenFile_;
    // Answers posted by workers and not yet taken by the main thread.
    std::mutex postedAnswersMutex_;
    // A drawing tick is due and takes the answers posted until it runs; read
    // by workers.
    std::atomic<bool> tickDue_ { false };
    std::vector<THitListModel::KeyedAnswer> postedAnswers_;
    mutable std::mutex mainPageMutex_;
    std::string mainPageFile_;
    // Files never served; workers ask on their own threads.
    dorvel::TPrivateFiles privateFiles_ { dorvel::kLogFileName };
};
