// Tells, at the cost of one system call, whether what a set of paths name
// may have changed: a question asked per request can then keep what it
// looked up instead of looking again.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace dorvel {

class TFolderWatch {
public:
    TFolderWatch() = default;
    ~TFolderWatch();
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // Watches everything the file that path (absolute) names depends on:
    // the entry for each of its names in each folder on the way, each
    // folder's own attributes, and the mounts. Watch first, then look at
    // the path: a change after the look is seen by Changed.
    //
    // False when a change could escape the watch, and path must be looked
    // at on every question: a relative or unnormalised path, a symbolic link
    // on the way or at its end (its target is not watched), a folder on a
    // file system that others change too (a network or FUSE one), a watch
    // the system refuses (no inotify instance or watch left, no access).
    bool Watch(const std::string& path);

    // Whether anything a watched path depends on may have changed since the
    // last call that answered false (a lost event counts as a change). When
    // true, every watch is dropped: watch again what is still wanted, then
    // look. Nothing watched: false. Not thread-safe.
    bool Changed();

    // How many names are watched, in how many folders: what a watch holds
    // of the system's inotify watches and of memory.
    size_t Names() const;
    size_t Folders() const { return folders_.size(); }
    // Drops every watch, as a change does: watch again what is still wanted.
    void Forget();

private:
    bool Open();
    // Adds the watch on a folder for one name in it (empty: the folder
    // itself only), and tells whether only this system changes the folder.
    // False with errno set when the system refused it.
    bool WatchFolder(const std::string& folder, const std::string& name, bool& onlyHere);
    // Reads the queue to its end; whether an event in it matters.
    bool Drain();

    bool tried_ = false;
    int inotify_ = -1;
    int mounts_ = -1;
    // The names that matter per watch; an event on another name is noise.
    std::unordered_map<int, std::vector<std::string>> names_;
    // Each folder watched, by its path: its watch, and whether only this
    // system changes it. A path watched again costs no system call on the
    // way to its last name.
    struct TFolder {
        int Watch = -1;
        bool OnlyHere = false;
    };
    std::unordered_map<std::string, TFolder> folders_;
};

} // namespace dorvel
