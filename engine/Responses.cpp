/*
 * Builds response heads as plain bytes, with no socket involved. A file head is written piece by
 * piece into the object's own fixed array, each write returning the position where the next
 * begins, and the final position becomes the length of the text. An error page is built in a
 * caller's string, its body escaped first so that its length can be announced.
 */
#include "Responses.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace dorvel {

namespace {

// Appends text at position `at` of buffer; returns the new position.
size_t Put(char* buffer, size_t at, std::string_view text)
{
    // Nothing checks the room here, so callers must keep within the array: the longest head, a 206
    // with a full content type and four 20-digit numbers, takes 243 of its 256 bytes.
    std::memcpy(buffer + at, text.data(), text.size());
    return at + text.size();
}

} // namespace

TFileHeader::TFileHeader(int64_t contentLength, std::string_view contentType)
{
    size_t at = Put(text_, 0, "HTTP/1.0 200 OK\r\n");
    if (!contentType.empty()) {
        at = Put(text_, at, "Content-Type: ");
        at = Put(text_, at, contentType.substr(0, kMaxContentType));
        at = Put(text_, at, "\r\n");
    }
    at = Put(text_, at, "Content-Length: ");
    // 20 bytes hold any 64-bit number with its sign.
    at = static_cast<size_t>(std::to_chars(text_ + at, text_ + at + 20, contentLength).ptr - text_);
    at = Put(text_, at, "\r\nContent:\r\n");
    // to_chars and Put write no terminating zero, so this length alone marks the end.
    size_ = at;
}

TFileHeader::TFileHeader(std::string_view contentType, uint64_t first, uint64_t last, uint64_t size)
{
    size_t at = Put(text_, 0, "HTTP/1.0 206 Partial Content\r\n");
    if (!contentType.empty()) {
        at = Put(text_, at, "Content-Type: ");
        at = Put(text_, at, contentType.substr(0, kMaxContentType));
        at = Put(text_, at, "\r\n");
    }
    // 20 bytes hold any 64-bit number.
    const auto number = [&](uint64_t value) {
        at = static_cast<size_t>(std::to_chars(text_ + at, text_ + at + 20, value).ptr - text_);
    };
    at = Put(text_, at, "Content-Length: ");
    // Both ends count: bytes 0 to 499 give 500. first must not exceed last, or the unsigned
    // difference wraps.
    number(last - first + 1);
    at = Put(text_, at, "\r\nContent-Range: bytes ");
    number(first);
    at = Put(text_, at, "-");
    number(last);
    at = Put(text_, at, "/");
    number(size);
    at = Put(text_, at, "\r\nContent:\r\n");
    size_ = at;
}

std::string EscapeHtml(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size() + 16);
    // A single pass never escapes its own output: "<" becomes "&lt;", not "&amp;lt;".
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

std::string_view ErrorStatusLine(ErrorStatus status)
{
    switch (status) {
    case ErrorStatus::NotFound: return "HTTP/1.0 404 Not Found\r\n";
    case ErrorStatus::RequestTimeout: return "HTTP/1.0 408 Request Timeout\r\n";
    case ErrorStatus::RangeNotSatisfiable: return "HTTP/1.0 416 Range Not Satisfiable\r\n";
    case ErrorStatus::ServiceUnavailable: return "HTTP/1.0 503 Service Unavailable\r\n";
    // Shares the 500 line below with values outside the enum.
    case ErrorStatus::InternalError: break;
    }
    return "HTTP/1.0 500 Internal Server Error\r\n";
}

void MakeErrorResponse(std::string_view message, std::string& response, ErrorStatus status,
                       std::string_view headerLines)
{
    // Escaped before the length is taken: "a<b" is announced as 6 bytes, not 3. The copy also lets
    // message point into response, which is cleared next; headerLines must not.
    const std::string body = EscapeHtml(message);
    const std::string_view statusLine = ErrorStatusLine(status);
    response.clear();
    // The fixed lines and the number's digits need at most 75 of these 96 bytes, so the appends
    // never reallocate.
    response.reserve(statusLine.size() + 96 + headerLines.size() + body.size());
    response.append(statusLine);
    response.append("Content-Type: text/html\r\nContent-Length: ");
    response.append(std::to_string(body.size()));
    response.append("\r\n");
    response.append(headerLines);
    response.append("Content:\r\n\r\n");
    response.append(body);
}

} // namespace dorvel
