// Files as the system sees them: request paths in backslash form, native
// paths only where the file system is touched.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace dorvel {

// The system's text for an errno value, with trailing blanks, line breaks and
// full stops cut.
std::string SysErrorText(int error);

// Native path of a system path: every '\' becomes '/'.
std::string NativePath(const std::string& path);

// The absolute, lexically normalised native path of a name taken relative to
// the current folder. An empty name stays empty; a name that ends in a
// separator (or in a "." segment) keeps one at its end.
std::string FullPath(const std::string& name);
// The same, relative to folder (an absolute path, as CurrentFolder gives it):
// one request looks the current folder up once for all its paths.
std::string FullPath(const std::string& name, const std::string& folder);
// Whether an absolute native path is its own lexically normal form: no
// empty, "." or ".." segment and no separator at its end, which is what
// getcwd gives and most requests ask for.
bool IsPlainAbsolute(std::string_view path);

// 'Cannot open file "%s". %s' and 'Cannot create file "%s". %s' for a name
// and an errno value; the name is shown as its full path.
std::string FileOpenError(const std::string& name, int error);
std::string FileCreateError(const std::string& name, int error);

// Opens a file that must be a regular one, and never blocks doing so: the
// descriptor is close-on-exec and non-blocking, so a FIFO or device named in
// its place cannot hold the caller. flags and mode are open(2)'s. Returns the
// descriptor, or -1 with errno set: open's own, EISDIR for a folder, EACCES
// for anything else that is not a regular file. status, when given, receives
// the file's fstat.
int OpenRegularFile(const std::string& path, int flags, mode_t mode = 0, struct stat* status = nullptr);

// What tells one version of a file from another without reading it: the
// same file (device and inode) with the same size and modification time to
// the nanosecond. A file rewritten in place changes its size or its time.
struct FileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    time_t Seconds = 0;
    long Nanoseconds = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of a file from its stat.
FileIdentity IdentityOf(const struct stat& status);

// The identity of the file that path names now (links followed); none when
// it cannot be looked up.
std::optional<FileIdentity> IdentityAt(const std::string& path);

// Reads up to count bytes of fd from offset on (pread, EINTR retried,
// partial reads continued). Returns how many were read: fewer only at the
// file's end or when a read failed.
size_t ReadAt(int fd, char* into, size_t count, uint64_t offset);

// A path that leads to the file open as fd ("/proc/self/fd/<fd>").
std::string DescriptorPath(int fd);

// The current folder, without a trailing separator ("/" at the root).
std::string CurrentFolder();

// Up to count bytes of an open file from its start, read without moving its
// offset (so that a send from the same descriptor is not disturbed); fewer
// when the file is shorter or a read fails.
std::string ReadFileStart(int fd, size_t count);

} // namespace dorvel
