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
    // The current folder is read once: the full path, the path rule and the
    // console's own files (the log of this folder) all use the same.
    const std::string folder = CurrentFolder();
    const std::string fullPath = FullPath(path, folder);
    // A file is asked by its name now and by its identity once it is open
    // (a link put in the path's place meanwhile cannot serve a private file
    // either); everything else is asked both now.
    const bool file = route.Action == RouteAction::File;
    if ((!mainPage && PathRefused(path, fullPath, folder))
        || (file ? console.IsPrivateName(fullPath, folder) : console.IsPrivateFile(fullPath, folder)))
        throw EFOpenError(fullPath, ENOENT);
    switch (route.Action) {
    case RouteAction::Extension:
        exchange.DllName = path;
        return TAnswer(RunExtension(exchange, fullPath, console));
    case RouteAction::File: {
        TAnswer answer = FileAnswer(fullPath, route.ContentType);
        if (console.IsPrivateOpenFile(answer.OpenedFile(), folder))
            throw EFOpenError(fullPath, ENOENT);
        return answer;
    }
    case RouteAction::Program:
        // One file name, not a command line: a blank is part of the name, and
        // the program gets no arguments (the request's data does not reach it).
        LaunchHidden(fullPath);
        return TAnswer::ProgramStarted();
    }
    return TAnswer();
}

} // namespace dorvel
