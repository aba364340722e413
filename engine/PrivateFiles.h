// The console's own files, which the server never serves: the log of every
// folder that was current in this run, the port file and the fault note of
// the start folder.
#pragma once

#include "FileSystem.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel {

// The note a fatal fault leaves beside the port file for the next start.
inline constexpr char kFaultNoteName[] = "HttpFault.txt";

class TPrivateFiles {
public:
    // logName: the log's bare name, looked up in the current folder at each
    // question; empty for no such rule.
    explicit TPrivateFiles(std::string logName);

    // Never serves the file at fullPath (absolute, normalised). Any thread.
    void Keep(const std::string& fullPath);

    // Whether fullPath (absolute, normalised, as a request's path becomes)
    // names a kept file or the log of the folder current now, letters
    // compared in any case as on Windows, or leads to the same file as one
    // of them (device and inode: a symbolic or hard link, or an open file's
    // /proc/self/fd name). Any thread.
    bool IsPrivate(const std::string& fullPath) const;
    // The name rule of IsPrivate alone: fullPath names a kept file or the
    // current folder's log, in any case. No file is looked at.
    bool IsPrivateByName(const std::string& fullPath) const;
    // The identity rule of IsPrivate for a file already open: it is one of
    // the files IsPrivate guards, by device and inode. The caller asked
    // IsPrivateByName of its path before opening it.
    bool IsPrivateOpen(int fd) const;

private:
    // Whether two full paths name the same private file: the one place that
    // decides it.
    static bool SameFile(std::string_view asked, std::string_view kept);
    // The full path of the current folder's log (FullPath of the log's
    // name), empty without a log name.
    std::string LogPath() const;
    // The full path of the current folder's log (empty without a log name),
    // and whether fullPath names it or a kept file; kept, when given,
    // receives a copy of the kept files for the identity rule.
    bool NamedPrivate(const std::string& fullPath, std::string& log, std::vector<std::string>* kept) const;
    // Whether a file of this identity is the log or a kept file; each
    // distinct path is looked at once.
    static bool SameAsOneOf(const FileIdentity& asked, const std::string& log, const std::vector<std::string>& kept);

    const std::string logName_;
    mutable std::mutex mutex_;
    std::vector<std::string> kept_;
};

} // namespace dorvel
