#include "DataThread.h"

#include "AnswerText.h"
#include "Exception.h"
#include "FaultGuard.h"
#include "Failures.h"
#include "FileSystem.h"
#include "RequestReader.h"
#include "Responses.h"
#include "Text.h"

#include <cxxabi.h>
#include <memory>
#include <utility>

namespace dorvel {

TDataThread::TDataThread(MainThreadDispatcher& dispatcher, ConsoleNotifications& console, TConnection connection,
                         Carrier carrier)
    : TThread(dispatcher, carrier), console_(console), connection_(std::move(connection)),
      writer_(connection_.Sock, connection_.Reading.PauseTime)
{
    FreeOnTerminate = true;
}

DORVEL_PASSES_FORCED_UNWIND void TDataThread::Execute()
{
    TAnswer answer;
    try {
        ReadRequest();
        // The one console state read off the main thread, and only for a
        // request that names no path: the console keeps the setting readable
        // from any thread.
        const TSite site { CurrentFolder(),
                           TrimControl(exchange_.Request.FileName).empty() ? console_.MainPageFile() : std::string(),
                           console_ };
        routed_ = RouteExchange(exchange_.Request, site);
        answer = AnswerExchange(exchange_, routed_, site);
        // A file goes out before its record is logged: a send that fails is
        // this request's failure, and its record and error page say so.
        if (answer.What() == TAnswer::Kind::File) {
            SendFile(answer);
            answer = TAnswer(); // out already: nothing follows the record
        }
    } catch (const abi::__forced_unwind&) {
        // The extension ended this thread (pthread_exit). The unwind must go
        // on, but the client and the console still learn of the failure.
        answer = FailRequest(std::make_exception_ptr(Exception("Thread ended in extension " + std::string(routed_.DllName()))));
        THitEnd end = EndOfHit();
        end.Report();
        end.SendAfterRecord(answer);
        end.Close(false);
        throw;
    } catch (...) {
        answer = FailRequest(std::current_exception());
    }
    const bool programStarted = answer.What() == TAnswer::Kind::Nothing;
    THitEnd end = EndOfHit();
    if (answer.What() != TAnswer::Kind::Bytes || answer.Bytes().empty()) {
        // Nothing goes to the client after the record: the main thread logs
        // it and closes the connection, in that order, so the client still
        // sees the end only once the window has the hit, and this thread
        // serves the next connection meanwhile instead of waiting for the
        // window. The connection stays counted until then, and until this
        // worker has ended: a window that does not follow still holds the
        // listener back.
        // The record is written with the others of the window's batch, in
        // one write, and the close follows that write.
        std::shared_ptr<THitEnd> queued;
        try {
            queued = std::make_shared<THitEnd>(std::move(end));
            THitEnd* report = queued.get(); // kept by the close, which comes after
            Post([report] { report->ReportHeld(); },
                 [queued, counted = connection_.Counted, programStarted] { queued->Close(programStarted); });
            return;
        } catch (...) {
            // No memory to queue it: this thread waits for the window.
        }
        THitEnd& here = queued ? *queued : end;
        here.Report();
        here.Close(programStarted);
        return;
    }
    // An extension's output or the error page goes out after its record.
    end.Report();
    end.SendAfterRecord(answer);
    end.Close(programStarted);
}

void TDataThread::ReadRequest()
{
    // First the peer: a request that cannot be read is still reported with it.
    exchange_.RemoteHost = std::move(connection_.RemoteHost);
    exchange_.RemoteAddr = std::move(connection_.RemoteAddr);
    localAddr_ = SockLocalAddr(connection_.Sock);
    exchange_.Request = ParseRequest(connection_.Sock, connection_.Reading, &exchange_.Request);
    requestRead_ = true;
}

TAnswer TDataThread::FailRequest(const std::exception_ptr& failure)
{
    try {
        ErrorMsg = ExceptionMessage(failure) + " --> Data Thread";
        std::string range;
        try {
            std::rethrow_exception(failure);
        } catch (const EDllLoadFailed& e) {
            // The loader's reason for an extension it refused is for the
            // operator's terminal, not the page or the log.
            if (!e.Note.empty())
                console_.TerminalNote(e.Note);
        } catch (const ERangeNotSatisfiable& e) {
            range = "Content-Range: bytes */" + std::to_string(e.FileSize) + "\r\n";
        } catch (...) {
        }
        std::string page;
        MakeErrorResponse(ErrorMsg, page, StatusOfFailure(failure), range);
        // HEAD: the page's head alone, as a GET would get it.
        if (exchange_.Request.Method == "HEAD")
            page.resize(AnswerBodyStart(page));
        return TAnswer(std::move(page));
    } catch (...) {
        // No memory left even for the page: only the report goes out.
        return TAnswer();
    }
}

THit TDataThread::MakeHit()
{
    // The request is not needed once it is answered: its texts move into
    // the hit, so that a 16 MiB body is never copied.
    Request& request = exchange_.Request;
    THit hit;
    hit.RemoteHost = exchange_.RemoteHost;
    hit.Message = std::move(request.FileName);
    hit.Data = std::move(request.Data);
    hit.Headers = std::move(request.Headers);
    hit.Kind = requestRead_ ? KindOfPath(hit.Message) : HitKind::Refused;
    hit.Accepted = connection_.AcceptedAt;
    hit.PeerAddress = exchange_.RemoteAddr;
    hit.PeerPort = connection_.RemotePort;
    hit.LocalAddress = localAddr_;
    SetHitRequest(hit, request.Raw, request.RawSize);
    std::string().swap(request.Raw);
    return hit;
}

THitEnd TDataThread::EndOfHit()
{
    return THitEnd(Dispatcher(), console_, MakeHit(), ErrorMsg, std::move(writer_), connection_.AcceptTime);
}

THitEnd::THitEnd(MainThreadDispatcher& dispatcher, ConsoleNotifications& console, THit hit, std::string failure,
                 TAnswerWriter writer, std::chrono::steady_clock::time_point accepted)
    : dispatcher_(dispatcher), console_(console), hit_(std::move(hit)), failure_(std::move(failure)),
      writer_(std::move(writer)), accepted_(accepted)
{
}

void THitEnd::Report()
{
    const bool served = failure_.empty();
    bool rowAdded = false;
    std::string logFailure;
    try {
        if (served)
            dispatcher_.Synchronize([this] { SyncReportHit(); });
        else
            dispatcher_.Synchronize([this] { SyncReportError(); });
        return;
    } catch (const ELogFailed& e) {
        hitKey_ = e.Key;
        rowAdded = true;
        logFailure = e.Message();
    } catch (...) {
        failure_ = ExceptionMessage(std::current_exception()) + " --> Data Thread";
    }
    // The hit is in the list all the same, and takes its answer: only the
    // log failed, and the error status says so. Another record would be a
    // second row for the same hit.
    if (rowAdded) {
        try {
            dispatcher_.Synchronize([&] { LogFailed(logFailure); });
        } catch (...) {
            // Nothing else to show it with.
        }
        return;
    }
    // The record could not be logged. The client's answer never depends on
    // the log: the answer goes out as it is. The window shows that logging
    // fails; a served request is reported as failed, and that record is
    // tried, should the log work again.
    try {
        if (served)
            dispatcher_.Synchronize([this] { SyncReportError(); });
        else
            dispatcher_.Synchronize([this] { console_.SetErrorStatus(failure_); });
    } catch (...) {
        // The error status shows the log's failure already.
    }
}

void THitEnd::ReportHeld()
{
    held_ = true;
    Report();
}

void THitEnd::SyncReportHit()
{
    hit_.Number = console_.HitCount();
    hit_.Error.clear();
    hitKey_ = AddToConsole();
}

void THitEnd::SyncReportError()
{
    console_.SetErrorStatus(failure_);
    hit_.Number = console_.HitCount();
    hit_.Error = failure_;
    hitKey_ = AddToConsole();
}

HitKey THitEnd::AddToConsole()
{
    if (!held_)
        return console_.AddHit(hit_);
    return console_.AddHitHeld(hit_, [this](const std::string& failure) { LogFailed(failure); });
}

void THitEnd::LogFailed(const std::string& failure)
{
    // Never throws: the row is there, and a failure here must not report
    // the hit a second time.
    try {
        failure_ = failure + " --> Data Thread";
        console_.SetErrorStatus(failure_);
    } catch (...) {
        // Nothing else to show it with.
    }
}

void THitEnd::SendAfterRecord(const TAnswer& answer)
{
    if (answer.What() != TAnswer::Kind::Bytes || answer.Bytes().empty())
        return;
    writer_.Send(answer.Bytes());
}

void THitEnd::Close(bool programStarted)
{
    // Before the close: once the client sees the end, the window has been
    // told, and nothing of this hit is left for the console to outlive.
    if (hitKey_ != 0) {
        try {
            console_.PostHitAnswer(hitKey_, writer_.Answer(accepted_, programStarted));
        } catch (...) {
            // No memory to queue it: the row shows no answer, nothing else is lost.
        }
    }
    writer_.Close();
}

} // namespace dorvel
