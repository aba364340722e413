/*
 * Gives tests a console that records what the engine reports and a main loop they turn by hand. An
 * engine under test calls the console's methods; the test sets the failure counters beforehand and
 * reads the recorded lists afterwards. Two mutexes in the console split its locked state, one for
 * answers and notes, the other for the page file and private files, while the hit lists and
 * counters have no lock. Dispatchers, consoles and other objects handed over here go into
 * process-long lists, so a late thread still finds them alive.
 */
#include "EngineFixture.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace dorvel::test {

namespace {

class PlainDispatcher : public MainThreadDispatcher {
protected:
    void WakeMainThread() override { Wake(); }
};

// Reachable to the end, so that leak checkers stay quiet about objects kept
// on purpose.
std::vector<std::unique_ptr<MainThreadDispatcher>>* keptDispatchers = new std::vector<std::unique_ptr<MainThreadDispatcher>>;
std::vector<std::unique_ptr<FakeConsole>>* keptConsoles = new std::vector<std::unique_ptr<FakeConsole>>;
std::vector<std::shared_ptr<void>>* keptObjects = new std::vector<std::shared_ptr<void>>;
// Guards the three lists above, which are shared by the whole process.
std::mutex keptMutex;

} // namespace

void FakeConsole::IncHits()
{
    // Each failing call uses up one count: with FailIncHits at 2, two calls throw and the third
    // raises Hits.
    if (FailIncHits > 0) {
        --FailIncHits;
        throw std::runtime_error("Count failed");
    }
    ++Hits;
}

HitKey FakeConsole::AddHit(const THit& hit)
{
    if (FailAddHits > 0) {
        --FailAddHits;
        throw std::runtime_error(AddHitFailure);
    }
    // The three lists grow together, so the record with key k sits at index k - 1 in each of them.
    Records.push_back({ hit.Number, hit.RemoteHost, hit.Message, hit.Data, hit.Headers, hit.Error });
    Requests.push_back({ hit.Request, hit.RequestSize, hit.LocalAddress });
    Reported.push_back(hit);
    if (FailLogKeepingRows > 0) {
        --FailLogKeepingRows;
        // The row is already stored, so the exception carries its key: 1 if this was the first
        // record.
        throw ELogFailed(AddHitFailure, Records.size());
    }
    return Records.size();
}

void FakeConsole::PostHitAnswer(HitKey key, HitAnswer answer)
{
    std::lock_guard lock(answersMutex_);
    answers_.push_back({ key, std::move(answer) });
}

std::vector<FakeConsole::PostedAnswer> FakeConsole::Answers() const
{
    std::lock_guard lock(answersMutex_);
    // The copy is made under the lock, so a test can walk it while other threads go on posting.
    return answers_;
}

void FakeConsole::TerminalNote(const std::string& text)
{
    std::lock_guard lock(answersMutex_);
    notes_.push_back(text);
}

std::vector<std::string> FakeConsole::TerminalNotes() const
{
    std::lock_guard lock(answersMutex_);
    return notes_;
}

std::string FakeConsole::MainPageFile() const
{
    std::lock_guard lock(settingsMutex_);
    return mainPage_;
}

void FakeConsole::SetMainPageFile(const std::string& file)
{
    std::lock_guard lock(settingsMutex_);
    mainPage_ = file;
}

bool FakeConsole::IsPrivateFile(const std::string& fullPath, const std::string& folder) const
{
    std::lock_guard lock(settingsMutex_);
    return privateFiles_->IsPrivate(fullPath, folder);
}

bool FakeConsole::IsPrivateName(const std::string& fullPath, const std::string& folder) const
{
    std::lock_guard lock(settingsMutex_);
    return privateFiles_->IsPrivateByName(fullPath, folder);
}

bool FakeConsole::IsPrivateOpenFile(const FileIdentity& opened, const std::string& folder) const
{
    std::lock_guard lock(settingsMutex_);
    return privateFiles_->IsPrivateOpen(opened, folder);
}

void FakeConsole::SetPrivateFiles(const std::vector<std::string>& fullPaths, const std::string& logName)
{
    // The new set is filled before the lock is taken; readers wait only for the swap, and never
    // see a half-filled set.
    auto files = std::make_unique<TPrivateFiles>(logName);
    for (const std::string& path : fullPaths)
        files->Keep(path);
    std::lock_guard lock(settingsMutex_);
    privateFiles_ = std::move(files);
}

PlainLoop::PlainLoop()
{
    auto dispatcher = std::make_unique<PlainDispatcher>();
    // The plain pointer stays good after the move below, because the list owns the dispatcher and
    // outlives this loop.
    dispatcher_ = dispatcher.get();
    std::lock_guard lock(keptMutex);
    keptDispatchers->push_back(std::move(dispatcher));
}

PlainLoop::~PlainLoop() = default;

bool PlainLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    dispatcher_->SetRunning(true);
    bool result;
    for (;;) {
        // Steps run before done() is asked, and the deadline is checked last, so even a limit of
        // zero gives one full pass.
        dispatcher_->CheckSynchronize();
        result = done();
        const auto now = std::chrono::steady_clock::now();
        if (result || now >= deadline)
            break;
        // Waits at most 20 ms, so a condition that changes without waking the loop is still
        // noticed; with 7 ms left it waits 7.
        dispatcher_->WaitForWork(std::min(std::chrono::milliseconds(20),
                                          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
    }
    dispatcher_->SetRunning(false);
    return result;
}

void PlainLoop::RunFor(std::chrono::milliseconds time)
{
    RunUntil([] { return false; }, time);
}

FakeConsole& NewConsole()
{
    auto console = std::make_unique<FakeConsole>();
    // Taken before the move: the list then owns the console, but the object itself stays where it
    // is.
    FakeConsole& result = *console;
    std::lock_guard lock(keptMutex);
    keptConsoles->push_back(std::move(console));
    return result;
}

} // namespace dorvel::test

namespace dorvel::test {

void KeepForProcess(std::shared_ptr<void> object)
{
    std::lock_guard lock(keptMutex);
    keptObjects->push_back(std::move(object));
}

} // namespace dorvel::test
