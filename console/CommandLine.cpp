/*
 * Sorts arguments into options and parameters, and makes a page name from the latter.
 * SplitAtOptionsEnd keeps the "--" at the head of its second list, so ReadCommandLine can still
 * see where options end. Nothing is kept between calls.
 */
#include "CommandLine.h"

#include "Routes.h"

#include <algorithm>

namespace dorvel {

TCommandLine ReadCommandLine(const std::vector<std::string>& args)
{
    TCommandLine line;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            line.Params.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            // Returning at once drops the parameters and any wrong option noted so far.
            return { TCommandLine::TAsk::Help, {}, {} };
        } else if (arg == "--version") {
            return { TCommandLine::TAsk::Version, {}, {} };
        } else if (arg == "--local") {
            line.LocalOnly = true;
        } else if (line.Wrong.empty()) {
            line.Wrong = arg;
        }
    }
    if (!line.Wrong.empty()) {
        line.Ask = TCommandLine::TAsk::WrongOption;
        line.Params.clear();
    }
    return line;
}

std::pair<std::vector<std::string>, std::vector<std::string>> SplitAtOptionsEnd(const std::vector<std::string>& args)
{
    // Without a "--" this is args.end(), which leaves the second list empty.
    const auto end = std::find(args.begin(), args.end(), std::string("--"));
    return { std::vector<std::string>(args.begin(), end), std::vector<std::string>(end, args.end()) };
}

std::string MainPageFromParams(const std::vector<std::string>& params)
{
    if (params.empty())
        return {};
    // "my", "page.htm" gives "my page.htm"; "index" alone gives "index " with a trailing blank.
    std::string page = params[0];
    // The router's rule: no extension unless a "." follows the last "\", ":"
    // and "/" (this platform's own folder delimiter).
    if (PathExtension(page).empty())
        page += ' ' + (params.size() > 1 ? params[1] : std::string());
    return page;
}

} // namespace dorvel
