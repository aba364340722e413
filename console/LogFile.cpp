#include "LogFile.h"

#include "Exception.h"
#include "FileSystem.h"
#include "Text.h"
#include "WholeFile.h"

#include <cstddef>
#include <string_view>
#include <tuple>

namespace dorvel {

namespace {

// A match never runs past the end of the text.
bool MatchesAt(const std::string& text, size_t at, const std::string& find)
{
    return find.size() <= text.size() - at && SameTextAscii(std::string_view(text).substr(at, find.size()), find);
}

// Bytes that make a comma-text field quoted. UTF-8 continuation bytes are
// never below 128, so a byte scan never mistakes part of a character for one.
bool NeedsQuotes(std::string_view field)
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

namespace {

// What a field's bytes add to its record: whether it is quoted, and how many
// bytes its quoted form adds to the field itself ('"' doubled; a lone CR or LF
// becomes the two bytes backslash-n, a CR LF pair the same two).
struct FieldShape {
    bool quoted = false;
    size_t added = 0;
};

FieldShape ShapeOf(std::string_view field)
{
    FieldShape shape;
    if (!NeedsQuotes(field))
        return shape;
    shape.quoted = true;
    shape.added = 2;
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '"')
            ++shape.added;
        else if (c == '\r' && i + 1 < field.size() && field[i + 1] == '\n')
            ++i;
        else if (c == '\r' || c == '\n')
            ++shape.added;
    }
    return shape;
}

// Appends a quoted field's inside: runs of plain bytes in one copy each.
// Only a quoted field holds a CR or LF (both are below 33), and a CR LF pair
// never spans two fields, so doing the line-break rule here, field by field,
// gives the bytes of the rule applied to the whole comma text.
void AppendQuotedInside(std::string& out, std::string_view field)
{
    size_t run = 0;
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '"' && c != '\r' && c != '\n')
            continue;
        out.append(field.data() + run, i - run);
        if (c == '"') {
            out += "\"\"";
        } else {
            out += "\\n";
            if (c == '\r' && i + 1 < field.size() && field[i + 1] == '\n')
                ++i;
        }
        run = i + 1;
    }
    out.append(field.data() + run, field.size() - run);
}

} // namespace

std::string LogRecordText(const HitViews& fields, std::string_view lineEnd)
{
    // One buffer of the record's exact size, filled in one pass: a posted
    // body of many MiB is copied once, not grown byte by byte and rewritten.
    std::array<FieldShape, std::tuple_size_v<HitViews>> shapes;
    size_t size = fields.size() - 1 + lineEnd.size();
    for (size_t n = 0; n < fields.size(); ++n) {
        shapes[n] = ShapeOf(fields[n]);
        size += fields[n].size() + shapes[n].added;
    }
    std::string line;
    line.reserve(size);
    for (size_t n = 0; n < fields.size(); ++n) {
        if (n > 0)
            line += ',';
        if (!shapes[n].quoted) {
            line += fields[n];
            continue;
        }
        line += '"';
        AppendQuotedInside(line, fields[n]);
        line += '"';
    }
    line += lineEnd;
    return line;
}

std::string LogRecordText(const HitTexts& fields, std::string_view lineEnd)
{
    HitViews views;
    for (size_t n = 0; n < fields.size(); ++n)
        views[n] = fields[n];
    return LogRecordText(views, lineEnd);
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
