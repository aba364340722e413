// Dynamic libraries, each loaded from a private copy of its file and never
// unloaded.
#pragma once

#include "FaultGuard.h"

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dorvel {

// One loaded copy of a library file as it was when it was loaded.
struct TLibraryCopy {
    void* Handle = nullptr;
    // The entry point, looked up once when the copy was loaded; null when the
    // library has none.
    void* Entry = nullptr;
    // Its executable segments: the code whose faults are its own.
    std::vector<CodeRange> Code;
};

// The library files loaded so far, one copy per version of a file.
//
// A file that others can rewrite is never executed: its bytes are copied into
// an anonymous, sealed memory file and the library is loaded from there. A
// file whose identity (device, inode, size, modification time) has changed
// since is loaded anew as a new copy; older copies stay loaded for calls still
// running in them, but keep no descriptor open. Only regular files are
// loaded, and opening one never blocks.
class TLibraryCopies {
public:
    explicit TLibraryCopies(std::string entryName) : entryName_(std::move(entryName)) {}
    TLibraryCopies(const TLibraryCopies&) = delete;
    TLibraryCopies& operator=(const TLibraryCopies&) = delete;

    // The copy of the library at a full native path as the file is now (no
    // search path is ever used). Null when it cannot be loaded, with error set
    // to the errno that says why its file could not be read, or 0 when the
    // file is there but is no loadable library.
    const TLibraryCopy* Load(const std::string& fullPath, int& error);

    // The loader's own words for this thread's last failed load, naming the
    // file by its full path (for example "/srv/a.dll: undefined symbol:
    // helper"); empty when the file could not even be read.
    static std::string LastLoadError();

private:
    struct Identity {
        dev_t Device;
        ino_t Inode;
        off_t Size;
        time_t Seconds;
        long Nanoseconds;
        auto operator<=>(const Identity&) const = default;
    };
    std::unique_ptr<TLibraryCopy> LoadCopy(int fd, const std::string& fullPath);

    const std::string entryName_;
    std::mutex mutex_;
    std::map<Identity, std::unique_ptr<TLibraryCopy>> copies_;
};

} // namespace dorvel
