#include "LogFile.h"

#include "Exception.h"
#include "FileSystem.h"
#include "Text.h"

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// The log file as last opened: opening and closing it for every record cost
// the main thread more than the record itself.
struct OpenLog {
    std::mutex mutex;
    std::string name;
    int fd = -1;
    struct stat status {};

    // Whether the name still leads to the file that fd holds, with the same
    // rights: a file made read-only must fail as it would when opened.
    bool StillNamed() const
    {
        struct stat now {};
        return fd >= 0 && stat(name.c_str(), &now) == 0 && now.st_dev == status.st_dev && now.st_ino == status.st_ino
            && now.st_mode == status.st_mode && now.st_uid == status.st_uid && now.st_gid == status.st_gid;
    }

    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

} // namespace

void AppendLogLine(const std::string& fileName, const std::string& line)
{
    static auto* log = new OpenLog;
    std::lock_guard lock(log->mutex);
    if (log->name != fileName || !log->StillNamed()) {
        log->Close();
        log->name = fileName;
        // Opened without blocking and only when regular: a FIFO in the log's
        // place would otherwise hold the main thread, and with it the server.
        log->fd = OpenRegularFile(fileName, O_WRONLY | O_APPEND | O_CREAT, 0666, &log->status);
        if (log->fd < 0) {
            const int error = errno;
            throw Exception(FileCreateError(fileName, error));
        }
    }
    // One record, one write, checked: a record that does not fit (a full
    // disk, a file size limit) is cut back off, so the file holds whole
    // records only and the next record starts a line of its own.
    const int fd = log->fd;
    size_t written = 0;
    int error = 0;
    while (written < line.size()) {
        const ssize_t n = write(fd, line.data() + written, line.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    if (error != 0) {
        if (written > 0) {
            // Appending leaves the file's end right after what was written.
            // Should the cut fail too, nothing more can be done for the
            // record; the failure below still tells that the log is not
            // written.
            const off_t end = lseek(fd, 0, SEEK_END);
            if (end >= static_cast<off_t>(written)) {
                const int ignored = ftruncate(fd, end - static_cast<off_t>(written));
                (void)ignored;
            }
        }
        // Opened anew for the next record, as after any failure.
        log->Close();
        throw Exception(FileCreateError(fileName, error));
    }
}

} // namespace dorvel
