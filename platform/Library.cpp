#include "Library.h"

#include "FileSystem.h"
#include "ForeignCode.h"
#include "WholeFile.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvel {

namespace {

// Copies every byte of fd into a new anonymous memory file named after the
// library, sealed so that nobody can change it any more. Returns the memory
// file, or -1.
int PrivateCopy(int fd, const std::string& fullPath)
{
    // The name only shows in /proc/<pid>/maps, where it helps a debugger.
    const std::string name = fullPath.substr(0, 240);
    const int copy = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0)
        return -1;
    std::string bytes;
    if (ReadAll(fd, bytes) != 0 || WriteWhole(copy, bytes) != 0) {
        close(copy);
        return -1;
    }
    fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return copy;
}

// The name a copy open as descriptor fd is loaded under: one no copy had
// before. The loader knows a library by its name too and would give an older
// copy back for a name used again, and a descriptor's number is used again
// once it is closed. So the number is reached through a path of its own:
// "/proc/self/fd", then the copy's serial number written in 64 steps of "/."
// (a one) or "//" (a zero), which all lead to the same folder, then
// "/<fd>".
std::string CopyName(int fd)
{
    // Process-wide, as the loader's list of names is.
    static std::atomic<uint64_t> serial { 0 };
    const uint64_t number = serial++;
    std::string name = "/proc/self/fd";
    for (int bit = 63; bit >= 0; --bit)
        name += (number >> bit) & 1 ? "/." : "//";
    return name + "/" + std::to_string(fd);
}

} // namespace

TLibraryLoad TLibraryCopies::Load(const std::string& fullPath)
{
    TLibraryLoad result;
    // dlopen would search the library path for a name without a '/'.
    if (fullPath.empty() || fullPath.front() != '/') {
        result.Error = ENOENT;
        return result;
    }
    // The usual case, a library loaded already: one stat and a look-up.
    struct stat status {};
    if (stat(fullPath.c_str(), &status) != 0) {
        result.Error = errno;
        return result;
    }
    std::lock_guard lock(mutex_);
    if (const auto found = copies_.find(IdentityOf(status)); found != copies_.end()) {
        result.Copy = found->second.get();
        return result;
    }

    // Never block on a FIFO or device named like a library, and refuse it
    // before the loader sees it.
    const int fd = OpenRegularFile(fullPath, O_RDONLY, 0, &status);
    if (fd < 0) {
        result.Error = errno;
        return result;
    }
    const Identity identity = IdentityOf(status);
    if (const auto found = copies_.find(identity); found != copies_.end()) {
        close(fd);
        result.Copy = found->second.get();
        return result;
    }
    std::unique_ptr<TLibraryCopy> copy = LoadCopy(fd, fullPath, result.LoaderText);
    // A file rewritten while it was copied may have given a torn copy: it is
    // not kept, and the next request takes the file as it is then.
    struct stat after {};
    const bool unchanged = fstat(fd, &after) == 0 && IdentityOf(after) == identity;
    close(fd);
    if (!copy || !unchanged)
        return result;
    std::unique_ptr<TLibraryCopy>& kept = copies_[identity];
    kept = std::move(copy);
    result.Copy = kept.get();
    return result;
}

std::unique_ptr<TLibraryCopy> TLibraryCopies::LoadCopy(int fd, const std::string& fullPath,
                                                        std::string& loaderText)
{
    const int copy = PrivateCopy(fd, fullPath);
    if (copy < 0)
        return nullptr;
    const std::string copyName = CopyName(copy);
    // The library's static initialisers run inside dlopen, with the loader's
    // lock held: a fault there ends the process with a line naming it.
    WatchFaults();
    void* handle = nullptr;
    {
        const LibraryLoadMark loading(fullPath.c_str());
        handle = dlopen(copyName.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // Loaded, the copy is kept by its mapping: its descriptor is not.
    close(copy);
    if (!handle) {
        // The loader names the copy; the operator knows the file.
        const char* reason = dlerror();
        loaderText = reason ? reason : fullPath + ": cannot be loaded";
        if (loaderText.compare(0, copyName.size(), copyName) == 0)
            loaderText.replace(0, copyName.size(), fullPath);
        return nullptr;
    }
    auto loaded = std::make_unique<TLibraryCopy>();
    loaded->Handle = handle;
    loaded->Entry = dlsym(handle, entryName_.c_str());
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map)
        loaded->Code = ObjectCodeAt(map->l_ld);
    RegisterForeignCode(loaded->Code, fullPath);
    return loaded;
}

} // namespace dorvel
