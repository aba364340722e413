#include "CommandLine.h"

#include "Routes.h"

namespace dorvel {

std::string MainPageFromParams(const std::vector<std::string>& params)
{
    if (params.empty())
        return {};
    std::string page = params[0];
    // The router's rule: no extension unless a "." follows the last "\", ":"
    // and "/" (this platform's own folder delimiter).
    if (PathExtension(page).empty())
        page += ' ' + (params.size() > 1 ? params[1] : std::string());
    return page;
}

} // namespace dorvel
