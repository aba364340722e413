#include "PathRule.h"

#include "FileSystem.h"

namespace dorvel {

namespace {

bool HasParentSegment(std::string_view path)
{
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of("\\/", start);
        if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..")
            return true;
        if (end == std::string_view::npos)
            return false;
        start = end + 1;
    }
}

// Whether a normalised full path lies strictly below a folder.
bool LiesBelow(std::string_view fullPath, std::string_view folder)
{
    if (folder.empty() || fullPath.size() <= folder.size() || fullPath.substr(0, folder.size()) != folder)
        return false;
    // "/srv/site2" is not below "/srv/site"; below "/" everything is.
    return folder.back() == '/' || fullPath[folder.size()] == '/';
}

} // namespace

bool PathRefused(std::string_view path, std::string_view fullPath)
{
    return PathRefused(path, fullPath, CurrentFolder());
}

bool PathRefused(std::string_view path, std::string_view fullPath, std::string_view folder)
{
    if (!path.empty() && (path.front() == '\\' || path.front() == '/'))
        return true;
    if (path.find(':') != std::string_view::npos)
        return true;
    if (HasParentSegment(path))
        return true;
    // The lexical checks above already keep a path inside; this one is the
    // rule's last word, and catches a path that names the folder itself
    // ("." and "./" alike: a trailing separator names the same place).
    if (fullPath.size() > 1 && fullPath.back() == '/')
        fullPath.remove_suffix(1);
    return !LiesBelow(fullPath, folder);
}

} // namespace dorvel
