#include "Library.h"

#include <dlfcn.h>

namespace dorvel {

namespace {

thread_local std::string lastError;

} // namespace

void* LoadLibraryFull(const std::string& fullPath)
{
    // dlopen searches the library path for a name without a '/'.
    if (fullPath.empty() || fullPath.front() != '/') {
        lastError = fullPath + ": not an absolute path";
        return nullptr;
    }
    void* library = dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = dlerror();
        lastError = error ? error : fullPath + ": cannot be loaded";
    }
    return library;
}

std::string LibraryErrorText()
{
    return lastError;
}

void* GetProcAddressOf(void* library, const char* name)
{
    return library ? dlsym(library, name) : nullptr;
}

} // namespace dorvel
