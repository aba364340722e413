// The port file "HttpPort.txt": the port text for the next start.
#pragma once

#include <string>

namespace dorvel {

inline constexpr char kPortFileName[] = "HttpPort.txt";

// The port text the file gives: its first line as read, when that line is
// not empty after trimming blanks and control bytes; otherwise, and when no
// such file exists (a folder does not count), current. Lines end at CR LF,
// CR or LF; the text ends at a zero byte. Throws 'Cannot open file "%s". %s'
// when the file exists but cannot be read.
std::string ReadPortText(const std::string& fileName, const std::string& current);

// Writes portText and CR LF as the file's whole content. Throws 'Cannot
// create file "%s". %s'.
void WritePortText(const std::string& fileName, const std::string& portText);

} // namespace dorvel
