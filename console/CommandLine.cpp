#include "CommandLine.h"

namespace dorvel {

namespace {

// A '.' after the last folder or drive delimiter. '/' counts too: it is this
// platform's own folder delimiter.
bool HasExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const size_t delimiter = name.find_last_of("\\/:");
    return delimiter == std::string::npos || dot > delimiter;
}

} // namespace

std::string MainPageFromParams(const std::vector<std::string>& params)
{
    if (params.empty())
        return {};
    std::string page = params[0];
    if (!HasExtension(page))
        page += ' ' + (params.size() > 1 ? params[1] : std::string());
    return page;
}

} // namespace dorvel
