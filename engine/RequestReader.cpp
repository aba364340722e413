#include "RequestReader.h"

#include "ConsoleNotifications.h"
#include "Exception.h"
#include "Failures.h"
#include "HttpHead.h"
#include "SockUtil.h"
#include "Text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace dorvel {

namespace {

// An unsized body read in a second piece drops what comes before its first
// CR LF CR LF, as it always has: this is no head's end (the head has ended).
constexpr std::string_view kCrLf2 = "\r\n\r\n";

[[noreturn]] void TooLarge()
{
    throw Exception("Request too large");
}

// True when the first line is complete and has fewer than three blank-separated
// words: a simple request without a version, whose head ends with that line.
bool RequestLineWithoutVersion(std::string_view text)
{
    const size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos)
        return false;
    int words = 0;
    bool inWord = false;
    for (char c : text.substr(0, end)) {
        const bool blank = c == ' ';
        if (!blank && !inWord)
            ++words;
        inWord = !blank;
    }
    return words < 3;
}

struct RawRequest {
    std::string text;
    size_t headEnd = std::string::npos; // where the body starts, if the head is complete
    bool closed = false;                // the peer closed or the connection failed
};

[[noreturn]] void HeadTimedOut(const ReadLimits& limits)
{
    throw ELimitReached("Request head not complete within " + LimitText(limits.HeadTime), ErrorStatus::RequestTimeout);
}

[[noreturn]] void BodyPaused(std::chrono::milliseconds pause)
{
    throw ELimitReached("Request body paused over " + LimitText(pause), ErrorStatus::RequestTimeout);
}

[[noreturn]] void BodyTooSlow(const ReadLimits& limits)
{
    throw ELimitReached("Request body slower than " + std::to_string(limits.BodyRate) + " bytes/s",
                        ErrorStatus::RequestTimeout);
}

[[noreturn]] void BudgetFull(const TBodyBudget& budget)
{
    throw ELimitReached(Format("Server busy: request bodies being read fill their memory budget (%llu MiB)",
                               static_cast<unsigned long long>(budget.Total() >> 20)),
                        ErrorStatus::ServiceUnavailable);
}

// A body's progress, for its least rate: when its head ended, and the body
// bytes that have come since (with the head's included).
struct BodyClock {
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
    uint64_t Bytes = 0;
};

