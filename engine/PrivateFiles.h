// The console's own files, which the server never serves: the log of every
// folder that was current in this run, the port file and the fault note of
// the start folder. Which file each of their paths names is kept between
// questions while a folder watch sees no change that could alter it: a file
// hit asks one poll, not a stat per private path.
#pragma once

#include "FileSystem.h"
#include "FolderWatch.h"

#include <memory>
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

    // Every question takes folder, the current folder as the asking request
    // read it (CurrentFolder: its paths were made full in it), whose log is
    // private; empty for the folder current now.
    //
    // Whether fullPath (absolute, normalised, as a request's path becomes)
    // names a kept file or the log of the current folder, letters compared
    // in any case as on Windows, or leads to the same file as one of them
    // (device and inode: a symbolic or hard link, or an open file's
    // /proc/self/fd name). Any thread.
    bool IsPrivate(const std::string& fullPath, const std::string& folder = {}) const;
    // The name rule of IsPrivate alone: fullPath names a kept file or the
    // current folder's log, in any case. No file is looked at.
    bool IsPrivateByName(const std::string& fullPath, const std::string& folder = {}) const;
    // The identity rule of IsPrivate for a file already open, by the
    // identity its opening gave (IdentityOf its fstat): it is one of the
    // files IsPrivate guards, by device and inode. The caller asked
    // IsPrivateByName of its path before opening it.
    bool IsPrivateOpen(const FileIdentity& opened, const std::string& folder = {}) const;

private:
    using Paths = std::vector<std::string>;

    // Whether two full paths name the same private file: the one place that
    // decides it.
    static bool SameFile(std::string_view asked, std::string_view kept);
    // The full path of the log in folder (FullPath of the log's name; the
    // folder current now when empty), empty without a log name.
    std::string LogPath(const std::string& folder) const;
    // The kept files as they stand now.
    std::shared_ptr<const Paths> Kept() const;
    // Whether fullPath names the log at its full path log (none when empty)
    // or a kept file.
    static bool NamesOneOf(const std::string& fullPath, const std::string& log, const Paths& kept);
    // Whether a file of this identity is the log of folder (never empty)
    // or a kept file.
    bool SameAsOneOf(const FileIdentity& asked, const std::string& folder) const;

    // A private path as last looked at. A question looks again only after
    // the watch saw a change, or every time for a path it cannot watch.
    struct TLook {
        std::string Path;
        bool Kept = false; // else only the log of some folder asked
        bool Looked = false; // Watched and what it names hold since the last change
        bool Watched = false;
        bool Exists = false;
        dev_t Device = 0;
        ino_t Inode = 0;
    };
    // The look of path, made (not yet looked at) when there is none. The
    // caller holds lookMutex_.
    TLook& LookFor(const std::string& path) const;
    // The index of the look at the log of folder (never empty); none
    // (kNoLook) without a log name. The caller holds lookMutex_.
    size_t LogLook(const std::string& folder) const;

    const std::string logName_;
    mutable std::mutex mutex_;
    // Replaced whole by Keep and never changed in place: a question looks at
    // the list it took without holding the lock while it looks at files, and
    // copies none of it. No path is in it twice.
    std::shared_ptr<const Paths> kept_ = std::make_shared<const Paths>();

    // Guards the watch and the looks: a question reads the watch's queue and
    // looks again under it, so that no question answers from a look older
    // than a change the watch has already reported.
    mutable std::mutex lookMutex_;
    mutable TFolderWatch watch_;
    // Every kept path and every log path a question needed, each once;
    // only ever added to.
    mutable std::vector<TLook> looks_;
    // The folder of the last question and its log's look: a request's
    // folder rarely changes, and its log's full path is made once.
    mutable std::string logFolder_;
    mutable size_t logLook_ = 0;
};

} // namespace dorvel
