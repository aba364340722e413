// The one question a request asks of the console's own files: whether a
// path or an open file is one of them. They are never served on any route.
#pragma once

#include "FileHandle.h"
#include "FileSystem.h"

#include <memory>
#include <string>
#include <sys/stat.h>

namespace dorvel {

// A regular file opened to be served: its descriptor, which other requests
// may share, and its fstat as this request found it.
struct TServedFile {
    std::shared_ptr<const TFileHandle> File;
    struct stat Status {};
};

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
    // Opens fullPath, which IsPrivateName let pass, to be served: 0 with
    // the file, or an errno value (OpenRegularFile's, or ENOENT for a file
    // that IsPrivateOpenFile refuses). This one opens it anew every time.
    // Safe from any thread.
    virtual int OpenServedFile(const std::string& fullPath, const std::string& folder, TServedFile& served) const;
};

} // namespace dorvel
