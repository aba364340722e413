#include "HitFeed.h"

#include "Exception.h"
#include "Terminal.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

THitFeed::THitFeed(TUserLocale locale, QObject* parent)
    : QObject(parent), locale_(std::move(locale)), rows_(new THitListModel(locale_, this)), closeUnused_(new QTimer(this))
{
    closeUnused_->setInterval(1000);
    connect(closeUnused_, &QTimer::timeout, this, [this] {
        if (!privateFiles_.CloseUnused())
            closeUnused_->stop();
    });
}

void THitFeed::StartCounting()
{
    hitCount_ = -1;
    IncHits();
}

void THitFeed::IncHits()
{
    // A 32-bit counter that wraps as on Windows, without signed overflow.
    hitCount_ = static_cast<int32_t>(static_cast<uint32_t>(hitCount_) + 1u);
    // The label follows at the next drawing tick: a hit costs far less than
    // formatting and setting it.
    countPending_ = true;
    RefreshSoon(false);
}

void THitFeed::SetErrorStatus(const std::string& text)
{
    emit ErrorStatusChanged(QString::fromLocal8Bit(text));
    RefreshSoon(false);
}

void THitFeed::AddStartupHit()
{
    dorvel::THit startup;
    startup.Message = "Startup";
    addingStartUp_ = true;
    try {
        AddHit(startup);
    } catch (...) {
        addingStartUp_ = false;
        throw;
    }
    addingStartUp_ = false;
}

dorvel::HitKey THitFeed::AddHit(const dorvel::THit& hit)
{
    WriteHeldRecords();
    const std::string number = dorvel::HitNumberText(hit);
    // The log line first: its failure must not lose the row. The model keeps
    // a bounded head of each text.
    std::optional<dorvel::Exception> logFailure;
    try {
        WriteLogFile(dorvel::RecordOf(hit, number));
    } catch (const dorvel::Exception& e) {
        logFailure = e;
    }
    const dorvel::HitKey key = AddRow(hit);
    NoteLogged(logFailure ? &logFailure->Message() : nullptr);
    // A list that works without its log is the window's whole use; the
    // failure still fails the record's log write.
    if (logFailure)
        throw dorvel::ELogFailed(logFailure->Message(), key);
    return key;
}

dorvel::HitKey THitFeed::AddHitHeld(const dorvel::THit& hit, std::function<void(const std::string&)> logFailed)
{
    const std::string number = dorvel::HitNumberText(hit);
    const dorvel::HitViews record = dorvel::RecordOf(hit, number);
    size_t size = 0;
    for (const std::string_view field : record)
        size += field.size();
    if (!holdRecords_ || size > kMaxHeldRecord)
        return ConsoleNotifications::AddHitHeld(hit, std::move(logFailed));
    if (heldRecords_.size() + size > kMaxHeldBytes)
        WriteHeldRecords();
    // Held whole, or not at all: a record without its row would be logged
    // twice once the hit is reported as failed.
    const size_t before = heldRecords_.size();
    try {
        dorvel::AppendRecordText(heldRecords_, record, "\r\n");
        heldEnds_.push_back(heldRecords_.size());
        heldFailed_.push_back(std::move(logFailed));
    } catch (...) {
        heldRecords_.resize(before);
        heldEnds_.resize(heldFailed_.size());
        throw;
    }
    try {
        return AddRow(hit);
    } catch (...) {
        heldRecords_.resize(before);
        heldEnds_.pop_back();
        heldFailed_.pop_back();
        throw;
    }
}

void THitFeed::HoldRecordsFor(dorvel::MainThreadDispatcher& dispatcher)
{
    // A feed gone before the dispatcher leaves a hook that does nothing.
    dispatcher.SetBatchEnd([feed = QPointer<THitFeed>(this)] {
        if (feed)
            feed->WriteHeldRecords();
    });
    holdRecords_ = true;
}

namespace {

// Writes whole records to the log; the failure's text, empty when written.
// Never throws: a close follows whatever it says.
std::string WriteRecords(std::string_view records)
{
    try {
        dorvel::AppendLogRecords(dorvel::kLogFileName, records);
        return {};
    } catch (...) {
        try {
            return dorvel::ExceptionMessage(std::current_exception());
        } catch (...) {
            return "Out of memory";
        }
    }
}

} // namespace

void THitFeed::WriteHeldRecords()
{
    if (heldFailed_.empty())
        return;
    // Taken whole first: nothing below leaves a record held past its close,
    // and who hears of a failure may add a record of its own.
    std::string records;
    records.swap(heldRecords_);
    std::vector<size_t> ends;
    ends.swap(heldEnds_);
    std::vector<std::function<void(const std::string&)>> told;
    told.swap(heldFailed_);
    std::vector<std::string> failures(told.size(), WriteRecords(records));
    // A full disk or a size limit may still take some of them: then each is
    // tried alone, and only those that do not fit fail, as they would have
    // one write each.
    if (!failures[0].empty() && told.size() > 1)
        for (size_t n = 0, from = 0; n < told.size(); from = ends[n++])
            failures[n] = WriteRecords(std::string_view(records).substr(from, ends[n] - from));
    for (size_t n = 0; n < told.size(); ++n) {
        const std::string& failure = failures[n];
        try {
            NoteLogged(failure.empty() ? nullptr : &failure);
            if (!failure.empty())
                told[n](failure);
        } catch (...) {
            // Nothing else to tell it with.
        }
    }
    // Their room serves the next batch.
    if (heldRecords_.empty()) {
        records.clear();
        ends.clear();
        told.clear();
        heldRecords_.swap(records);
        heldEnds_.swap(ends);
        heldFailed_.swap(told);
    }
}

