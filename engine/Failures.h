// Failures of a request that carry their cause, so that the error page can
// tell a missing file (404) from every other failure (500).
#pragma once

#include "Exception.h"

#include <cstdint>
#include <exception>
#include <string>

namespace dorvel {

// The status line of an error page.
enum class ErrorStatus {
    NotFound,           // the file does not exist, or the path rule refused the path
    InternalError,      // every other failure
    RequestTimeout,     // the client passed a time limit (Limits.h)
    RangeNotSatisfiable, // the byte range asked starts past the file's end
    ServiceUnavailable, // the server is busy: no room for this connection now
};

// A failure of a request that a limit on what clients may hold caused; it
// names the limit and earns its own status.
class ELimitReached : public Exception {
public:
    ELimitReached(const std::string& message, ErrorStatus status);
    const ErrorStatus Status;
};

// "Range not satisfiable: the file has <n> bytes", for a byte range that
// starts past the end of a file of FileSize bytes; earns 416.
class ERangeNotSatisfiable : public Exception {
public:
    explicit ERangeNotSatisfiable(uint64_t fileSize);
    const uint64_t FileSize;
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
// (0 when the file is there but could not be loaded) and a note for the
// operator's terminal (the loader's own reason; empty for none).
class EDllLoadFailed : public EAssertionFailed {
public:
    EDllLoadFailed(const std::string& path, int error, std::string note = {});
    const int ErrorCode;
    const std::string Note;
};

// Whether an errno says that a file does not exist.
bool IsMissingFileError(int error);

// The status line a failure earns: NotFound for the two failures above when
// their errno says the file does not exist, its own for ELimitReached,
// RangeNotSatisfiable for ERangeNotSatisfiable, InternalError for anything
// else.
ErrorStatus StatusOfFailure(const std::exception_ptr& failure);

} // namespace dorvel
