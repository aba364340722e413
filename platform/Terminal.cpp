#include "Terminal.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace dorvel {

namespace {

void WriteAll(const char* bytes, size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = write(STDERR_FILENO, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

void TerminalLine(std::string_view text) noexcept
{
    // errno belongs to whoever was interrupted when a signal handler calls.
    const int savedErrno = errno;
    char line[4096];
    if (kTerminalPrefix.size() + text.size() + 1 <= sizeof line) {
        // One write, so that lines of several threads never interleave.
        std::memcpy(line, kTerminalPrefix.data(), kTerminalPrefix.size());
        std::memcpy(line + kTerminalPrefix.size(), text.data(), text.size());
        line[kTerminalPrefix.size() + text.size()] = '\n';
        WriteAll(line, kTerminalPrefix.size() + text.size() + 1);
    } else {
        WriteAll(kTerminalPrefix.data(), kTerminalPrefix.size());
        WriteAll(text.data(), text.size());
        WriteAll("\n", 1);
    }
    errno = savedErrno;
}

} // namespace dorvel
