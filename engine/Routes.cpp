#include "Routes.h"

#include "Text.h"

namespace dorvel {

namespace {

struct RouteRow {
    std::string_view Extension;
    Route Result;
};

constexpr RouteRow kRouteTable[] = {
    { ".DLL", { RouteAction::Extension, {} } },
    { ".HTM", { RouteAction::File, "text/html" } },
    { ".HTML", { RouteAction::File, "text/html" } },
    { ".JPG", { RouteAction::File, "image/jpeg" } },
    { ".JPEG", { RouteAction::File, "image/jpeg" } },
    { ".GIF", { RouteAction::File, "image/gif" } },
    { ".BMP", { RouteAction::File, "image/bmp" } },
    { ".EXE", { RouteAction::Program, {} } },
};

} // namespace

std::string_view PathExtension(std::string_view path)
{
    // "\" and ":" as the system's paths have them; "/" too, for a main page
    // file given as a native path.
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find_first_of("\\:/", dot) != std::string_view::npos)
        return {};
    return path.substr(dot);
}

Route RouteFor(std::string_view extension)
{
    // Comparing without case is the table's comparison with the extension
    // upper-cased (a-z only), without making the upper-cased copy.
    for (const RouteRow& row : kRouteTable)
        if (SameTextAscii(extension, row.Extension))
            return row.Result;
    return { RouteAction::File, {} };
}

} // namespace dorvel
