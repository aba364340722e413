// The connection worker: serves the one request of one accepted connection.
#pragma once

#include "ConsoleNotifications.h"
#include "SockUtil.h"
#include "Sockets.h"
#include "Thread.h"

#include <chrono>
#include <exception>
#include <string>
#include <string_view>

namespace dorvel {

class TDataThread : public TThread {
public:
    // Created suspended and freed when Execute has returned.
    TDataThread(MainThreadDispatcher& dispatcher, ConsoleNotifications& console);

    std::string ErrorMsg;
    std::string FileName;
    std::string Data;
    std::string Headers;
    std::string DllName;
    std::string ExtOutput;
    TSocket Sock = 0;
    std::string RemoteHost;
    std::string RemoteAddr; // the peer's dotted address, for REMOTE_ADDR
    // When the connection was accepted: the answer's time runs from here.
    std::chrono::steady_clock::time_point AcceptTime = std::chrono::steady_clock::now();
    // The same moment by the wall clock, for the hit list.
    std::chrono::system_clock::time_point AcceptedAt = std::chrono::system_clock::now();

protected:
    void Execute() override;

private:
    // Runs the action that the path's extension selects (Routes.h). The path
    // rule applies unless the path is the main page file; the console's own
    // files are refused on every route. Throws the action's failure; a
    // refused path fails like a missing file.
    void RouteRequest(const std::string& path, const std::string& data, std::string& response, bool mainPage);
    // Sets ErrorMsg to the failure's message with the worker's marker and
    // response to the error page for it.
    void FailRequest(const std::exception_ptr& failure, std::string& response);
    // Sends what is left to send, tells the console what the client got
    // (PostAnswer) and closes the connection. A failed send leaves no trace
    // but the bytes that did not go out.
    void FinishConnection(const std::string& response);
    // Sends the file response for the file at a full native path on Sock:
    // the header block, then every byte of the file. Throws the file's
    // failures (FileContents.h), "Send WSAError = -1" for the header and
    // "Unable to Send (rc = FFFFFFFF) (DataThread, line 354)" for the body.
    void SendFile(const std::string& fullPath, std::string_view contentType);
    // Starts the program at a full native path, hidden; never fails, and a
    // program that cannot start is not detected.
    void LaunchProgram(const std::string& fullPath);
    // Loads the extension at fullPath (path as routed, for DllName and the
    // messages), calls its HttpExtensionProc once and sets response to all it
    // wrote. Throws the load and look-up assertions (lines 300 and 302), and
    // a failure naming the extension when it faults or throws.
    void RunExtension(const std::string& path, const std::string& fullPath, const std::string& data,
                      std::string& response);
    // Logs the hit record, or the failure in ErrorMsg, through the main
    // thread. A record that cannot be logged shows on the error status and
    // changes nothing of what the client is sent.
    void ReportHit();
    // Main thread: log the hit record of a served request.
    void SyncReportHit();
    // Main thread: show ErrorMsg as the error status and log it with the record.
    void SyncReportError();
    // The answer's first bytes give its status line and head; an answer that
    // follows on the same connection (an error page after a file) does not.
    void AnswerStarts(std::string_view bytes);
    // Tells the console what the client got, without waiting for the main
    // thread; nothing when no row took the hit.
    void PostAnswer();

    // The request's method (upper-cased) and Content-Type value, for the
    // extension's control block.
    std::string method_;
    std::string contentType_;
    ConsoleNotifications& console_;
    // What went out to the client, for the window.
    SendTally sent_;
    std::string answerHead_;
    bool answerStarted_ = false;
    bool programStarted_ = false;
    // The row the report step added, for PostAnswer.
    HitKey hitKey_ = 0;
};

} // namespace dorvel
