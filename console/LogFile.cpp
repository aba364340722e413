#include "LogFile.h"

#include "Exception.h"
#include "FileSystem.h"
#include "Text.h"
#include "WholeFile.h"

#include <cstddef>

namespace dorvel {

namespace {

// A match never runs past the end of the text.
bool MatchesAt(const std::string& text, size_t at, const std::string& find)
{
    return find.size() <= text.size() - at && SameTextAscii(std::string_view(text).substr(at, find.size()), find);
}

// Bytes that make a comma-text field quoted. UTF-8 continuation bytes are
// never below 128, so a byte scan never mistakes part of a character for one.
bool NeedsQuotes(const std::string& field)
{
    for (const char c : field)
        if (static_cast<unsigned char>(c) <= 32 || c == '"' || c == ',')
            return true;
    return false;
}

} // namespace

void CheckFindReplaceSize(size_t written, size_t newSize)
{
    if (written != newSize - 1)
        throw Exception(Format("Find & Replace Error: pDest = %zu, NewSize-1 = %zu", written, newSize - 1));
}

void FindReplace(std::string& text, const std::string& find, const std::string& replace)
{
    // An empty find text occurs in every replacement; it would also never
    // advance the scan.
    if (find.empty() || replace.find(find) != std::string::npos)
        throw Exception("Find string is in Replace string!");

    size_t count = 0;
    size_t i = 0;
    do {
        if (MatchesAt(text, i, find)) {
            ++count;
            i += find.size();
        } else {
            ++i;
        }
    } while (i < text.size());

    const auto newSize = static_cast<size_t>(static_cast<ptrdiff_t>(text.size())
        + static_cast<ptrdiff_t>(count) * (static_cast<ptrdiff_t>(replace.size()) - static_cast<ptrdiff_t>(find.size()))
        + 1);
    std::string result;
    result.reserve(newSize - 1);
    for (i = 0; i < text.size();) {
        if (MatchesAt(text, i, find)) {
            result += replace;
            i += find.size();
        } else {
            result += text[i++];
        }
    }
    CheckFindReplaceSize(result.size(), newSize);
    // The whole result is kept: a zero byte (a posted body may hold one) must
    // not cut the line and leave a quoted field open.
    text = std::move(result);
}

std::string CommaText(const HitTexts& fields)
{
    std::string text;
    for (size_t n = 0; n < fields.size(); ++n) {
        if (n > 0)
            text += ',';
        const std::string& field = fields[n];
        if (!NeedsQuotes(field)) {
            text += field;
            continue;
        }
        text += '"';
        for (const char c : field) {
            if (c == '"')
                text += '"';
            text += c;
        }
        text += '"';
    }
    return text;
}

std::string LogRecordText(const HitTexts& fields)
{
    std::string text = CommaText(fields);
    FindReplace(text, "\r\n", "\\n");
    // A lone CR or LF ends a line for a reader just as a pair does: a client
    // could split its record or forge one of its own. Each becomes
    // backslash-n too, so one record is exactly one line.
    if (text.find_first_of("\r\n") == std::string::npos)
        return text;
    std::string line;
    line.reserve(text.size() + 16);
    for (const char c : text) {
        if (c == '\r' || c == '\n')
            line += "\\n";
        else
            line += c;
    }
    return line;
}

void AppendLogLine(const std::string& fileName, const std::string& line)
{
    // Kept open between records: opening and closing the file for every
    // record cost the main thread more than the record itself. Opened without
    // blocking and only when regular: a FIFO in the log's place would
    // otherwise hold the main thread, and with it the server. One record is
    // one checked write, cut back off when it does not fit (a full disk, a
    // file size limit), so the file holds whole records only and the next
    // record starts a line of its own.
    static auto* log = new TRecordFile;
    if (const int error = log->Append(fileName, line); error != 0)
        throw Exception(FileCreateError(fileName, error));
}

} // namespace dorvel
