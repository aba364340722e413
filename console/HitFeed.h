// The hit feed: what the engine tells the console, apart from any window.
// It counts hits, logs each hit's record (and keeps the list working when the
// log fails), keeps the rows, takes the answers workers post, and batches
// what changed into one drawing tick; it keeps the files never served and
// the main page setting workers read. A window observes it and presents;
// tests drive it without one.
#pragma once

#include "ConsoleNotifications.h"
#include "HitListModel.h"
#include "LogFile.h"
#include "MainThreadDispatcher.h"
#include "PrivateFiles.h"
#include "UserLocale.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class THitFeed : public QObject, public dorvel::ConsoleNotifications {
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

    explicit THitFeed(TUserLocale locale, QObject* parent = nullptr);

    void IncHits() override;
    int32_t HitCount() const override { return hitCount_; }
    void SetErrorStatus(const std::string& text) override;
    dorvel::HitKey AddHit(const dorvel::THit& hit) override;
    // Holds the record only once HoldRecordsFor has been called: until then
    // it is written at once.
    dorvel::HitKey AddHitHeld(const dorvel::THit& hit, std::function<void(const std::string&)> logFailed) override;
    std::string MainPageFile() const override;
    // The current folder's log file (any letter case), the log file of every
    // folder that was current in this run, and the start folder's port file.
    bool IsPrivateFile(const std::string& fullPath, const std::string& folder) const override;
    bool IsPrivateName(const std::string& fullPath, const std::string& folder) const override;
    bool IsPrivateOpenFile(const dorvel::FileIdentity& opened, const std::string& folder) const override;
    // Keeps the files served open between requests (TPrivateFiles::OpenServed);
    // each is let go within two seconds of its last request.
    int OpenServedFile(const std::string& fullPath, const std::string& folder,
                       dorvel::TServedFile& served) const override;
    // Queued to the main thread: a worker never waits for the window.
    void PostHitAnswer(dorvel::HitKey key, dorvel::HitAnswer answer) override;
    // Any thread: the note as one line on standard error.
    void TerminalNote(const std::string& text) override;

    // Sets the counter to -1 and counts one: the start-up hit is hit 0.
    void StartCounting();
    // Logs the start-up record (no client). Its failure is told by the
    // caller's box, not on the terminal. Throws as AddHit.
    void AddStartupHit();
    // The main page file the workers read from now on.
    void SetMainPageFile(const std::string& file);
    // A file never served from now on (a full native path).
    void KeepPrivate(const std::string& fullPath);
    // Appends the record's line to the log file. Throws 'Cannot create file'.
    void WriteLogFile(const dorvel::HitViews& record);
    // From now on the records of AddHitHeld wait for the end of the
    // dispatcher's batch of steps, and are written then in one write. The
    // dispatcher's one batch-end hook is this feed's from now on.
    void HoldRecordsFor(dorvel::MainThreadDispatcher& dispatcher);
    // Writes the records held so far; each one's logFailed hears of a
    // failure. Also done first by AddHit, so that the log keeps the rows'
    // order. Never throws.
    void WriteHeldRecords();
    // A request this program sends again (TResender) from that address and
    // port: the hit that comes from there is marked as resent from hit
    // `from`, once. ForgetResend: its hit came, or will not be waited for.
    void ExpectResend(const std::string& address, uint16_t port, const std::string& from);
    void ForgetResend(const std::string& address, uint16_t port);

    // The rows: exact at once; the view learns of new ones at the tick.
    THitListModel* Rows() const { return rows_; }
    const TUserLocale& Locale() const { return locale_; }

signals:
    // A drawing tick is due: what changes until it runs is drawn once then.
    void TickDue();
    // The drawing tick: the answers posted so far are in the rows; the
    // counter changed, rows were added (the view has not been told yet).
    void Tick(bool countChanged, bool rowsAdded);
    void ErrorStatusChanged(const QString& text);

private:
    // A record this long is written at once, not copied to be held; the
    // held records are written before they reach kMaxHeldBytes.
    static constexpr size_t kMaxHeldRecord = 64 * 1024;
    static constexpr size_t kMaxHeldBytes = 256 * 1024;

    // The row of a hit whose record is logged or held (AddHit).
    dorvel::HitKey AddRow(const dorvel::THit& hit);
    // Tells the terminal when the log stops or starts working again: one
    // call per record, failure null when it was written.
    void NoteLogged(const std::string* failure);
    // Main thread: the rows take every answer posted so far.
    void TakeHitAnswers();
    void RefreshSoon(bool rowAdded);
    void Refresh();

    TUserLocale locale_;
    THitListModel* rows_;
    int32_t hitCount_ = 0;
    // Records in a row whose log line could not be written: the terminal
    // hears of the first and of the log working again, not of each.
    uint64_t unloggedInARow_ = 0;
    // The start-up record is being added: its box tells of a failing log.
    bool addingStartUp_ = false;
    // Records held for one write at the end of a batch, with who hears of
    // their failure, one each.
    bool holdRecords_ = false;
    std::string heldRecords_;
    // Where each held record ends in heldRecords_.
    std::vector<size_t> heldEnds_;
    std::vector<std::function<void(const std::string&)>> heldFailed_;
    bool refreshPending_ = false;
    // When the last drawing tick ran.
    std::chrono::steady_clock::time_point lastRefresh_ {};
    bool rowsPending_ = false;
    bool countPending_ = false;
    // Answers posted by workers and not yet taken by the main thread.
    std::mutex postedAnswersMutex_;
    // A drawing tick is due and takes the answers posted until it runs; read
    // by workers.
    std::atomic<bool> tickDue_ { false };
    std::vector<THitListModel::KeyedAnswer> postedAnswers_;
    // Resends whose hits have not come, by the address and port they come
    // from. Main thread.
    std::map<std::pair<std::string, uint16_t>, std::string> resends_;
    mutable std::mutex mainPageMutex_;
    std::string mainPageFile_;
    // Files never served; workers ask on their own threads.
    dorvel::TPrivateFiles privateFiles_ { dorvel::kLogFileName };
    // Lets go of the files served and no longer asked for, every second
    // while any is kept open.
    QTimer* closeUnused_;
};
