#include "LogFile.h"

#include "Exception.h"
#include "FileSystem.h"
#include "Text.h"
#include "WholeFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <vector>

namespace dorvel {

namespace {

// Eight bytes at a time, then byte by byte: a posted body of 16 MiB is
// scanned on the main thread. (v - ones * n) & ~v & highs is not 0 exactly
// when a byte of v is below n (n at most 128).
constexpr uint64_t kOnes = 0x0101010101010101u;

constexpr uint64_t Below(uint64_t v, uint64_t n)
{
    return (v - kOnes * n) & ~v & (kOnes * 0x80);
}

constexpr uint64_t Holds(uint64_t v, char c)
{
    return Below(v ^ (kOnes * static_cast<unsigned char>(c)), 1);
}

// The first byte at or after `from` for which special(byte) holds, or the
// field's size; wordSpecial(word) tells whether any byte of a word may be one.
template <typename WordTest, typename ByteTest>
size_t FindSpecial(std::string_view field, size_t from, WordTest wordSpecial, ByteTest special)
{
    size_t i = from;
    for (; i + 8 <= field.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, field.data() + i, sizeof word);
        // A word test may be wider than the byte test (a TAB passes it):
        // the scan goes on word by word after a word without a match.
        if (wordSpecial(word))
            for (size_t j = i; j < i + 8; ++j)
                if (special(field[j]))
                    return j;
    }
    while (i < field.size() && !special(field[i]))
        ++i;
    return i;
}

// Control bytes the log never holds raw (a terminal showing the log would
// act on them): every byte below 32 but TAB, and DEL. CR and LF become
// backslash-n, the others \xHH.
constexpr bool IsEscaped(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && c != '\t') || byte == 0x7F;
}

// Bytes that make a comma-text field quoted: a blank, a control byte, '"'
// or ','. UTF-8 continuation bytes are never below 128, so a byte scan
// never mistakes part of a character for one.
bool NeedsQuotes(std::string_view field)
{
    return FindSpecial(
               field, 0, [](uint64_t w) { return Below(w, 33) | Holds(w, '"') | Holds(w, ',') | Holds(w, 0x7F); },
               [](char c) { return static_cast<unsigned char>(c) <= 32 || c == '"' || c == ',' || c == 0x7F; })
        < field.size();
}

// The next '"' or escaped control byte (CR and LF among them) of a quoted
// field at or after `from`; its size when there is none.
size_t NextQuoteOrControl(std::string_view field, size_t from)
{
    return FindSpecial(
        field, from, [](uint64_t w) { return Below(w, 32) | Holds(w, '"') | Holds(w, 0x7F); },
        [](char c) { return c == '"' || IsEscaped(c); });
}

} // namespace

HitViews RecordOf(const THit& hit, const std::string& number)
{
    return { number, hit.RemoteHost, hit.Message, hit.Data, hit.Headers, hit.Error };
}

namespace {

// What a field's bytes add to its record: whether it is quoted, and how many
// bytes its quoted form adds to the field itself ('"' doubled; a lone CR or LF
// becomes the two bytes backslash-n, a CR LF pair the same two; any other
// escaped control byte the four bytes \xHH).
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
    for (size_t i = NextQuoteOrControl(field, 0); i < field.size(); i = NextQuoteOrControl(field, i + 1)) {
        const char c = field[i];
        if (c == '"')
            ++shape.added;
        else if (c == '\r' && i + 1 < field.size() && field[i + 1] == '\n')
            ++i;
        else if (c == '\r' || c == '\n')
            ++shape.added;
        else
            shape.added += 3;
    }
    return shape;
}

// Where a record's bytes go as it is built: Copy takes bytes into the
// record's own buffer; Refer may leave a long run of a field's bytes where it
// lies. The rules are applied once, here, for every way a record is made.
template <typename Sink>
void BuildRecord(const HitViews& fields, std::string_view lineEnd, Sink& sink)
{
    // One pass for the record's exact size, so that its buffer is allocated
    // once: a posted body of many MiB is copied once, not grown byte by byte.
    std::array<FieldShape, std::tuple_size_v<HitViews>> shapes;
    size_t size = fields.size() - 1 + lineEnd.size();
    for (size_t n = 0; n < fields.size(); ++n) {
        shapes[n] = ShapeOf(fields[n]);
        size += fields[n].size() + shapes[n].added;
    }
    sink.Reserve(size);
    for (size_t n = 0; n < fields.size(); ++n) {
        if (n > 0)
            sink.Copy(",");
        const std::string_view field = fields[n];
        if (!shapes[n].quoted) {
            sink.Refer(field);
            continue;
        }
        // Runs of plain bytes in one piece each. Only a quoted field holds a
        // control byte (all are below 33, or DEL), and a CR LF pair never
        // spans two fields, so doing the line-break and escape rules here,
        // field by field, gives the bytes of the rules applied to the whole
        // comma text.
        sink.Copy("\"");
        size_t run = 0;
        for (size_t i = NextQuoteOrControl(field, 0); i < field.size(); i = NextQuoteOrControl(field, i + 1)) {
            const char c = field[i];
            sink.Refer(field.substr(run, i - run));
            if (c == '"') {
                sink.Copy("\"\"");
            } else if (c == '\r' || c == '\n') {
                sink.Copy("\\n");
                if (c == '\r' && i + 1 < field.size() && field[i + 1] == '\n')
                    ++i;
            } else {
                static constexpr char kHex[] = "0123456789abcdef";
                const auto byte = static_cast<unsigned char>(c);
                const char escape[] = { '\\', 'x', kHex[byte >> 4], kHex[byte & 15] };
                sink.Copy(std::string_view(escape, sizeof escape));
            }
            run = i + 1;
        }
        sink.Refer(field.substr(run));
        sink.Copy("\"");
    }
    sink.Copy(lineEnd);
}

