// The program's own lines on standard error: one prefix and one style for
// every part of the program, the fault handler included.
#pragma once

#include <cstddef>
#include <string_view>

namespace dorvel {

inline constexpr std::string_view kTerminalPrefix = "dorvel-server: ";

// Writes "dorvel-server: <text>" and a line end to standard error, as one
// write when it fits 4 KiB, finishing a partial write and retrying EINTR; a
// failed write is dropped (there is nowhere else to say it). Safe from any
// thread and from a signal handler: no allocation, no lock, no stdio.
void TerminalLine(std::string_view text) noexcept;

// Writes every byte to fd, finishing a partial write and retrying EINTR.
// Returns whether all went out. Safe from a signal handler.
bool WriteAllSignalSafe(int fd, const char* bytes, size_t size) noexcept;

// Adds text to a line being built in a fixed buffer of size bytes, used of
// them taken; what does not fit is dropped. Safe from a signal handler.
inline void Append(char* buffer, size_t size, size_t& used, std::string_view text) noexcept
{
    for (char c : text) {
        if (used >= size)
            return;
        buffer[used++] = c;
    }
}

} // namespace dorvel
