#include "Failures.h"

#include "FileSystem.h"

#include <cerrno>

namespace dorvel {

EFOpenError::EFOpenError(const std::string& name, int error)
    : Exception(FileOpenError(name, error)), ErrorCode(error)
{
}

// The failed check at unit DataThread, line 300; only the cause travels with it.
EDllLoadFailed::EDllLoadFailed(const std::string& path, int error, std::string note)
    : EAssertionFailed(AssertMessage("Unable to load DLL: " + path, "DataThread", 300)), ErrorCode(error),
      Note(std::move(note))
{
}

ELimitReached::ELimitReached(const std::string& message, ErrorStatus status) : Exception(message), Status(status) {}

ERangeNotSatisfiable::ERangeNotSatisfiable(uint64_t fileSize)
    : Exception("Range not satisfiable: the file has " + std::to_string(fileSize) + " bytes"), FileSize(fileSize)
{
}

bool IsMissingFileError(int error)
{
    // ENOTDIR: a folder on the way is a file, so the file cannot exist;
    // ENAMETOOLONG: no file can have such a name.
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
}

ErrorStatus StatusOfFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const EFOpenError& e) {
        return IsMissingFileError(e.ErrorCode) ? ErrorStatus::NotFound : ErrorStatus::InternalError;
    } catch (const EDllLoadFailed& e) {
        return IsMissingFileError(e.ErrorCode) ? ErrorStatus::NotFound : ErrorStatus::InternalError;
    } catch (const ELimitReached& e) {
        return e.Status;
    } catch (const ERangeNotSatisfiable&) {
        return ErrorStatus::RangeNotSatisfiable;
    } catch (...) {
        return ErrorStatus::InternalError;
    }
}

} // namespace dorvel
