#include "WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace dorvel {

namespace {

// Closes a descriptor when the call is done, also on failure, keeping errno.
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
};

} // namespace

int ReadAll(int fd, std::string& content)
{
    content.clear();
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            content.append(buffer, static_cast<size_t>(n));
        else if (n == 0)
            return 0;
        else if (errno != EINTR)
            return errno;
    }
}

int ReadWholeFile(const std::string& path, std::string& content, FileIdentity* identity)
{
    content.clear();
    struct stat status {};
    const int fd = OpenRegularFile(path, O_RDONLY, 0, &status);
    if (fd < 0)
        return errno;
    const FdCloser closer { fd };
    // The file's size is only a hint: it may grow or shrink while it is read.
    if (status.st_size > 0)
        content.reserve(static_cast<size_t>(status.st_size));
    if (const int error = ReadAll(fd, content); error != 0)
        return error;
    if (identity)
        *identity = IdentityOf(status);
    return 0;
}

int WriteWhole(int fd, std::string_view bytes)
{
    return WriteWhole(fd, std::span<const std::string_view>(&bytes, 1));
}

int WriteWhole(int fd, std::span<const std::string_view> pieces)
{
    std::vector<iovec> rest;
    rest.reserve(pieces.size());
    for (const std::string_view piece : pieces)
        if (!piece.empty())
            rest.push_back({ const_cast<char*>(piece.data()), piece.size() });
    size_t written = 0;
    size_t first = 0; // the first piece not yet written whole
    while (first < rest.size()) {
        const int count = static_cast<int>(std::min<size_t>(rest.size() - first, IOV_MAX));
        const ssize_t n = writev(fd, rest.data() + first, count);
        if (n > 0) {
            written += static_cast<size_t>(n);
            for (auto step = static_cast<size_t>(n); step > 0;) {
                iovec& piece = rest[first];
                const size_t taken = std::min(step, piece.iov_len);
                piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
                piece.iov_len -= taken;
                step -= taken;
                if (piece.iov_len == 0)
                    ++first;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int error = n < 0 ? errno : ENOSPC;
        if (written > 0) {
            // The offset is right after what this call wrote, also when fd
            // appends. Should the cut fail too, nothing more can be done;
            // the error still tells that the bytes are not in the file.
            const off_t end = lseek(fd, 0, SEEK_CUR);
            if (end >= static_cast<off_t>(written)) {
                const int ignored = ftruncate(fd, end - static_cast<off_t>(written));
                (void)ignored;
            }
        }
        return error;
    }
    return 0;
}

int WriteWholeFile(const std::string& path, std::string_view bytes)
{
    const int fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return errno;
    const FdCloser closer { fd };
    return WriteWhole(fd, bytes);
}

TRecordFile::~TRecordFile()
{
    Close();
}

bool TRecordFile::StillNamed() const
{
    // lstat: a link put in the file's place is not the file, even when it
    // leads to it. Device and inode name the file held (its inode cannot be
    // given to another file while it is open); size and time are not asked,
    // so a record of this writer, or of anyone else appending, changes
    // nothing that is compared.
    struct stat now {};
    return fd_ >= 0 && lstat(path_.c_str(), &now) == 0 && now.st_dev == status_.st_dev && now.st_ino == status_.st_ino
        && now.st_mode == status_.st_mode && now.st_uid == status_.st_uid && now.st_gid == status_.st_gid;
}

void TRecordFile::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

int TRecordFile::Append(const std::string& path, std::string_view record)
{
    return Append(path, std::span<const std::string_view>(&record, 1));
}

int TRecordFile::Append(const std::string& path, std::span<const std::string_view> record)
{
    std::lock_guard lock(mutex_);
    if (path_ != path || !StillNamed()) {
        Close();
        path_ = path;
        // Never through a symbolic link: anyone who can write the folder
        // could point one at a file of the operator's (a script, say) and
        // have request texts appended to it. A link fails like a FIFO does.
        fd_ = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666, &status_);
        if (fd_ < 0)
            return errno;
    }
    if (const int error = WriteWhole(fd_, record); error != 0) {
        Close();
        return error;
    }
    return 0;
}

} // namespace dorvel
