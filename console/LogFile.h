// The hit log: one comma-text line per hit record, appended to a file in the
// current folder. Socket- and Qt-free, so the line format is testable alone.
#pragma once

#include "Hit.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel {

// Looked up by this bare name for every record, so it follows the current folder.
inline constexpr char kLogFileName[] = "VOZAZAVED.TXT";

// The six texts of a hit record in record order: Hit (decimal), Remote Host,
// Message, Data, Headers, Error.
using HitTexts = std::array<std::string, 6>;
// The same texts, viewed where they are.
using HitViews = std::array<std::string_view, 6>;

// A hit's record fields where they lie; number holds the hit number's text
// (HitNumberText) and must outlive the views.
HitViews RecordOf(const THit& hit, const std::string& number);

// A record as the log writes it: the fields as comma text (a field holding a
// byte 0..32, DEL, '"' or ',' is quoted with its quotes doubled; an empty
// field is nothing) with every line break (CR LF, a lone CR, a lone LF) as
// backslash-n, so one line, and every other control byte but TAB as \xHH
// (two lower-case hex digits: ESC is \x1b), so that a terminal showing the
// log acts on none; then lineEnd, all in one buffer of its exact size.
std::string LogRecordText(const HitViews& fields, std::string_view lineEnd = {});
std::string LogRecordText(const HitTexts& fields, std::string_view lineEnd = {});
// The same record appended to `to`.
void AppendRecordText(std::string& to, const HitViews& fields, std::string_view lineEnd);

// The same record as pieces that are its bytes one after another: runs of a
// field's bytes of 16 KiB or more (more in a record over 6.4 MiB, so that
// there are at most 801 pieces) are views of the fields, the rest lies in
// buffer (replaced). Valid while the fields and buffer are unchanged.
std::vector<std::string_view> LogRecordPieces(const HitViews& fields, std::string_view lineEnd, std::string& buffer);

// Appends the record and CR LF to the file, creating it only when missing,
// written from where its fields lie (LogRecordPieces) in one gathered write.
// The file stays open between records: before each one the name is looked
// up again, and when it no longer leads to the same file (deleted, renamed
// or replaced, its mode or owner changed, or the current folder changed) it
// is opened anew, just as for the first record. Nothing is buffered. Throws
// 'Cannot create file "%s". %s' when it is not a regular file or can be
// neither opened nor created, and with the write's own error text when the
// record cannot be written whole; the file is then cut back to its length
// before, so it holds whole records only.
void AppendLogRecord(const std::string& fileName, const HitViews& fields);
// The same for whole records one after another, each with its CR LF
// (AppendRecordText): one write, and the file holds all of them or none.
void AppendLogRecords(const std::string& fileName, std::string_view records);

} // namespace dorvel
