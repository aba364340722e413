#include "Resources.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace dorvel {

uint64_t RaiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        const rlimit raised { limit.rlim_max, limit.rlim_max };
        setrlimit(RLIMIT_NOFILE, &raised);
    }
    return DescriptorLimit();
}

uint64_t DescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t DescriptorsInUse()
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return 0;
    uint64_t count = 0;
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(folder);
    // The folder's own descriptor is not kept.
    return count > 0 ? count - 1 : 0;
}

uint64_t PhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

} // namespace dorvel
