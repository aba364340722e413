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
        ReportHit();
        SendAnswer(answer);
        CloseConnection(answer);
        throw;
    } catch (...) {
        answer = FailRequest(std::current_exception());
    }
    // An extension's output or the error page goes out after its record.
    ReportHit();
    SendAnswer(answer);
    CloseConnection(answer);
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

void TDataThread::SendAnswer(const TAnswer& answer)
{
    if (answer.What() != TAnswer::Kind::Bytes || answer.Bytes().empty())
        return;
    writer_.Send(answer.Bytes());
}

void TDataThread::CloseConnection(const TAnswer& answer)
{
    // Before the close: once the client sees the end, the window has been
    // told, and nothing of this worker is left for the console to outlive.
    PostAnswer(answer.What() == TAnswer::Kind::Nothing);
    writer_.Close();
}

void TDataThread::ReportHit()
{
    const bool served = ErrorMsg.empty();
    MakeHit();
    bool rowAdded = false;
    try {
        if (served)
            Synchronize([this] { SyncReportHit(); });
        else
            Synchronize([this] { SyncReportError(); });
        return;
    } catch (const ELogFailed& e) {
        hitKey_ = e.Key;
        rowAdded = true;
        ErrorMsg = e.Message() + " --> Data Thread";
    } catch (...) {
        ErrorMsg = ExceptionMessage(std::current_exception()) + " --> Data Thread";
    }
    // The hit is in the list all the same, and takes its answer: only the
    // log failed, and the error status says so. Another record would be a
    // second row for the same hit.
    if (rowAdded) {
        try {
            Synchronize([this] { console_.SetErrorStatus(ErrorMsg); });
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
            Synchronize([this] { SyncReportError(); });
        else
            Synchronize([this] { console_.SetErrorStatus(ErrorMsg); });
    } catch (...) {
        // The error status shows the log's failure already.
    }
}

void TDataThread::MakeHit()
{
    // The request is not needed once it is answered: its texts move into
    // the hit, so that a 16 MiB body is never copied.
    Request& request = exchange_.Request;
    hit_.RemoteHost = exchange_.RemoteHost;
    hit_.Message = std::move(request.FileName);
    hit_.Data = std::move(request.Data);
    hit_.Headers = std::move(request.Headers);
    hit_.Kind = requestRead_ ? KindOfPath(hit_.Message) : HitKind::Refused;
    hit_.Accepted = connection_.AcceptedAt;
    hit_.PeerAddress = exchange_.RemoteAddr;
    hit_.PeerPort = connection_.RemotePort;
    hit_.LocalAddress = localAddr_;
    SetHitRequest(hit_, request.Raw, request.RawSize);
    std::string().swap(request.Raw);
}

void TDataThread::SyncReportHit()
{
    hit_.Number = console_.HitCount();
    hit_.Error.clear();
    hitKey_ = console_.AddHit(hit_);
}

void TDataThread::SyncReportError()
{
    console_.SetErrorStatus(ErrorMsg);
    hit_.Number = console_.HitCount();
    hit_.Error = ErrorMsg;
    hitKey_ = console_.AddHit(hit_);
}

void TDataThread::PostAnswer(bool programStarted)
{
    if (hitKey_ == 0)
        return;
    try {
        console_.PostHitAnswer(hitKey_, writer_.Answer(connection_.AcceptTime, programStarted));
    } catch (...) {
        // No memory to queue it: the row shows no answer, nothing else is lost.
    }
}

} // namespace dorvel
