/*
 * Each line is put together in a stack buffer and passed to a loop over write(2), with no state
 * shared between calls.
 */
#include "Terminal.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace dorvel {

bool WriteAllSignalSafe(int fd, const char* bytes, size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero ends the loop too: size is above 0 here, so retrying a write that takes nothing
        // could spin forever.
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void TerminalLine(std::string_view text) noexcept
{
    // errno belongs to whoever was interrupted when a signal handler calls.
    const int savedErrno = errno;
    char line[4096];
    // The prefix takes 15 bytes and the line end 1, so text of up to 4080 bytes fits.
    if (kTerminalPrefix.size() + text.size() + 1 <= sizeof line) {
        // One write, so that lines of several threads never interleave.
        std::memcpy(line, kTerminalPrefix.data(), kTerminalPrefix.size());
        std::memcpy(line + kTerminalPrefix.size(), text.data(), text.size());
        line[kTerminalPrefix.size() + text.size()] = '\n';
        WriteAllSignalSafe(STDERR_FILENO, line, kTerminalPrefix.size() + text.size() + 1);
    } else {
        // Longer text goes out whole, but in three writes that other threads' output may come
        // between.
        WriteAllSignalSafe(STDERR_FILENO, kTerminalPrefix.data(), kTerminalPrefix.size());
        WriteAllSignalSafe(STDERR_FILENO, text.data(), text.size());
        WriteAllSignalSafe(STDERR_FILENO, "\n", 1);
    }
    errno = savedErrno;
}

} // namespace dorvel
