// Dynamic libraries, loaded only by full path and never unloaded.
#pragma once

#include <string>

namespace dorvel {

// Loads the library at a full native path (no search path is ever used), or
// returns null. A library already in the process is found again.
void* LoadLibraryFull(const std::string& fullPath);
// The loader's own words for this thread's last failed load (for example
// "/srv/a.dll: undefined symbol: helper").
std::string LibraryErrorText();
// The exported symbol, or null.
void* GetProcAddressOf(void* library, const char* name);

} // namespace dorvel