// The record whole, after what its string holds already.
struct WholeRecord {
    std::string& line;
    void Reserve(size_t size) { line.reserve(line.size() + size); }
    void Copy(std::string_view bytes) { line += bytes; }
    void Refer(std::string_view bytes) { line += bytes; }
};

// The record in pieces: runs of at least `bound` bytes stay where they lie,
// everything else is copied into one buffer, in order.
class RecordPieces {
public:
    explicit RecordPieces(std::string& built) : built_(built) { built_.clear(); }
    void Reserve(size_t size)
    {
        // At most size / bound runs stay where they lie, each followed by
        // at most one piece of the buffer: the pieces fit one gathered write.
        bound_ = std::max(kMinOwnRun, size / 400);
        // Pages never written to take no memory.
        built_.reserve(size);
    }
    void Copy(std::string_view bytes)
    {
        if (bytes.empty())
            return;
        if (pieces_.empty() || pieces_.back().at)
            pieces_.push_back({ nullptr, built_.size(), 0 });
        built_ += bytes;
        pieces_.back().size += bytes.size();
    }
    void Refer(std::string_view bytes)
    {
        if (bytes.size() < bound_)
            Copy(bytes);
        else
            pieces_.push_back({ bytes.data(), 0, bytes.size() });
    }
    std::vector<std::string_view> Views() const
    {
        std::vector<std::string_view> views;
        views.reserve(pieces_.size());
        for (const Piece& piece : pieces_)
            views.emplace_back(piece.at ? piece.at : built_.data() + piece.offset, piece.size);
        return views;
    }

private:
    // Shorter runs are copied: a record of a few KiB stays one piece.
    static constexpr size_t kMinOwnRun = 16 * 1024;
    struct Piece {
        const char* at; // null: in built_, from offset
        size_t offset;
        size_t size;
    };
    std::string& built_;
    size_t bound_ = kMinOwnRun;
    std::vector<Piece> pieces_;
};

} // namespace

std::string LogRecordText(const HitViews& fields, std::string_view lineEnd)
{
    std::string line;
    AppendRecordText(line, fields, lineEnd);
    return line;
}

void AppendRecordText(std::string& to, const HitViews& fields, std::string_view lineEnd)
{
    WholeRecord record { to };
    BuildRecord(fields, lineEnd, record);
}

std::string LogRecordText(const HitTexts& fields, std::string_view lineEnd)
{
    HitViews views;
    for (size_t n = 0; n < fields.size(); ++n)
        views[n] = fields[n];
    return LogRecordText(views, lineEnd);
}

std::vector<std::string_view> LogRecordPieces(const HitViews& fields, std::string_view lineEnd, std::string& buffer)
{
    RecordPieces record(buffer);
    BuildRecord(fields, lineEnd, record);
    return record.Views();
}

namespace {

// The one record file of the log, kept open between records.
TRecordFile& LogRecords()
{
    // Kept open between records: opening and closing the file for every
    // record cost the main thread more than the record itself. Opened without
    // blocking and only when regular: a FIFO in the log's place would
    // otherwise hold the main thread, and with it the server. One record is
    // one checked write, cut back off when it does not fit (a full disk, a
    // file size limit), so the file holds whole records only and the next
    // record starts a line of its own.
    static auto* log = new TRecordFile;
    return *log;
}

} // namespace

void AppendLogRecord(const std::string& fileName, const HitViews& fields)
{
    // Written from where the fields lie: a 16 MiB body is not copied into a
    // line of its own on the main thread first.
    std::string buffer;
    const std::vector<std::string_view> pieces = LogRecordPieces(fields, "\r\n", buffer);
    if (const int error = LogRecords().Append(fileName, pieces); error != 0)
        throw Exception(FileCreateError(fileName, error));
}

void AppendLogRecords(const std::string& fileName, std::string_view records)
{
    if (const int error = LogRecords().Append(fileName, records); error != 0)
        throw Exception(FileCreateError(fileName, error));
}

} // namespace dorvel
