// The bytes the worker answers with: the file response's header block and the
// error page. No socket here, so both are testable on their own.
#pragma once

#include "Failures.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dorvel {

// Longest content type a file response may name (the route table's are far
// shorter); a longer one is cut.
inline constexpr size_t kMaxContentType = 64;

// The header block of a file response up to and including the "Content:"
// line's CR LF:
//   "HTTP/1.0 200 OK\r\n" ["Content-Type: <type>\r\n"] "Content-Length: <size>\r\n" "Content:\r\n"
// The empty line that ends the block is sent after it. An empty type
// gives no Content-Type line. Built in place: the file route allocates nothing
// for it.
//
// The piece of a file a byte range asks for has a head of its own:
//   "HTTP/1.0 206 Partial Content\r\n" ["Content-Type: <type>\r\n"]
//   "Content-Length: <piece's size>\r\n" "Content-Range: bytes <first>-<last>/<size>\r\n" "Content:\r\n"
class TFileHeader {
public:
    // No text.
    TFileHeader() : text_ {} {}
    TFileHeader(int64_t contentLength, std::string_view contentType);
    // The head of bytes first..last (both included) of a file of size bytes.
    TFileHeader(std::string_view contentType, uint64_t first, uint64_t last, uint64_t size);
    std::string_view Text() const { return { text_, size_ }; }

private:
    char text_[192 + kMaxContentType];
    size_t size_ = 0;
};

// The text with every "&", "<" and ">" written as "&amp;", "&lt;" and "&gt;";
// all other bytes unchanged.
std::string EscapeHtml(std::string_view text);

// The status line of an error page, with its CR LF.
std::string_view ErrorStatusLine(ErrorStatus status);

// Replaces response with the error page for message:
//   ErrorStatusLine(status) ("HTTP/1.0 404 Not Found\r\n", "HTTP/1.0 500
//   Internal Server Error\r\n", 408, 416 or 503),
//   "Content-Type: text/html\r\nContent-Length: <n>\r\n" <headerLines> "Content:\r\n\r\n",
// then the escaped message as the body, n being the body's length in bytes.
// headerLines: more lines of the head, each with its CR LF; none for every
// page but a 416's ("Content-Range: bytes */<size>\r\n").
void MakeErrorResponse(std::string_view message, std::string& response, ErrorStatus status,
                       std::string_view headerLines = {});

} // namespace dorvel
