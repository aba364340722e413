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
class TFileHeader {
public:
    // No text.
    TFileHeader() : text_ {} {}
    TFileHeader(int64_t contentLength, std::string_view contentType);
    std::string_view Text() const { return { text_, size_ }; }

private:
    char text_[128 + kMaxContentType];
    size_t size_ = 0;
};

// The text with every "&", "<" and ">" written as "&amp;", "&lt;" and "&gt;";
// all other bytes unchanged.
std::string EscapeHtml(std::string_view text);

// The status line of an error page, with its CR LF.
std::string_view ErrorStatusLine(ErrorStatus status);

// Replaces response with the error page for message:
//   ErrorStatusLine(status) ("HTTP/1.0 404 Not Found\r\n", "HTTP/1.0 500
//   Internal Server Error\r\n", 408 or 503),
//   "Content-Type: text/html\r\nContent-Length: <n>\r\nContent:\r\n\r\n",
// then the escaped message as the body, n being the body's length in bytes.
void MakeErrorResponse(std::string_view message, std::string& response, ErrorStatus status);

} // namespace dorvel
