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

TAnswer AnswerExchange(TExchange& exchange, ConsoleNotifications& console)
{
    // The one console state read off the main thread: the console keeps the
    // setting readable from any thread. The request keeps its own path for
    // the record.
    const bool mainPage = TrimControl(exchange.Request.FileName).empty();
    std::string mainPageFile;
    if (mainPage)
        mainPageFile = console.MainPageFile();
    const std::string& path = mainPage ? mainPageFile : exchange.Request.FileName;

    const Route route = RouteFor(PathExtension(path));
    // Every file is opened, started or loaded by this full path only, never
    // along a search path. On Linux a main page file given as an absolute
    // path keeps its leading "/": dropping one leading "\", as Windows paths
    // allow, would make it relative here.
    const std::string fullPath = FullPath(path);
    if ((!mainPage && PathRefused(path, fullPath)) || console.IsPrivateFile(fullPath))
        throw EFOpenError(fullPath, ENOENT);
    switch (route.Action) {
    case RouteAction::Extension:
        exchange.DllName = path;
        return TAnswer(RunExtension(exchange, fullPath, console));
    case RouteAction::File:
        return FileAnswer(fullPath, route.ContentType);
    case RouteAction::Program:
        // One file name, not a command line: a blank is part of the name, and
        // the program gets no arguments (the request's data does not reach it).
        LaunchHidden(fullPath);
        return TAnswer::ProgramStarted();
    }
    return TAnswer();
}

} // namespace dorvel
