// The port file "HttpPort.txt": the port text for the next start.
#pragma once

#include <string>

namespace dorvel {

inline constexpr char kPortFileName[] = "HttpPort.txt";

// The port text the file gives: its first line as read, when that line is
// not empty after trimming blanks and control bytes; otherwise, and when no
// such file exists (a folder does not count), current. Lines end at CR LF,
// CR or LF; the text ends at a zero byte. A UTF-16 file (a byte order mark,
// or a zero byte beside the first character) gives its first line in UTF-8
// and sets *utf16: such a file names no port, and read as bytes it would
// name a wrong one ("8" of "8080"). Throws 'Cannot open file "%s". %s' when
// the file exists but cannot be read.
std::string ReadPortText(const std::string& fileName, const std::string& current, bool* utf16 = nullptr);

// Why a port text names no port, for a box and the terminal: the text,
// where it comes from (a file, or empty for the window's port field), that
// it is UTF-16 text when it is, and the valid range.
std::string PortTextRefusal(const std::string& text, const std::string& fileName, bool utf16 = false);

// Writes portText and CR LF as the file's whole content. Throws 'Cannot
// create file "%s". %s'.
void WritePortText(const std::string& fileName, const std::string& portText);

} // namespace dorvel
