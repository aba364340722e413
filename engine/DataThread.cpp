#include "DataThread.h"

#include "AnswerText.h"
#include "Exception.h"
#include "FaultGuard.h"
#include "Failures.h"
#include "RequestReader.h"
#include "Responses.h"
#include "SockUtil.h"

#include <cxxabi.h>
#include <utility>

namespace dorvel {

TDataThread::TDataThread(MainThreadDispatcher& dispatcher, ConsoleNotifications& console, Carrier carrier)
    : TThread(dispatcher, carrier), console_(console)
{
    FreeOnTerminate = true;
}

DORVEL_PASSES_FORCED_UNWIND void TDataThread::Execute()
{
    TAnswer answer;
    try {
        ReadRequest();
        answer = AnswerExchange(exchange_, console_);
        // A file goes out before its record is logged: a send that fails is
        // this request's failure, and its record and error page say so.
        if (answer.What() == TAnswer::Kind::File) {
            SendFile(answer);
            answer = TAnswer(); // out already: nothing follows the record
        }
    } catch (const abi::__forced_unwind&) {
        // The extension ended this thread (pthread_exit). The unwind must go
        // on, but the client and the console still learn of the failure.
        answer = FailRequest(std::make_exception_ptr(Exception("Thread ended in extension " + exchange_.DllName)));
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
    exchange_.RemoteHost = std::move(RemoteHost);
    exchange_.RemoteAddr = std::move(RemoteAddr);
    localAddr_ = SockLocalAddr(Sock);
    exchange_.Request = ParseRequest(Sock, Reading, &exchange_.Request);
    requestRead_ = true;
}

TAnswer TDataThread::FailRequest(const std::exception_ptr& failure)
{
    try {
        ErrorMsg = ExceptionMessage(failure) + " --> Data Thread";
        std::string page;
        MakeErrorResponse(ErrorMsg, page, StatusOfFailure(failure));
        return TAnswer(std::move(page));
    } catch (...) {
        // No memory left even for the page: only the report goes out.
        return TAnswer();
    }
}

size_t TDataThread::Send(std::span<const std::string_view> pieces)
{
    // After a failed send (a client gone, or one that stopped reading past
    // the pause limit) an error page would only hold the worker again.
    if (sent_.Failed)
        return 0;
    // A second write on the connection (an error page after a file): its
    // short last segment must not wait for the first one's ACK.
    if (answerStarted_)
        SockNoDelay(Sock);
    AnswerStarts(pieces.front());
    return SendAllGathered(Sock, pieces, &sent_);
}

void TDataThread::SendAnswer(const TAnswer& answer)
{
    if (answer.What() != TAnswer::Kind::Bytes || answer.Bytes().empty())
        return;
    const std::string_view bytes = answer.Bytes();
    Send({ &bytes, 1 });
}

void TDataThread::CloseConnection(const TAnswer& answer)
{
    // Before the close: once the client sees the end, the window has been
    // told, and nothing of this worker is left for the console to outlive.
    PostAnswer(answer.What() == TAnswer::Kind::Nothing);
    SockClose(Sock);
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
    hit_.Accepted = AcceptedAt;
    hit_.PeerAddress = exchange_.RemoteAddr;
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

void TDataThread::AnswerStarts(std::string_view bytes)
{
    if (std::exchange(answerStarted_, true))
        return;
    answerHead_ = AnswerHead(bytes);
    bodyStart_ = AnswerBodyStart(bytes);
    answerBody_ = bytes.substr(bodyStart_, kMaxAnswerBody);
}

void TDataThread::PostAnswer(bool programStarted)
{
    if (hitKey_ == 0)
        return;
    HitAnswer answer;
    if (answerStarted_)
        answer.StatusLine = AnswerStatusLine(answerHead_);
    else
        answer.StatusLine = programStarted ? kProgramStarted : kNoStatusLine;
    answer.StatusCode = AnswerStatusCode(answer.StatusLine);
    answer.Head = std::move(answerHead_);
    answer.Bytes = sent_.Sent;
    // The body as far as it went out.
    answer.BodySize = sent_.Sent > bodyStart_ ? sent_.Sent - bodyStart_ : 0;
    if (answerBody_.size() > answer.BodySize)
        answerBody_.resize(answer.BodySize);
    answer.Body = std::move(answerBody_);
    answer.SendFailed = sent_.Failed;
    // Extension output and error pages are logged before they go out: only
    // the row can tell that the client stopped reading.
    if (sent_.TimedOut)
        answer.SendFailure = "send paused over " + LimitText(Reading.PauseTime);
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
