// A console and a main loop of the test's own, for driving the engine
// without Qt.
#pragma once

#include "ConsoleNotifications.h"
#include "PrivateFiles.h"
#include "Thread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dorvel::test {

struct HitRow {
    int32_t Hit = 0;
    std::string RemoteHost;
    std::string Message;
    std::string Data;
    std::string Headers;
    std::string Error;
};

// Records what the engine reports. Main thread only, except where a member
// says otherwise.
class FakeConsole : public ConsoleNotifications {
public:
    void IncHits() override;
    int32_t HitCount() const override { return Hits; }
    void SetErrorStatus(const std::string& text) override { ErrorStatus.push_back(text); }
    // Keys count the records from 1.
    HitKey AddHit(const THit& hit) override;
    std::string MainPageFile() const override;
    void SetMainPageFile(const std::string& file);
    // By the window's rule: the full paths given to SetPrivateFiles, and,
    // when logName is given, that log of the folder the request read.
    bool IsPrivateFile(const std::string& fullPath, const std::string& folder) const override;
    bool IsPrivateName(const std::string& fullPath, const std::string& folder) const override;
    bool IsPrivateOpenFile(const FileIdentity& opened, const std::string& folder) const override;
    void SetPrivateFiles(const std::vector<std::string>& fullPaths, const std::string& logName = "");
    // Any thread: kept in the order posted.
    void PostHitAnswer(HitKey key, HitAnswer answer) override;
    struct PostedAnswer {
        HitKey Key;
        HitAnswer Answer;
    };
    std::vector<PostedAnswer> Answers() const;
    // Any thread: kept in the order noted.
    void TerminalNote(const std::string& text) override;
    std::vector<std::string> TerminalNotes() const;

    int32_t Hits = 0;
    std::vector<std::string> ErrorStatus;
    std::vector<HitRow> Records;
    // Each record's request as it arrived, and its whole size.
    struct ArrivedRequest {
        std::string Raw;
        uint64_t Size;
        std::string LocalAddr;
    };
    std::vector<ArrivedRequest> Requests;
    // Each record's hit whole, its answer not yet known.
    std::vector<THit> Reported;
    // While above zero, IncHits fails and counts nothing.
    int FailIncHits = 0;
    // While above zero, AddHit fails with AddHitFailure and logs nothing.
    int FailAddHits = 0;
    // While above zero, AddHit keeps the record (the window's row) and then
    // fails with AddHitFailure as ELogFailed, as the window does when only
    // its log fails.
    int FailLogKeepingRows = 0;
    std::string AddHitFailure = "Cannot create file \"/tmp/VOZAZAVED.TXT\". Permission denied";

private:
    mutable std::mutex settingsMutex_;
    std::string mainPage_;
    std::unique_ptr<TPrivateFiles> privateFiles_ = std::make_unique<TPrivateFiles>("");
    mutable std::mutex answersMutex_;
    std::vector<PostedAnswer> answers_;
    std::vector<std::string> notes_;
};

// A plain main loop on the test's thread.
class PlainLoop {
public:
    PlainLoop();
    ~PlainLoop();
    MainThreadDispatcher& Dispatcher() { return *dispatcher_; }
    // Runs handed-off steps until done() holds or the limit passes; returns done().
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs handed-off steps for a while.
    void RunFor(std::chrono::milliseconds time);

private:
    MainThreadDispatcher* dispatcher_;
};

// Engine objects that threads may still reach after a test ends are kept
// alive for the whole process, as in the program.
FakeConsole& NewConsole();
void KeepForProcess(std::shared_ptr<void> object);
template <typename T, typename... Args>
T& NewKept(Args&&... args)
{
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    KeepForProcess(object);
    return *object;
}

} // namespace dorvel::test
