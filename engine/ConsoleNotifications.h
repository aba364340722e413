// What the engine asks of the console. Everything but MainPageFile, the
// private-file question, PostHitAnswer and TerminalNote runs on the main thread only,
// inside a synchronous hand-off. The engine never prints: what the operator's
// terminal should show comes here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "Exception.h"
#include "PrivateFileQuestion.h"

namespace dorvel {

// Names one logged hit record for a later PostHitAnswer; 0 names none.
using HitKey = uint64_t;

// What the client of one hit got, learned once its answer is out or failed.
struct HitAnswer {
    // The status line sent, without its line end; "(no status line)" when
    // the answer does not start with one, "(nothing sent: program started)"
    // for a started program.
    std::string StatusLine;
    // The answer's lines before its empty line, CR LF between them, at most
    // kMaxAnswerHead bytes (AnswerText.h).
    std::string Head;
    // Bytes that went out.
    uint64_t Bytes = 0;
    // A send failed: Bytes counts what went out before it.
    bool SendFailed = false;
    // What the row says of a failed send; empty: "send failed". A client
    // that stopped reading past the pause limit: "send paused over 60 s".
    std::string SendFailure;
    // From the accept to the last byte.
    std::chrono::nanoseconds Time {};
    // The first bytes of the answer's body as sent, at most kMaxAnswerBody;
    // for a file, its first bytes read when it is sent.
    std::string Body;
    // The whole body's size as sent (or as far as it went).
    uint64_t BodySize = 0;
};

// The most of an answer's body, and of a request as it arrived, that a hit
// keeps to show.
constexpr size_t kMaxAnswerBody = 64 * 1024;
constexpr size_t kMaxHitRequest = 64 * 1024;
// A hit record's row is in the list, but its log file line failed: the
// message is the log's failure, Key names the row.
class ELogFailed : public Exception {
public:
    ELogFailed(std::string message, HitKey key) : Exception(std::move(message)), Key(key) {}
    HitKey Key;
};

// What the engine knows of one hit beside the record's six texts.
struct HitRequest {
    // When the connection was accepted, by the wall clock: the hit list
    // sorts and exports by it.
    std::chrono::system_clock::time_point Accepted {};
    // The request as it arrived (line, head and body); the list keeps its
    // first bytes, at most kMaxHitRequest, and its whole size.
    std::string_view Raw;
    uint64_t RawSize = 0;
    // The address the connection was accepted on (dotted): the server as
    // this client reached it, 127.0.0.1 for a client on this machine.
    std::string_view LocalAddr;
};

class ConsoleNotifications : public PrivateFileQuestion {
public:
    virtual ~ConsoleNotifications() = default;

    // Adds one to the hit counter and shows it.
    virtual void IncHits() = 0;
    // The hit counter's current value.
    virtual int32_t HitCount() const = 0;
    // Sets the error status text.
    virtual void SetErrorStatus(const std::string& text) = 0;
    // Logs one hit record. Returns the key by which PostHitAnswer finds the
    // row; 0 when no row was added. Throws the log file's failure: as
    // ELogFailed when the row was added all the same (the window's list),
    // else as any failure, and then no row was added. The row also shows the
    // request as it arrived: its first bytes (at most kMaxHitRequest) and
    // its whole size; the log does not. Rows no client asked for (Startup)
    // have none.
    virtual HitKey AddHit(int32_t hit, const std::string& remoteHost, const std::string& message,
                          const std::string& data, const std::string& headers, const std::string& error,
                          const HitRequest& request = {}) = 0;
    // The whole main page file setting as it stood at one moment; safe from
    // any thread.
    virtual std::string MainPageFile() const = 0;
    // Any thread, and never waits for the main thread: the row of the record
    // with this key takes what its client got, once the main thread comes to
    // it. A row that is gone by then takes nothing.
    virtual void PostHitAnswer(HitKey key, HitAnswer answer) = 0;
    // Any thread, and never waits for the main thread: one line for the
    // operator's terminal, not for the window or the log (the loader's
    // reason for an extension it refused, say). The text has no prefix and
    // no line end.
    virtual void TerminalNote(const std::string& text) = 0;
};

} // namespace dorvel
