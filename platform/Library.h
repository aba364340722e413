// Dynamic libraries, each loaded from a private copy of its file and never
// unloaded.
#pragma once

#include "FaultGuard.h"
#include "FileSystem.h"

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

// What a load gave: the copy, or the reason there is none.
struct TLibraryLoad {
    // Null when the library cannot be loaded.
    const TLibraryCopy* Copy = nullptr;
    // The errno that says why the file could not be read; 0 when it was read
    // (loaded, or no loadable library).
    int Error = 0;
    // The loader's own words for a file it refused, naming the file by its
    // full path (for example "/srv/a.dll: undefined symbol: helper"); empty
    // when it loaded, or could not even be read.
    std::string LoaderText;
};

// The library files loaded so far, one copy per version of a file.
//
// A file that others can rewrite is never executed: its bytes are copied into
// an anonymous, sealed memory file and the library is loaded from there. A
// file whose identity (device, inode, size, modification time) has changed
// since is loaded anew as a new copy; older copies stay loaded for calls still
// running in them. Only regular files are loaded, and opening one never blocks.
class TLibraryCopies {
public:
    explicit TLibraryCopies(std::string entryName) : entryName_(std::move(entryName)) {}
    TLibraryCopies(const TLibraryCopies&) = delete;
    TLibraryCopies& operator=(const TLibraryCopies&) = delete;

    // The copy of the library at a full native path as the file is now (no
    // search path is ever used), or why it cannot be loaded. Safe from any
    // thread.
    TLibraryLoad Load(const std::string& fullPath);

private:
    using Identity = FileIdentity;
    // The copy, or null with the loader's words in loaderText.
    std::unique_ptr<TLibraryCopy> LoadCopy(int fd, const std::string& fullPath, std::string& loaderText);

    const std::string entryName_;
    std::mutex mutex_;
    std::map<Identity, std::unique_ptr<TLibraryCopy>> copies_;
};

} // namespace dorvel
