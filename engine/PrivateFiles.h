// The console's own files, which the server never serves: the log of every
// folder that was current in this run, the port file and the fault note of
// the start folder. Which file each of their paths names is kept between
// questions while a folder watch sees no change that could alter it: a file
// hit asks one poll, not a stat per private path. The same watch keeps the
// files served open between requests, so that the one poll also stands for
// opening them again.
#pragma once

#include "FileSystem.h"
#include "FolderWatch.h"
#include "PrivateFileQuestion.h"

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

    // PrivateFileQuestion::OpenServedFile, keeping the file open after the
    // request while the watch sees no change to what fullPath names (its
    // entry in each folder on the way, their rights, the mounts): the next
    // request for it shares the descriptor and only asks its fstat, so it
    // sees the file's bytes, size and time as they are then. A path the
    // watch cannot follow is opened anew every time. At most kKeptOpen files
    // are kept, and never more than a sixteenth of the descriptor limit, so
    // that they cannot take the connections' descriptors. Any thread.
    int OpenServed(const std::string& fullPath, const std::string& folder, TServedFile& served) const;
    // Lets go of the files no request opened since the last call, so that a
    // file is held at most two calls after its last request (a removable
    // disk can be unmounted, a deleted file's room comes back); whether any
    // is still kept. A watch grown past kWatchedNames names or
    // kWatchedFolders folders (a client asking for file after file) starts
    // again from what the next requests need, so that it never holds more
    // of the system's inotify watches than that. Any thread.
    bool CloseUnused() const;

    static constexpr size_t kKeptOpen = 64;
    static constexpr size_t kWatchedNames = 1024;
    static constexpr size_t kWatchedFolders = 256;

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
    // The same, with lookMutex_ held and the watch's queue read: the looks
    // that it could not answer from are added to unwatched, for
    // SameAsUnwatched without the lock.
    bool SameAsLooked(const FileIdentity& asked, const std::string& folder, std::vector<std::string>& unwatched) const;
    static bool SameAsUnwatched(const FileIdentity& asked, const std::vector<std::string>& unwatched);
    // Reads the watch's queue, with lookMutex_ held; after a change every
    // look is looked at again and every file kept open is let go (moved to
    // closing, closed once the lock is let go).
    void ReadWatch(std::vector<std::shared_ptr<const TFileHandle>>& closing) const;
    // What a change does to the looks and the kept files, with lookMutex_
    // held.
    void ForgetLooks(std::vector<std::shared_ptr<const TFileHandle>>& closing) const;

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

    // A file kept open for the requests that follow, under lookMutex_.
    struct TKeptOpen {
        std::string Path;
        std::shared_ptr<const TFileHandle> File;
        dev_t Device = 0;
        ino_t Inode = 0;
        bool Used = true; // opened since the last CloseUnused
    };
    mutable std::vector<TKeptOpen> keptOpen_;
    // How many may be kept; found at the first request, once the program
    // has set its descriptor limit.
    mutable size_t keepAtMost_ = static_cast<size_t>(-1);
    // Counts the changes the watch reported: a file opened while one came
    // is not kept, as its watch may be gone.
    mutable uint64_t changes_ = 0;
};

} // namespace dorvel
