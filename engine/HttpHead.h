// Where an HTTP head ends and what its status line says: the one rule for
// requests as read, answers as sent and every view of them. No socket here.
#pragma once

#include <cstddef>
#include <string_view>

namespace dorvel {

// Where a head ends. A line ends in CR LF or in a lone LF, and the first
// empty line after the first line ends the head, whichever way either line
// ends. Both positions are npos when no empty line has come.
struct HeadEnd {
    // Where the head's lines end: the line end of the last line and the
    // empty line are not included.
    size_t Lines;
    // Just after the empty line: where the body starts.
    size_t Body;
};

// The head's end in text, its empty line looked for from the LF at or after
// `from`: a reader looks again from two bytes before what has come since.
//   "GET / HTTP/1.0\r\nA: b\r\n\r\nxy" -> { 20, 24 }
//   "GET / HTTP/1.0\nA: b\n\nxy"       -> { 19, 21 }
//   "GET / HTTP/1.0\r\nA: b\r\n"       -> { npos, npos }
HeadEnd FindHeadEnd(std::string_view text, size_t from = 0);

// The first line of a text, without its line end (CR LF or a lone LF).
std::string_view FirstLine(std::string_view text);

// A status line taken apart at its blanks: "HTTP/1.0 404 Not Found" ->
// "HTTP/1.0", "404", "Not Found". Code is empty when the second word is not
// all digits; Reason is what follows the second blank, empty without one.
struct StatusLine {
    std::string_view Version;
    std::string_view Code;
    std::string_view Reason;
};

// Reads the status line that starts text, without its line end; false,
// leaving status as it was, when text does not start with "HTTP/".
bool ReadStatusLine(std::string_view text, StatusLine& status);

} // namespace dorvel
