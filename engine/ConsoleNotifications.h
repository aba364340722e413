// What the engine asks of the console. Everything but MainPageFile and
// IsPrivateFile runs on the main thread only, inside a synchronous hand-off.
#pragma once

#include <cstdint>
#include <string>

namespace dorvel {

class ConsoleNotifications {
public:
    virtual ~ConsoleNotifications() = default;

    // Adds one to the hit counter and shows it.
    virtual void IncHits() = 0;
    // The hit counter's current value.
    virtual int32_t HitCount() const = 0;
    // Sets the error status text.
    virtual void SetErrorStatus(const std::string& text) = 0;
    // Logs one hit record: the log file line first, then the list row.
    // Throws the log file's failure, and then adds no row.
    virtual void AddHit(int32_t hit, const std::string& remoteHost, const std::string& message,
                        const std::string& data, const std::string& headers, const std::string& error) = 0;
    // The whole main page file setting as it stood at one moment; safe from
    // any thread.
    virtual std::string MainPageFile() const = 0;
    // Whether a full native path names one of the console's own files (its
    // log holds every client's headers), which are never served; safe from
    // any thread.
    virtual bool IsPrivateFile(const std::string& fullPath) const = 0;
};

} // namespace dorvel
