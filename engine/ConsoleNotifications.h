// What the engine asks of the console. Everything but MainPageFile, the
// private-file question, PostHitAnswer and TerminalNote runs on the main thread only,
// inside a synchronous hand-off. The engine never prints: what the operator's
// terminal should show comes here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "Exception.h"
#include "Hit.h"
#include "PrivateFileQuestion.h"

namespace dorvel {

// Names one logged hit record for a later PostHitAnswer; 0 names none.
using HitKey = uint64_t;

// A hit record's row is in the list, but its log file line failed: the
// message is the log's failure, Key names the row.
class ELogFailed : public Exception {
public:
    ELogFailed(std::string message, HitKey key) : Exception(std::move(message)), Key(key) {}
    HitKey Key;
};

class ConsoleNotifications : public PrivateFileQuestion {
public:
    // Adds one to the hit counter and shows it.
    virtual void IncHits() = 0;
    // The hit counter's current value.
    virtual int32_t HitCount() const = 0;
    // Sets the error status text.
    virtual void SetErrorStatus(const std::string& text) = 0;
    // Logs one hit record (THit: its six texts) and shows the hit. Returns
    // the key by which PostHitAnswer finds the row; 0 when no row was added.
    // Throws the log file's failure: as ELogFailed when the row was added
    // all the same (the window's list), else as any failure, and then no row
    // was added. The row keeps the hit's request as it arrived (its first
    // bytes and whole size); the log does not.
    virtual HitKey AddHit(const THit& hit) = 0;
    // The same from a step posted with an afterBatch step
    // (MainThreadDispatcher::Post), which is the first to need the record in
    // the log: the row is added at once, and the record may be written with
    // the other records of the main thread's batch of steps, at its end. A
    // log failure, found then or at once, is given to logFailed on the main
    // thread before the batch's afterBatch steps run, instead of being
    // thrown; any other failure throws as from AddHit. Here the record is
    // written at once.
    virtual HitKey AddHitHeld(const THit& hit, std::function<void(const std::string& failure)> logFailed)
    {
        try {
            return AddHit(hit);
        } catch (const ELogFailed& e) {
            logFailed(e.Message());
            return e.Key;
        }
    }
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
