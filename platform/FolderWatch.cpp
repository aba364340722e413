#include "FolderWatch.h"

#include "FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace dorvel {
namespace {

// What changes which file a name in a folder leads to: its entry made,
// removed or renamed, its attributes (a folder's search right), and the
// folder itself removed or renamed. A watch is only ever on a folder itself,
// never on a symbolic link's target.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF
    | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// File systems whose folders change only through this system's own calls,
// so that every change is an event. A network or FUSE file system is
// changed by others too, unseen; FAT and NTFS find a file by its short name
// too ("HTTPPO~1.TXT"), which no event names.
bool ChangedOnlyHere(const std::string& folder)
{
    struct statfs status {};
    if (statfs(folder.c_str(), &status) != 0)
        return false;
    switch (static_cast<unsigned long>(status.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case EROFS_SUPER_MAGIC_V1:
    case 0x3153464aUL: // jfs
    case 0x2fc12fc1UL: // zfs
    case 0xca451a4eUL: // bcachefs
        return true;
    default:
        return false;
    }
}

// Whether an event's name may be the watched one: a folder may find names in
// any case (exFAT, or ext4, f2fs, tmpfs and XFS made so), folding non-ASCII
// letters as Unicode does, so only two ASCII names that differ in more than
// case are surely different.
bool MayBeSameName(std::string_view event, std::string_view watched)
{
    const auto ascii = [](std::string_view name) {
        return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (!ascii(event) || !ascii(watched))
        return true;
    return event.size() == watched.size()
        && std::equal(event.begin(), event.end(), watched.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
           });
}

} // namespace

TFolderWatch::~TFolderWatch()
{
    if (inotify_ >= 0)
        close(inotify_);
    if (mounts_ >= 0)
        close(mounts_);
}

bool TFolderWatch::Open()
{
    if (tried_)
        return inotify_ >= 0;
    tried_ = true;
    // A mount on a folder on the way changes what a path names without an
    // event in any folder: the mount table's poll tells of it.
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    mounts_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (inotify_ >= 0 && mounts_ >= 0)
        return true;
    if (inotify_ >= 0)
        close(inotify_);
    if (mounts_ >= 0)
        close(mounts_);
    inotify_ = mounts_ = -1;
    return false;
}

bool TFolderWatch::WatchFolder(const std::string& folder, const std::string& name, bool& onlyHere)
{
    auto known = folders_.find(folder);
    if (known == folders_.end()) {
        const int wd = inotify_add_watch(inotify_, folder.c_str(), kMask);
        if (wd < 0)
            return false;
        known = folders_.emplace(folder, TFolder { wd, ChangedOnlyHere(folder) }).first;
    }
    onlyHere = known->second.OnlyHere;
    std::vector<std::string>& names = names_[known->second.Watch];
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    return true;
}

bool TFolderWatch::Watch(const std::string& path)
{
    if (!Open() || !IsPlainAbsolute(path))
        return false;
    // Each folder on the way is watched before the next one is looked up,
    // so that no change between the two escapes.
    std::string folder = "/";
    for (size_t start = 1;;) {
        const size_t end = path.find('/', start);
        const std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool onlyHere = false;
        if (!WatchFolder(folder, name, onlyHere)) {
            // A folder that is missing or no folder at all: the path names
            // nothing, until the entry the folder before watches changes.
            if (errno == ENOENT)
                return true;
            struct stat status {};
            return errno == ENOTDIR && lstat(folder.c_str(), &status) == 0 && !S_ISLNK(status.st_mode);
        }
        if (!onlyHere)
            return false;
        if (end == std::string::npos)
            break;
        folder = path.substr(0, end);
        start = end + 1;
    }
    struct stat status {};
    return lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode);
}

bool TFolderWatch::Drain()
{
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(inotify_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return changed || got == 0 || errno != EAGAIN;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                changed = true;
                continue;
            }
            const auto watch = names_.find(event->wd);
            // A watch dropped here still reports its end: noise.
            if (watch == names_.end())
                continue;
            if (event->mask & IN_IGNORED) {
                // The system dropped a watch (its folder gone, or unmounted).
                names_.erase(watch);
                std::erase_if(folders_, [&](const auto& folder) { return folder.second.Watch == event->wd; });
                changed = true;
            } else if (event->len == 0) {
                changed = true; // the folder itself
            } else {
                const std::string_view name(event->name, strnlen(event->name, event->len));
                changed = changed || std::any_of(watch->second.begin(), watch->second.end(), [&](const std::string& watched) {
                    return MayBeSameName(name, watched);
                });
            }
        }
    }
}

void TFolderWatch::Forget()
{
    for (const auto& watch : names_)
        inotify_rm_watch(inotify_, watch.first);
    names_.clear();
    folders_.clear();
}

size_t TFolderWatch::Names() const
{
    size_t count = 0;
    for (const auto& watch : names_)
        count += watch.second.size();
    return count;
}

bool TFolderWatch::Changed()
{
    if (inotify_ < 0)
        return false;
    // Events are queued by the changing call itself: an empty queue now
    // proves that nothing changed before this call.
    pollfd ready[2] = { { inotify_, POLLIN, 0 }, { mounts_, POLLPRI, 0 } };
    const int count = poll(ready, 2, 0);
    if (count == 0)
        return false;
    bool changed = count < 0 || (ready[0].revents & (POLLERR | POLLNVAL)) != 0
        || (ready[1].revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
    // Read to the end before anything is looked at again, so that a change
    // made meanwhile is seen next time.
    if (count < 0 || (ready[0].revents & POLLIN) != 0)
        changed = Drain() || changed;
    if (changed)
        Forget();
    return changed;
}

} // namespace dorvel
