// Reading one HTTP request from a connection and taking it apart.
#pragma once

#include "BodyBudget.h"
#include "Sockets.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace dorvel {

// Bounds on what one request may bring.
inline constexpr size_t kMaxRequestHead = 64 * 1024;
inline constexpr size_t kMaxRequestBody = 16 * 1024 * 1024;

// How long a client may take to send its request (Limits.h). The default
// waits without a limit.
struct ReadLimits {
    // When the head must be complete, and the time it was given, for the
    // message.
    std::chrono::steady_clock::time_point HeadDeadline = std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds HeadTime {};
    // Longest pause while the body is read; negative: none.
    std::chrono::milliseconds PauseTime { -1 };
    // The least rate of a body: BodyRate bytes a second on average from the
    // end of its head, counted once BodyGrace is over (a body of n bytes so
    // far may take BodyGrace + n / BodyRate). 0: no least rate.
    uint64_t BodyRate = 0;
    std::chrono::milliseconds BodyGrace {};
    // Asked at every read of the body: while it says the server is near its
    // ceiling, the body's grace and longest pause are at most BusyBodyTime.
    std::function<bool()> NearCeiling;
    std::chrono::milliseconds BusyBodyTime { -1 };
    // The budget that a body's bytes are taken from as they arrive (those
    // that came with the head are in memory already); none: no budget.
    TBodyBudget* Bodies = nullptr;
};

// A time limit as the messages say it: "60 s", "1.5 s".
std::string LimitText(std::chrono::milliseconds limit);

struct Request {
    std::string FileName;    // relative, backslash-separated, no query; may be empty
    std::string Data;        // the query, or for a POST the body
    std::string Headers;     // the header lines, their line ends between them as sent
    std::string Method;      // upper-cased, as read; empty when the line has no blank
    std::string ContentType; // the Content-Type header's value, or empty
    // Any other method's body, read as a POST's is when its Content-Length
    // declares one; empty for a POST, whose body is Data.
    std::string Body;
    // The request as it arrived (line, head, body, before any "/" to "\"
    // change), its first kMaxHitRequest bytes, and its whole size.
    std::string Raw;
    uint64_t RawSize = 0;
};

// The value of the first header line named `name` (ASCII letters in any
// case), trimmed; false when there is none.
bool HeaderValue(std::string_view headers, std::string_view name, std::string_view& value);

// Every "/" of path made "\\" (a request's path keeps the backslash form
// in every text the system shows or logs).
void SlashesToBackslashes(std::string& path);

// Reads one request and splits it. The head is read until its empty line
// (HttpHead.h: CR LF or a lone LF ends a line), the peer closes, or the
// request line carries no version. A request of any method with a
// Content-Length is read to that many body bytes, within the same bound.
// Throws "List index out of bounds (0)" when nothing was received and
// "Request too large" beyond the bounds above. A client that passes a limit
// fails with ELimitReached (408): "Request head not complete within <time>",
// "Request body paused over <time>" or "Request body slower than <n>
// bytes/s". Body bytes that the budget cannot take fail the request when
// they arrive, with ELimitReached (503): "Server busy: request bodies being
// read fill their memory budget (<n> MiB)".
// When reading fails, failed (if given) gets what had arrived in its Raw and
// RawSize, so that a failed request still shows what its client sent;
// nothing else of it changes.
Request ParseRequest(TSocket sock, const ReadLimits& limits = {}, Request* failed = nullptr);

// Splits a request text as read into path, query and header block (the
// lines between the request line and the head's empty line, as sent); the
// socket-free part of ParseRequest. Data holds the query, for any method.
Request SplitRequest(std::string_view text);

} // namespace dorvel
