// Whole files read and written in one call: every read and write loop of the
// program that takes or puts a file whole, with EINTR retried and partial
// transfers continued. Served files keep their own path: the worker reads a
// file's first piece with ReadAt and sends the rest with sendfile.
#pragma once

#include "FileSystem.h"

#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace dorvel {

// Reads fd from its current offset to its end into content (replaced).
// Returns 0, or the errno of the read that failed.
int ReadAll(int fd, std::string& content);

// Reads the whole regular file at path into content. The file is opened as
// OpenRegularFile does, so a FIFO or device in its place never blocks the
// caller. identity, when given, receives the identity of the file read, taken
// from the same open file. Returns 0, or the errno (EISDIR for a folder,
// EACCES for any other file that is not a regular one).
int ReadWholeFile(const std::string& path, std::string& content, FileIdentity* identity = nullptr);

// Writes all of bytes at fd's offset (at its end when fd appends). When the
// bytes cannot all be written, whatever part of them was is cut off again, so
// the file holds whole writes only. Returns 0, or the errno of the write that
// failed (ENOSPC for a write that wrote nothing and gave no reason).
int WriteWhole(int fd, std::string_view bytes);

// The same for the bytes of pieces one after another, in one gathered write
// while they are at most IOV_MAX pieces (as one write, then: another process
// appending to the same file never comes between them).
int WriteWhole(int fd, std::span<const std::string_view> pieces);

// Makes bytes the whole content of the regular file at path, creating it
// (mode 0666 less the umask) when missing. Opened as OpenRegularFile does.
// Returns 0 or the errno; after a failed write the file is empty.
int WriteWholeFile(const std::string& path, std::string_view bytes);

// A file that whole records are appended to, kept open between records.
// Before each record the name is looked up again: when it no longer leads to
// the file held (deleted, renamed or replaced, its mode or owner changed, or
// a relative name that now means another folder) it is opened anew, just as
// for the first record, so a file made read-only fails as it would when
// opened. Safe from any thread.
class TRecordFile {
public:
    TRecordFile() = default;
    TRecordFile(const TRecordFile&) = delete;
    TRecordFile& operator=(const TRecordFile&) = delete;
    ~TRecordFile();

    // Appends record to the regular file at path, creating it when missing,
    // never through a symbolic link in path's last part (ELOOP), with
    // WriteWhole's rule. Returns 0, or the errno of the open or write
    // that failed; the file is then opened anew for the next record.
    int Append(const std::string& path, std::string_view record);
    // The same for a record in pieces (WriteWhole's gathered form).
    int Append(const std::string& path, std::span<const std::string_view> record);

private:
    bool StillNamed() const;
    void Close();

    std::mutex mutex_;
    std::string path_;
    int fd_ = -1;
    // The file as this writer opened it: device, inode, mode and owner.
    struct stat status_ {};
};

} // namespace dorvel
