// Failures of a request that carry their cause, so that the error page can
// tell a missing file (404) from every other failure (500).
#pragma once

#include "Exception.h"

#include <exception>
#include <string>

namespace dorvel {

// The status line of an error page.
enum class ErrorStatus {
    NotFound,      // the file does not exist, or the path rule refused the path
    InternalError, // every other failure
};

// 'Cannot open file "%s". %s' for a name (shown as its full path) and the
// errno that made the open fail; a path the rule refuses carries ENOENT.
class EFOpenError : public Exception {
public:
    EFOpenError(const std::string& name, int error);
    const int ErrorCode;
};

// "Unable to load DLL: <path> (DataThread, line 300)", the assertion-style
// failure of the extension host, with the errno found for the library's file
// (0 when the file is there but could not be loaded).
class EDllLoadFailed : public EAssertionFailed {
public:
    EDllLoadFailed(const std::string& path, int error);
    const int ErrorCode;
};

// Whether an errno says that a file does not exist.
bool IsMissingFileError(int error);

// The status line a failure earns: NotFound for the two failures above when
// their errno says the file does not exist, InternalError for anything else.
ErrorStatus StatusOfFailure(const std::exception_ptr& failure);

} // namespace dorvel
