#include "PortFile.h"

#include "Exception.h"
#include "FileSystem.h"
#include "Text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvel {

namespace {

std::string ReadWhole(const std::string& fileName)
{
    // A FIFO or device in the file's place must not hold start-up.
    const int fd = OpenRegularFile(fileName, O_RDONLY);
    if (fd < 0) {
        const int error = errno;
        throw Exception(FileOpenError(fileName, error));
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            throw Exception(FileOpenError(fileName, error));
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

} // namespace

std::string ReadPortText(const std::string& fileName, const std::string& current)
{
    struct stat info {};
    if (stat(fileName.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return current;
    const std::string content = ReadWhole(fileName);
    const std::string line = content.substr(0, content.find_first_of(std::string("\r\n\0", 3)));
    if (TrimControl(line).empty())
        return current;
    return line;
}

void WritePortText(const std::string& fileName, const std::string& portText)
{
    const int fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        throw Exception(FileCreateError(fileName, error));
    }
    const std::string line = portText + "\r\n";
    const ssize_t written = write(fd, line.data(), line.size());
    const int error = errno;
    close(fd);
    if (written != static_cast<ssize_t>(line.size()))
        throw Exception(FileCreateError(fileName, written < 0 ? error : EIO));
}

} // namespace dorvel
