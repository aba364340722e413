// Files as the system sees them: request paths in backslash form, native
// paths only where the file system is touched.
#pragma once

#include <string>

namespace dorvel {

// The system's text for an errno value, with trailing blanks, line breaks and
// full stops cut.
std::string SysErrorText(int error);

// Native path of a system path: every '\' becomes '/'.
std::string NativePath(const std::string& path);

// The absolute, lexically normalised native path of a name taken relative to
// the current folder. An empty name stays empty.
std::string FullPath(const std::string& name);

// 'Cannot open file "%s". %s' and 'Cannot create file "%s". %s' for a name
// and an errno value; the name is shown as its full path.
std::string FileOpenError(const std::string& name, int error);
std::string FileCreateError(const std::string& name, int error);

// The current folder, without a trailing separator ("/" at the root).
std::string CurrentFolder();

} // namespace dorvel