// One receive of the head, within what is left of its deadline.
int ReceiveHead(TSocket sock, char* buffer, const ReadLimits& limits)
{
    std::chrono::milliseconds left { -1 };
    if (limits.HeadDeadline != std::chrono::steady_clock::time_point::max()) {
        left = std::chrono::ceil<std::chrono::milliseconds>(limits.HeadDeadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            HeadTimedOut(limits);
    }
    const int received = SockRecvWithin(sock, buffer, kRecvPiece, left);
    if (received == SOCKET_TIMEOUT)
        HeadTimedOut(limits);
    return received;
}

// One receive of the body, within the pause limit and the least rate, both
// shortened while the server is near its ceiling.
int ReceiveBody(TSocket sock, char* buffer, const ReadLimits& limits, BodyClock& clock)
{
    using std::chrono::milliseconds;
    milliseconds pause = limits.PauseTime;
    milliseconds grace = limits.BodyGrace;
    if (limits.BusyBodyTime.count() >= 0 && limits.NearCeiling && limits.NearCeiling()) {
        pause = pause.count() < 0 ? limits.BusyBodyTime : std::min(pause, limits.BusyBodyTime);
        grace = std::min(grace, limits.BusyBodyTime);
    }
    milliseconds wait = pause;
    bool rateFirst = false;
    if (limits.BodyRate > 0) {
        // Bytes come no later than their share of the time allows; a wait
        // of 0 still takes what is there already.
        const auto due = clock.Start + grace + std::chrono::microseconds(clock.Bytes * 1'000'000 / limits.BodyRate);
        const milliseconds left =
            std::max(std::chrono::ceil<milliseconds>(due - std::chrono::steady_clock::now()), milliseconds(0));
        if (pause.count() < 0 || left < pause) {
            wait = left;
            rateFirst = true;
        }
    }
    const int received = SockRecvWithin(sock, buffer, kRecvPiece, wait);
    if (received == SOCKET_TIMEOUT) {
        if (rateFirst)
            BodyTooSlow(limits);
        BodyPaused(pause);
    }
    if (received > 0)
        clock.Bytes += static_cast<uint64_t>(received);
    return received;
}

// Reads into raw, so that what arrived is there when reading fails.
void ReadHead(TSocket sock, char* buffer, const ReadLimits& limits, RawRequest& raw)
{
    for (;;) {
        const int received = ReceiveHead(sock, buffer, limits);
        if (received <= 0) {
            raw.closed = true;
            return;
        }
        const size_t pieceStart = raw.text.size();
        raw.text.append(buffer, static_cast<size_t>(received));
        const size_t end = FindHeadEnd(raw.text, pieceStart >= 2 ? pieceStart - 2 : 0).Body;
        // A zero byte in the head ends the request text there; body bytes are
        // kept whole.
        const size_t zeroSearchEnd = end == std::string::npos ? raw.text.size() : end;
        if (zeroSearchEnd > pieceStart) {
            const void* zero = std::memchr(raw.text.data() + pieceStart, 0, zeroSearchEnd - pieceStart);
            if (zero) {
                raw.text.resize(static_cast<size_t>(static_cast<const char*>(zero) - raw.text.data()));
                return;
            }
        }
        if (end != std::string::npos) {
            if (end > kMaxRequestHead)
                TooLarge();
            raw.headEnd = end;
            return;
        }
        if (raw.text.size() > kMaxRequestHead)
            TooLarge();
        if (RequestLineWithoutVersion(raw.text))
            return;
    }
}

// Body bytes taken from the budget, given back when reading is over.
struct BudgetHeld {
    TBodyBudget* Budget;
    uint64_t Bytes = 0;
    ~BudgetHeld()
    {
        if (Budget && Bytes > 0)
            Budget->Give(Bytes);
    }
};

// Reads the body of a request that announced its length into body, so that
// what arrived is there when reading fails. Announcing holds nothing: the
// budget is taken piece by piece as bytes arrive.
void ReadSizedBody(TSocket sock, char* buffer, RawRequest& raw, size_t length, const ReadLimits& limits,
                   BodyClock& clock, std::string& body)
{
    body = raw.text.substr(raw.headEnd);
    BudgetHeld held { limits.Bodies };
    while (body.size() < length && !raw.closed) {
        const int received = ReceiveBody(sock, buffer, limits, clock);
        if (received <= 0) {
            raw.closed = true;
            break;
        }
        // Bytes past the announced length are not kept.
        const size_t piece = std::min(static_cast<size_t>(received), length - body.size());
        if (held.Budget) {
            if (!held.Budget->Take(piece))
                BudgetFull(*held.Budget);
            held.Bytes += piece;
        }
        // Grown by doubling, never past the announced size.
        if (body.size() + piece > body.capacity())
            body.reserve(std::min(length, std::max(body.size() + piece, 2 * body.capacity())));
        body.append(buffer, piece);
    }
    if (body.size() > length)
        body.resize(length);
}

// Keeps the request as it arrived: the head as read, then the body taken.
void KeepRaw(Request& request, const RawRequest& raw, std::string_view body)
{
    const std::string_view head = std::string_view(raw.text).substr(0, raw.headEnd);
    request.RawSize = head.size() + body.size();
    request.Raw.reserve(std::min<size_t>(request.RawSize, kMaxHitRequest));
    request.Raw.append(head.substr(0, kMaxHitRequest));
    request.Raw.append(body.substr(0, kMaxHitRequest - request.Raw.size()));
}

} // namespace

bool HeaderValue(std::string_view headers, std::string_view name, std::string_view& value)
{
    size_t lineStart = 0;
    while (lineStart <= headers.size()) {
        size_t lineEnd = headers.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = headers.size();
        const std::string_view line = headers.substr(lineStart, lineEnd - lineStart);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && SameTextAscii(TrimControl(line.substr(0, colon)), name)) {
            value = TrimControl(line.substr(colon + 1));
            return true;
        }
        lineStart = lineEnd + 1;
    }
    return false;
}

void SlashesToBackslashes(std::string& path)
{
    // One pass: a "\\" put in never forms a new "/", so searching again
    // from the start after every replacement would give the same, only
    // quadratic in a long path of "/".
    std::ranges::replace(path, '/', '\\');
}

