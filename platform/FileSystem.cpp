/*
 * Turns request names into absolute native paths, opens and reads regular files by descriptor, and
 * words the errors for failed opens. A name passes through FullPath, which joins it to a folder
 * and normalises it purely as text, without looking at the disk. Opening and reading report
 * failure through return values, with errno left for the caller to hand to the message builders.
 * Nothing is shared between calls except the process's current folder.
 */
#include "FileSystem.h"

#include "Exception.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace dorvel {

std::string SysErrorText(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    std::string text = strerror_r(error, buffer, sizeof buffer);
    // The cast matters: with a signed char, bytes of 0x80 and up would count as below 32, and the
    // end of a translated UTF-8 text would be cut.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string NativePath(const std::string& path)
{
    std::string native = path;
    for (char& c : native)
        if (c == '\\')
            c = '/';
    return native;
}

int OpenRegularFile(const std::string& path, int flags, mode_t mode, struct stat* status)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat own {};
    // A caller's status is filled even when the file is then refused for its type.
    struct stat& info = status ? *status : own;
    int error = 0;
    // The type is checked on the descriptor, not the path, so the file checked is the one returned
    // even if the name is replaced meanwhile.
    if (fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = S_ISDIR(info.st_mode) ? EISDIR : EACCES;
    if (error != 0) {
        close(fd);
        // Set after close, which may overwrite errno itself.
        errno = error;
        return -1;
    }
    return fd;
}

FileIdentity IdentityOf(const struct stat& status)
{
    return { status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec };
}

std::optional<FileIdentity> IdentityAt(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return IdentityOf(status);
}

std::string DescriptorPath(int fd)
{
    // Leads to the file only within this process and while fd is open; a closed number may be
    // reused for another file.
    return "/proc/self/fd/" + std::to_string(fd);
}

size_t ReadAt(int fd, char* into, size_t count, uint64_t offset)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

std::string CurrentFolder()
{
    // Asked for every request: a folder name that fits takes no heap block.
    char first[PATH_MAX];
    if (getcwd(first, sizeof first) != nullptr)
        return first;
    // Any other failure, such as a removed folder, gives ".", and FullPath("a.txt") then yields
    // the relative "a.txt".
    if (errno != ERANGE)
        return ".";
    std::vector<char> buffer(2 * sizeof first);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return ".";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string FullPath(const std::string& name)
{
    return FullPath(name, std::string());
}

bool IsPlainAbsolute(std::string_view path)
{
    // The root "/" is refused too, so it takes the slower route through FullPath.
    if (path.size() < 2 || path.front() != '/' || path.back() == '/')
        return false;
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        // After the last segment this is size + 1, which ends the loop. In "/a//b" the second
        // round starts on a separator and finds an empty segment.
        start = end + 1;
    }
    return true;
}

std::string FullPath(const std::string& name, const std::string& folder)
{
    if (name.empty())
        return name;
    // Asked for every request: a name that needs no normalising is joined
    // to the folder in one string, without the path's parts.
    if (name.front() != '/' && name.front() != '\\' && !folder.empty()) {
        // With folder "/srv/www", "img\a.png" returns "/srv/www/img/a.png" here, while "..\a.png"
        // fails the check and is normalised below to "/srv/a.png".
        std::string joined;
        joined.reserve(folder.size() + 1 + name.size());
        joined += folder;
        if (folder.back() != '/')
            joined += '/';
        const size_t at = joined.size();
        joined += name;
        // Starts after the folder, where a backslash is an ordinary character of a native name.
        for (size_t i = at; i < joined.size(); ++i)
            if (joined[i] == '\\')
                joined[i] = '/';
        if (IsPlainAbsolute(joined))
            return joined;
    }
    std::filesystem::path path(NativePath(name));
    if (path.is_relative())
        path = std::filesystem::path(folder.empty() ? CurrentFolder() : folder) / path;
    // A trailing separator stays ("dir/" and "dir/." give "dir/"): it says
    // the name is a folder, so "file.dll/" fails as not a folder and never
    // opens the file itself.
    return path.lexically_normal().string();
}

std::string FileOpenError(const std::string& name, int error)
{
    return Format("Cannot open file \"%s\". %s", FullPath(name).c_str(), SysErrorText(error).c_str());
}

std::string FileCreateError(const std::string& name, int error)
{
    return Format("Cannot create file \"%s\". %s", FullPath(name).c_str(), SysErrorText(error).c_str());
}

std::string ReadFileStart(int fd, size_t count)
{
    // The full count is allocated before reading, however short the file is, so count also bounds
    // the memory used.
    std::string bytes(count, '\0');
    size_t got = 0;
    while (got < count) {
        const ssize_t read = pread(fd, bytes.data() + got, count - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += static_cast<size_t>(read);
    }
    bytes.resize(got);
    return bytes;
}

} // namespace dorvel
