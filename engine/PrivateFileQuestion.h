// The one question a request asks of the console's own files: whether a
// path or an open file is one of them. They are never served on any route.
#pragma once

#include "FileSystem.h"

#include <string>

namespace dorvel {

class PrivateFileQuestion {
public:
    virtual ~PrivateFileQuestion() = default;

    // Whether a full native path names one of the console's own files (its
    // log holds every client's headers), which are never served. folder is
    // the current folder as the asking request read it (its paths were made
    // full in it): the log there is one of them. Safe from any thread.
    virtual bool IsPrivateFile(const std::string& fullPath, const std::string& folder) const = 0;
    // The same question in two halves, for a file that is opened between
    // them: whether fullPath names a private file (at least by its name;
    // may ask all of IsPrivateFile), and whether the file opened, by the
    // identity its opening gave, is one. Together they answer what
    // IsPrivateFile does, without looking at the private files twice. Safe
    // from any thread.
    virtual bool IsPrivateName(const std::string& fullPath, const std::string& folder) const
    {
        return IsPrivateFile(fullPath, folder);
    }
    virtual bool IsPrivateOpenFile(const FileIdentity& opened, const std::string& folder) const = 0;
};

} // namespace dorvel