dorvel::HitKey THitFeed::AddRow(const dorvel::THit& hit)
{
    std::string resentFrom;
    if (!resends_.empty() && hit.HasClient()) {
        const auto resend = resends_.find({ hit.PeerAddress, hit.PeerPort });
        if (resend != resends_.end()) {
            resentFrom = resend->second;
            resends_.erase(resend);
        }
    }
    dorvel::HitKey key = 0;
    if (rows_->Count() >= kMaxHitRows) {
        rows_->Clear(THitListModel::FreedMemory::Keep);
    } else {
        THitRow row;
        row.Time = locale_.TimeStampNow();
        row.Hit = THitListModel::KeptPart(hit, locale_);
        row.Hit.ResentFrom = std::move(resentFrom);
        key = rows_->Append(std::move(row));
    }
    RefreshSoon(true);
    return key;
}

void THitFeed::NoteLogged(const std::string* failure)
{
    // Without a window, or with nobody at it, the terminal is the only
    // place that tells that records are missing from the log.
    if (failure && unloggedInARow_++ == 0 && !addingStartUp_)
        dorvel::TerminalLine("the log file cannot be written; hits go to the list only until it can: " + *failure);
    if (!failure && unloggedInARow_ > 0) {
        const uint64_t missed = std::exchange(unloggedInARow_, 0);
        dorvel::TerminalLine("the log file is written again; it misses "
                             + (missed == 1 ? std::string("the hit") : "the " + std::to_string(missed) + " hits")
                             + " before this one");
    }
}

void THitFeed::PostHitAnswer(dorvel::HitKey key, dorvel::HitAnswer answer)
{
    bool first;
    {
        std::lock_guard lock(postedAnswersMutex_);
        first = postedAnswers_.empty();
        postedAnswers_.push_back({ key, std::move(answer) });
    }
    // The drawing tick takes them, and one is nearly always due: the hit's
    // row asked for it. Only with none due is the main thread woken, once
    // for all the answers that come before it takes them. Pushed before the
    // tick is looked at, and the tick is marked done before it takes the
    // answers: an answer it missed finds it done and wakes the thread.
    if (first && !tickDue_.load())
        QMetaObject::invokeMethod(this, &THitFeed::TakeHitAnswers, Qt::QueuedConnection);
}

void THitFeed::ExpectResend(const std::string& address, uint16_t port, const std::string& from)
{
    resends_[{ address, port }] = from;
}

void THitFeed::ForgetResend(const std::string& address, uint16_t port)
{
    resends_.erase({ address, port });
}

void THitFeed::TerminalNote(const std::string& text)
{
    dorvel::TerminalLine(text);
}

void THitFeed::TakeHitAnswers()
{
    std::vector<THitListModel::KeyedAnswer> answers;
    {
        std::lock_guard lock(postedAnswersMutex_);
        answers.swap(postedAnswers_);
    }
    // A row gone by now (Clear Log, the 5000-row rule) has no key to match,
    // and takes nothing.
    rows_->SetAnswers(std::move(answers));
}

void THitFeed::WriteLogFile(const dorvel::HitViews& record)
{
    dorvel::AppendLogRecord(dorvel::kLogFileName, record);
}

void THitFeed::RefreshSoon(bool rowAdded)
{
    // A hit costs far less than drawing what it changed: a new row lays the
    // list out and redraws every visible row. The counter is set, the list
    // learns of its new rows, the panel and the list are drawn and the list
    // scrolled to its last row once per tick, however many hits came
    // meanwhile; ticks follow each other kBusyRefreshMs apart at the least.
    rowsPending_ = rowsPending_ || rowAdded;
    if (refreshPending_)
        return;
    refreshPending_ = true;
    tickDue_ = true;
    emit TickDue();
    using namespace std::chrono;
    const auto sinceLast = duration_cast<milliseconds>(steady_clock::now() - lastRefresh_).count();
    const auto wait = std::max<int64_t>(kRefreshMs, kBusyRefreshMs - sinceLast);
    QTimer::singleShot(static_cast<int>(wait), this, &THitFeed::Refresh);
}

void THitFeed::Refresh()
{
    // Every hit leads to a tick: the files its worker kept open are let go
    // once no hit asks for them.
    if (!closeUnused_->isActive())
        closeUnused_->start();
    lastRefresh_ = std::chrono::steady_clock::now();
    refreshPending_ = false;
    tickDue_ = false;
    TakeHitAnswers();
    const bool countChanged = std::exchange(countPending_, false);
    const bool rowsAdded = std::exchange(rowsPending_, false);
    emit Tick(countChanged, rowsAdded);
}

std::string THitFeed::MainPageFile() const
{
    std::lock_guard lock(mainPageMutex_);
    return mainPageFile_;
}

void THitFeed::SetMainPageFile(const std::string& file)
{
    // Workers read the copy on their own threads.
    std::lock_guard lock(mainPageMutex_);
    mainPageFile_ = file;
}

void THitFeed::KeepPrivate(const std::string& fullPath)
{
    privateFiles_.Keep(fullPath);
}

bool THitFeed::IsPrivateFile(const std::string& fullPath, const std::string& folder) const
{
    return privateFiles_.IsPrivate(fullPath, folder);
}

bool THitFeed::IsPrivateName(const std::string& fullPath, const std::string& folder) const
{
    return privateFiles_.IsPrivateByName(fullPath, folder);
}

bool THitFeed::IsPrivateOpenFile(const dorvel::FileIdentity& opened, const std::string& folder) const
{
    return privateFiles_.IsPrivateOpen(opened, folder);
}

int THitFeed::OpenServedFile(const std::string& fullPath, const std::string& folder, dorvel::TServedFile& served) const
{
    return privateFiles_.OpenServed(fullPath, folder, served);
}
