#include "DataThread.h"

#include "AnswerText.h"
#include "Exception.h"
#include "Failures.h"
#include "FaultGuard.h"
#include "FileSystem.h"
#include "PathRule.h"
#include "Process.h"
#include "RequestReader.h"
#include "Responses.h"
#include "Routes.h"
#include "SockUtil.h"
#include "Text.h"

#include <cerrno>
#include <cxxabi.h>
#include <utility>

namespace dorvel {

TDataThread::TDataThread(MainThreadDispatcher& dispatcher, ConsoleNotifications& console)
    : TThread(dispatcher), console_(console)
{
    FreeOnTerminate = true;
}

DORVEL_PASSES_FORCED_UNWIND void TDataThread::Execute()
{
    // What is sent last: an extension's output or the error page. The file
    // route sends its own response; a started program gets nothing sent.
    std::string response;
    try {
        Request request = ParseRequest(Sock);
        Headers = std::move(request.Headers);
        FileName = std::move(request.FileName);
        Data = std::move(request.Data);
        method_ = std::move(request.Method);
        contentType_ = std::move(request.ContentType);

        // The one console state read off the main thread: the console keeps
        // the setting readable from any thread. FileName keeps the request's
        // own path for the record.
        const bool mainPage = TrimControl(FileName).empty();
        std::string mainPageFile;
        if (mainPage)
            mainPageFile = console_.MainPageFile();
        RouteRequest(mainPage ? mainPageFile : FileName, Data, response, mainPage);
    } catch (const abi::__forced_unwind&) {
        // The extension ended this thread (pthread_exit). The unwind must go
        // on, but the client and the console still learn of the failure.
        FailRequest(std::make_exception_ptr(Exception("Thread ended in extension " + DllName)), response);
        ReportHit();
        FinishConnection(response);
        throw;
    } catch (...) {
        FailRequest(std::current_exception(), response);
    }
    ReportHit();
    FinishConnection(response);
}

void TDataThread::FailRequest(const std::exception_ptr& failure, std::string& response)
{
    try {
        ErrorMsg = ExceptionMessage(failure) + " --> Data Thread";
        MakeErrorResponse(ErrorMsg, response, StatusOfFailure(failure));
    } catch (...) {
        // No memory left even for the page: only the report goes out.
        response.clear();
    }
}

void TDataThread::FinishConnection(const std::string& response)
{
    if (!response.empty()) {
        // The hit or the error has been reported; a client gone by now
        // leaves no trace but the bytes that did not reach it.
        AnswerStarts(response);
        SendAll(Sock, response, &sent_);
    }
    // Before the close: once the client sees the end, the window has been
    // told, and nothing of this worker is left for the console to outlive.
    PostAnswer();
    SockClose(Sock);
}

void TDataThread::RouteRequest(const std::string& path, const std::string& data, std::string& response, bool mainPage)
{
    const Route route = RouteFor(PathExtension(path));
    // Every file is opened, started or loaded by this full path only, never
    // along a search path. On Linux a main page file given as an absolute
    // path keeps its leading "/": dropping one leading "\", as Windows paths
    // allow, would make it relative here.
    const std::string fullPath = FullPath(path);
    if ((!mainPage && PathRefused(path, fullPath)) || console_.IsPrivateFile(fullPath))
        throw EFOpenError(fullPath, ENOENT);
    switch (route.Action) {
    case RouteAction::Extension:
        RunExtension(path, fullPath, data, response);
        break;
    case RouteAction::File:
        SendFile(fullPath, route.ContentType);
        break;
    case RouteAction::Program:
        LaunchProgram(fullPath);
        break;
    }
}

void TDataThread::LaunchProgram(const std::string& fullPath)
{
    // One file name, not a command line: a blank is part of the name, and
    // the program gets no arguments (the request's data does not reach it).
    LaunchHidden(fullPath);
    programStarted_ = true;
}

void TDataThread::ReportHit()
{
    const bool served = ErrorMsg.empty();
    try {
        if (served)
            Synchronize([this] { SyncReportHit(); });
        else
            Synchronize([this] { SyncReportError(); });
        return;
    } catch (...) {
        ErrorMsg = ExceptionMessage(std::current_exception()) + " --> Data Thread";
    }
    // The record could not be logged. The client's answer never depends on
    // the log: the response goes out as it is. The window shows that logging
    // fails; a served request is reported as failed, and that record is
    // tried, should the log work again.
    try {
        if (served)
            Synchronize([this] { SyncReportError(); });
        else
            Synchronize([this] { console_.SetErrorStatus(ErrorMsg); });
    } catch (...) {
        // The error status shows the log's failure already.
    }
}

void TDataThread::SyncReportHit()
{
    hitKey_ = console_.AddHit(console_.HitCount(), RemoteHost, FileName, Data, Headers, std::string(),
                              HitRequest { AcceptedAt });
}

void TDataThread::SyncReportError()
{
    console_.SetErrorStatus(ErrorMsg);
    hitKey_ = console_.AddHit(console_.HitCount(), RemoteHost, FileName, Data, Headers, ErrorMsg,
                              HitRequest { AcceptedAt });
}

void TDataThread::AnswerStarts(std::string_view bytes)
{
    if (std::exchange(answerStarted_, true))
        return;
    answerHead_ = AnswerHead(bytes);
}

void TDataThread::PostAnswer()
{
    if (hitKey_ == 0)
        return;
    HitAnswer answer;
    if (answerStarted_)
        answer.StatusLine = AnswerStatusLine(answerHead_);
    else
        answer.StatusLine = programStarted_ ? kProgramStarted : kNoStatusLine;
    answer.Head = std::move(answerHead_);
    answer.Bytes = sent_.Sent;
    answer.SendFailed = sent_.Failed;
    const auto last = sent_.Last == std::chrono::steady_clock::time_point {} ? std::chrono::steady_clock::now()
                                                                             : sent_.Last;
    answer.Time = last - AcceptTime;
    try {
        console_.PostHitAnswer(hitKey_, std::move(answer));
    } catch (...) {
        // No memory to queue it: the row shows no answer, nothing else is lost.
    }
}

} // namespace dorvel
