#include "Exchange.h"

#include "ExtensionHost.h"
#include "Failures.h"
#include "FileSystem.h"
#include "PathRule.h"
#include "Process.h"
#include "Routes.h"
#include "Text.h"

#include <cerrno>

namespace dorvel {

TRouted RouteExchange(const Request& request, const TSite& site)
{
    // The request keeps its own path for the record.
    const bool mainPage = TrimControl(request.FileName).empty();
    TRouted routed;
    routed.Path = mainPage ? site.MainPageFile : request.FileName;
    routed.Route = RouteFor(PathExtension(routed.Path));
    // Every file is opened, started or loaded by this full path only, never
    // along a search path. On Linux a main page file given as an absolute
    // path keeps its leading "/": dropping one leading "\", as Windows paths
    // allow, would make it relative here.
    routed.FullPath = FullPath(routed.Path, site.Folder);
    // A file is asked by its name now and by its identity once it is open
    // (a link put in the path's place meanwhile cannot serve a private file
    // either); everything else is asked both now.
    const bool file = routed.Route.Action == RouteAction::File;
    if ((!mainPage && PathRefused(routed.Path, routed.FullPath, site.Folder))
        || (file ? site.Private.IsPrivateName(routed.FullPath, site.Folder)
                 : site.Private.IsPrivateFile(routed.FullPath, site.Folder)))
        throw EFOpenError(routed.FullPath, ENOENT);
    return routed;
}

TAnswer AnswerExchange(const TExchange& exchange, const TRouted& routed, const TSite& site)
{
    switch (routed.Route.Action) {
    case RouteAction::Extension:
        return TAnswer(RunExtension(exchange, routed.Path, routed.FullPath));
    case RouteAction::File:
        return FileAnswer(routed.FullPath, routed.Route.ContentType, site);
    case RouteAction::Program:
        // One file name, not a command line: a blank is part of the name, and
        // the program gets no arguments (the request's data does not reach it).
        LaunchHidden(routed.FullPath);
        return TAnswer::ProgramStarted();
    }
    return TAnswer();
}

} // namespace dorvel
