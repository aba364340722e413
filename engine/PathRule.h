// The path rule: a path from a request must stay inside the working folder.
#pragma once

#include <string>
#include <string_view>

namespace dorvel {

// Whether the rule refuses a path that came from a request. Refused when it
//  - begins with "\" or "/" (rooted, a UNC prefix among them),
//  - contains ":" (a drive designator),
//  - has a segment, between "\" or "/" separators, that is exactly "..",
//  - or its full path (fullPath: FullPath(path), the current folder joined
//    with the path and normalised) does not lie below the current folder.
// The folder itself is not a file inside it, so "." is refused too.
bool PathRefused(std::string_view path, std::string_view fullPath);
// The same with the current folder as the caller read it for fullPath.
bool PathRefused(std::string_view path, std::string_view fullPath, std::string_view folder);

} // namespace dorvel