Request SplitRequest(std::string_view text)
{
    Request request;
    const size_t lineEnd = std::min(text.find_first_of("\r\n"), text.size());
    std::string_view line = text.substr(0, lineEnd);

    const size_t blank1 = line.find(' ');
    if (blank1 != std::string_view::npos) {
        request.Method = UpperAscii(TrimControl(line.substr(0, blank1)));
        line.remove_prefix(blank1 + 1);
    }
    line = line.substr(0, line.find(' '));

    std::string path(line);
    SlashesToBackslashes(path);
    path.erase(0, path.find_first_not_of('\\') == std::string::npos ? path.size() : path.find_first_not_of('\\'));
    const size_t question = path.find('?');
    if (question != std::string::npos) {
        request.Data = path.substr(question + 1);
        path.resize(question);
    }
    request.FileName = std::move(path);

    // The block starts after the request line's end: CR LF or a lone LF (a
    // lone CR, which ends no line, is skipped with the byte after it, as it
    // always has been). It ends where the head does, or with the text.
    const size_t headersStart =
        lineEnd + (lineEnd < text.size() && text[lineEnd] == '\n' ? 1 : 2);
    const size_t headersEnd = std::min(FindHeadEnd(text).Lines, text.size());
    if (headersStart < headersEnd)
        request.Headers = std::string(text.substr(headersStart, headersEnd - headersStart));
    std::string_view contentType;
    if (HeaderValue(request.Headers, "Content-Type", contentType))
        request.ContentType = std::string(contentType);
    return request;
}

std::string LimitText(std::chrono::milliseconds limit)
{
    const int64_t ms = limit.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

namespace {

// ParseRequest's work; raw and body hold what arrived as it is read.
Request ReadAndSplit(TSocket sock, const ReadLimits& limits, RawRequest& raw, std::string& body)
{
    // On the stack: a heap block this large, taken and given back for every
    // request, makes the allocator sort its free lists and hand pages back
    // to the system each time.
    char buffer[kRecvPiece];
    ReadHead(sock, buffer, limits, raw);
    if (raw.text.empty())
        throw Exception(Format("List index out of bounds (%d)", 0));

    Request request = SplitRequest(raw.text);
    const bool post = request.Method == "POST";
    BodyClock clock;

    std::string_view lengthText;
    size_t length = 0;
    if (raw.headEnd != std::string::npos && HeaderValue(request.Headers, "Content-Length", lengthText)) {
        const auto [end, error] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
        if (error == std::errc() && end == lengthText.data() + lengthText.size()) {
            if (length > kMaxRequestBody)
                TooLarge();
            clock.Bytes = raw.text.size() - raw.headEnd;
            ReadSizedBody(sock, buffer, raw, length, limits, clock, body);
            KeepRaw(request, raw, body);
            // Every method's declared body, so that an extension that
            // handles PUT or PATCH gets it; a POST's is its Data.
            (post ? request.Data : request.Body) = std::move(body);
            return request;
        }
        if (error == std::errc::result_out_of_range)
            TooLarge();
    }
    if (!post) {
        KeepRaw(request, raw, {});
        return request;
    }

    // No usable length: the body is what came with the head, else one more read.
    const std::string_view cameWithHead = raw.headEnd == std::string::npos
        ? std::string_view()
        : TrimControl(std::string_view(raw.text).substr(raw.headEnd));
    if (!cameWithHead.empty()) {
        request.Data = std::string(cameWithHead);
        KeepRaw(request, raw, std::string_view(raw.text).substr(std::min(raw.headEnd, raw.text.size())));
        return request;
    }
    const int received = raw.closed ? 0 : ReceiveBody(sock, buffer, limits, clock);
    const std::string_view more(buffer, received > 0 ? static_cast<size_t>(received) : 0);
    request.Data = std::string(TrimControl(more));
    const size_t inner = request.Data.find(kCrLf2);
    if (inner != std::string::npos)
        request.Data.erase(0, inner + 4);
    std::string after(std::string_view(raw.text).substr(std::min(raw.headEnd, raw.text.size())));
    after.append(more);
    KeepRaw(request, raw, after);
    return request;
}

} // namespace

Request ParseRequest(TSocket sock, const ReadLimits& limits, Request* failed)
{
    RawRequest raw;
    std::string body;
    try {
        return ReadAndSplit(sock, limits, raw, body);
    } catch (...) {
        if (failed) {
            // A body refused before it was read still shows what came with
            // its head.
            const std::string_view arrived = !body.empty() || raw.headEnd >= raw.text.size()
                ? std::string_view(body)
                : std::string_view(raw.text).substr(raw.headEnd);
            failed->Raw.clear();
            KeepRaw(*failed, raw, arrived);
        }
        throw;
    }
}

} // namespace dorvel
