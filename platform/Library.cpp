#include "Library.h"

#include <dlfcn.h>

namespace dorvel {

void* LoadLibraryFull(const std::string& fullPath)
{
    // dlopen searches the library path for a name without a '/'.
    if (fullPath.empty() || fullPath.front() != '/')
        return nullptr;
    return dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddressOf(void* library, const char* name)
{
    return library ? dlsym(library, name) : nullptr;
}

} // namespace dorvel
