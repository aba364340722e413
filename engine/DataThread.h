// The connection worker: serves the one request of one accepted connection.
#pragma once

#include "AnswerWriter.h"
#include "Connection.h"
#include "ConsoleNotifications.h"
#include "Exchange.h"
#include "Thread.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>

namespace dorvel {

// The end of a request: its hit reported through the main thread, what the
// client got told to the console, the connection closed, in that order. The
// worker runs it, or, when nothing goes to the client after the record, hands
// it whole to the main thread and serves the next connection instead of
// waiting for the window.
class THitEnd {
public:
    THitEnd(MainThreadDispatcher& dispatcher, ConsoleNotifications& console, THit hit, std::string failure,
            TAnswerWriter writer, std::chrono::steady_clock::time_point accepted);

    // Logs the hit record, or the failure, through the main thread (at once
    // on it). A record that cannot be logged shows on the error status and
    // changes nothing of what the client is sent.
    void Report();
    // Main thread, from a step posted with an afterBatch step that closes:
    // the same, the record written with the batch's others (AddHitHeld).
    void ReportHeld();
    // Sends the bytes that go out after the record: an extension's output or
    // an error page. A client gone by now leaves no trace but the bytes that
    // did not go out.
    void SendAfterRecord(const TAnswer& answer);
    // Tells the console what the client got (nothing when no row took the
    // hit), without waiting for the main thread, and closes the connection:
    // the one place a served connection is closed.
    void Close(bool programStarted);

private:
    // Main thread: log the hit record of a served request.
    void SyncReportHit();
    // Main thread: show the failure as the error status and log it with the record.
    void SyncReportError();
    // Main thread: adds the hit to the console, its record held when asked.
    HitKey AddToConsole();
    // Main thread: the record could not be logged; the error status says
    // so. Never throws.
    void LogFailed(const std::string& failure);

    MainThreadDispatcher& dispatcher_;
    ConsoleNotifications& console_;
    THit hit_;
    // The request's failure, with the worker's marker; empty when served.
    std::string failure_;
    TAnswerWriter writer_;
    std::chrono::steady_clock::time_point accepted_;
    // The row the report added, for Close.
    HitKey hitKey_ = 0;
    // The record may wait for the end of the main thread's batch.
    bool held_ = false;
};

// Reads the request, answers it (AnswerExchange, Exchange.h), sends the
// answer and reports the hit, then closes the connection. A file answer is
// sent before its record is logged, and a send that fails is that request's
// failure; an extension's output or an error page is logged, then sent.
class TDataThread : public TThread {
public:
    // The most of a file that is read to go out with its head in one send;
    // a larger one goes from the file to the socket unread.
    static constexpr size_t kFilePiece = 16 * 1024;

    // Created suspended, owning the connection, and freed when Execute has
    // returned.
    TDataThread(MainThreadDispatcher& dispatcher, ConsoleNotifications& console, TConnection connection,
                Carrier carrier = Carrier::Own);

protected:
    void Execute() override;

private:
    // Reads the request from the connection into the exchange. Throws the reader's
    // failures (RequestReader.h).
    void ReadRequest();
    // Sets ErrorMsg to the failure's message with the worker's marker and
    // returns the error page for it (no bytes when even that finds no memory).
    TAnswer FailRequest(const std::exception_ptr& failure);
    // Sends a file answer: the header block with a file of at most
    // kFilePiece bytes, else the header block, then the file. Throws "Stream
    // read error" when a small file cannot be read whole (nothing sent yet),
    // "Send WSAError = -1" for the header and "Unable to Send (rc =
    // FFFFFFFF) (DataThread, line 354)" for the body (FailFileSend).
    void SendFile(const TAnswer& answer);
    // The failure of a file answer that ends short after its head: a send
    // failed, or the file failed or shrank. A send that paused past the
    // limit says so: "Unable to Send (rc = FFFFFFFF), paused over 60 s
    // (DataThread, line 354)".
    [[noreturn]] void FailFileSend();
    // The hit the report logs, from the exchange: called once; the
    // exchange's request is spent.
    THit MakeHit();
    // What is left once the answer is out, or all but the bytes that follow
    // the record: the report, the answer told to the console, the close.
    // Takes the writer; called once.
    THitEnd EndOfHit();

    ConsoleNotifications& console_;
    TConnection connection_;
    // Every byte to the client goes out through it, and it closes the
    // connection.
    TAnswerWriter writer_;
    TExchange exchange_;
    // The address the connection was accepted on, for the hit.
    std::string localAddr_;
    // Where the request went, once routed.
    TRouted routed_;
    // The request's failure, with the worker's marker; empty while it is served.
    std::string ErrorMsg;
    // The request was read whole, so its path names the hit's kind.
    bool requestRead_ = false;
};

} // namespace dorvel
