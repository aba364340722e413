// What the window shows of an answer: its head and status line, taken from
// the answer's first bytes. No socket here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvel {

// Longest head kept for the window.
inline constexpr size_t kMaxAnswerHead = 4096;

inline constexpr std::string_view kNoStatusLine = "(no status line)";
inline constexpr std::string_view kProgramStarted = "(nothing sent: program started)";

// The answer's lines before its empty line (HttpHead.h), or all of its bytes
// when none ends them, without the line end of the last line and cut to
// kMaxAnswerHead bytes.
//   "HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody" -> "HTTP/1.0 200 OK\r\nA: b"
//   "hello" -> "hello"
std::string AnswerHead(std::string_view answer);

// Where the answer's body starts: just after the empty line that ends its
// head (HttpHead.h); the answer's size when no empty line ends a head, for
// then all of it shows as the head. An answer without a status line (an
// extension that writes raw text) has no head to its client: all of it is
// body.
//   "HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody" -> 25;  "HTTP/1.0 204" -> 12;
//   "hello" -> 0
size_t AnswerBodyStart(std::string_view answer);

// The head's first line when the head starts with "HTTP/", else
// kNoStatusLine.
std::string AnswerStatusLine(std::string_view head);

// The status line's code as a number (ReadStatusLine, HttpHead.h):
// "HTTP/1.0 404 Not Found" -> 404; 0 when the line has none.
int AnswerStatusCode(std::string_view statusLine);

} // namespace dorvel
