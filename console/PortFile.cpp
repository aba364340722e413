/*
 * Reads the port text from a file, writes it back, and words the message for a text that names no
 * port. Reading takes the first line alone, from plain bytes or from UTF-16 turned into UTF-8, and
 * falls back to the caller's current text when there is nothing to take. The text is not parsed as
 * a number here; the UTF-16 flag set by reading is what selects the wording of the refusal.
 */
#include "PortFile.h"

#include "Exception.h"
#include "FileSystem.h"
#include "Server.h"
#include "Text.h"
#include "WholeFile.h"

#include <QString>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace dorvel {

namespace {

// Whether the bytes are UTF-16 text: a byte order mark, or a zero byte
// beside the first character, as a port written as UTF-16 has.
bool IsUtf16(const std::string& content)
{
    if (content.size() < 2)
        return false;
    const auto first = static_cast<unsigned char>(content[0]);
    const auto second = static_cast<unsigned char>(content[1]);
    // "80" in UTF-16 is 38 00 30 00 or 00 38 00 30: exactly one of the first two bytes is zero.
    // Two zero bytes do not count.
    return (first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)
        || ((first == 0) != (second == 0));
}

// The first line of UTF-16 bytes in UTF-8.
std::string FirstUtf16Line(const std::string& content)
{
    const auto first = static_cast<unsigned char>(content[0]);
    const bool bigEndian = first == 0xFE || first == 0;
    std::u16string units;
    // An odd byte at the end has no partner and is dropped.
    for (size_t i = 0; i + 1 < content.size(); i += 2) {
        const auto high = static_cast<unsigned char>(content[bigEndian ? i : i + 1]);
        const auto low = static_cast<unsigned char>(content[bigEndian ? i + 1 : i]);
        units.push_back(static_cast<char16_t>(high << 8 | low));
    }
    if (!units.empty() && units.front() == u'\xFEFF')
        units.erase(0, 1);
    // The explicit length 3 keeps the zero character in the set, which a plain literal would end
    // at. With no match the search gives npos, so the minimum keeps the whole text.
    units.resize(std::min(units.size(), units.find_first_of(std::u16string(u"\r\n\0", 3))));
    return QString::fromStdU16String(units).toStdString();
}

} // namespace

std::string ReadPortText(const std::string& fileName, const std::string& current, bool* utf16)
{
    // Cleared before the first return or throw, so the caller never sees a stale flag.
    if (utf16)
        *utf16 = false;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(fileName, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
        return current;
    // A FIFO or device in the file's place must not hold start-up, and the
    // refusal says what it is: no read failed, so no errno names it.
    if (!std::filesystem::is_regular_file(status))
        throw Exception(Format("Cannot open file \"%s\". It is not a regular file (a FIFO, socket or device).",
                               FullPath(fileName).c_str()));
    std::string content;
    if (const int readError = ReadWholeFile(fileName, content); readError != 0)
        throw Exception(FileOpenError(fileName, readError));
    if (IsUtf16(content)) {
        const std::string line = FirstUtf16Line(content);
        // The trimmed copy only tests for blankness; the line is returned untrimmed.
        if (TrimControl(line).empty())
            return current;
        if (utf16)
            *utf16 = true;
        return line;
    }
    // "8080\r\nabc" gives "8080"; without a line break or zero byte, substr takes everything.
    const std::string line = content.substr(0, content.find_first_of(std::string("\r\n\0", 3)));
    if (TrimControl(line).empty())
        return current;
    return line;
}

std::string PortTextRefusal(const std::string& text, const std::string& fileName, bool utf16)
{
    const std::string where = fileName.empty() ? std::string() : " in " + fileName;
    const std::string range = "a port is a number from " + std::to_string(kLowestPort) + " to "
        + std::to_string(kHighestPort) + " (or hexadecimal after \"$\" or \"0x\")";
    if (utf16)
        return "The port text \"" + text + "\"" + where + " is UTF-16 text, which names no port: " + range
            + "; save the file as plain text.";
    return "The port text \"" + text + "\"" + where + " names no port: " + range + ".";
}

void WritePortText(const std::string& fileName, const std::string& portText)
{
    // ReadPortText cuts the line ending off again.
    if (const int error = WriteWholeFile(fileName, portText + "\r\n"); error != 0)
        throw Exception(FileCreateError(fileName, error));
}

} // namespace dorvel
