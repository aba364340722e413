#include "Library.h"

#include "FileSystem.h"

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

thread_local std::string lastLoadError;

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
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            close(copy);
            return -1;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = write(copy, buffer + put, static_cast<size_t>(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(copy);
                return -1;
            }
            put += n;
        }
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

const TLibraryCopy* TLibraryCopies::Load(const std::string& fullPath, int& error)
{
    error = 0;
    lastLoadError.clear();
    // dlopen would search the library path for a name without a '/'.
    if (fullPath.empty() || fullPath.front() != '/') {
        error = ENOENT;
        return nullptr;
    }
    // The usual case, a library loaded already: one stat and a look-up.
    struct stat status {};
    if (stat(fullPath.c_str(), &status) != 0) {
        error = errno;
        return nullptr;
    }
    const auto identityOf = [](const struct stat& s) {
        return Identity { s.st_dev, s.st_ino, s.st_size, s.st_mtim.tv_sec, s.st_mtim.tv_nsec };
    };
    std::lock_guard lock(mutex_);
    if (const auto found = copies_.find(identityOf(status)); found != copies_.end())
        return found->second.get();

    // Never block on a FIFO or device named like a library, and refuse it
    // before the loader sees it.
    const int fd = OpenRegularFile(fullPath, O_RDONLY, 0, &status);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    const Identity identity = identityOf(status);
    if (const auto found = copies_.find(identity); found != copies_.end()) {
        close(fd);
        return found->second.get();
    }
    std::unique_ptr<TLibraryCopy> copy = LoadCopy(fd, fullPath);
    // A file rewritten while it was copied may have given a torn copy: it is
    // not kept, and the next request takes the file as it is then.
    struct stat after {};
    const bool unchanged = fstat(fd, &after) == 0 && identityOf(after) == identity;
    close(fd);
    if (!copy || !unchanged)
        return nullptr;
    std::unique_ptr<TLibraryCopy>& kept = copies_[identity];
    kept = std::move(copy);
    return kept.get();
}

std::unique_ptr<TLibraryCopy> TLibraryCopies::LoadCopy(int fd, const std::string& fullPath)
{
    const int copy = PrivateCopy(fd, fullPath);
    if (copy < 0)
        return nullptr;
    const std::string copyName = CopyName(copy);
    void* handle = dlopen(copyName.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Loaded, the copy is kept by its mapping: its descriptor is not.
    close(copy);
    if (!handle) {
        // The loader names the copy; the operator knows the file.
        const char* reason = dlerror();
        lastLoadError = reason ? reason : fullPath + ": cannot be loaded";
        if (lastLoadError.compare(0, copyName.size(), copyName) == 0)
            lastLoadError.replace(0, copyName.size(), fullPath);
        return nullptr;
    }
    auto loaded = std::make_unique<TLibraryCopy>();
    loaded->Handle = handle;
    loaded->Entry = dlsym(handle, entryName_.c_str());
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map)
        loaded->Code = ObjectCodeAt(map->l_ld);
    return loaded;
}

std::string TLibraryCopies::LastLoadError()
{
    return lastLoadError;
}

} // namespace dorvel
