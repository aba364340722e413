// The file route: its answer (FileAnswer) and how the worker sends it
// (TDataThread::SendFile).
#include "DataThread.h"
#include "Exchange.h"

#include "Exception.h"
#include "Failures.h"
#include "FileContents.h"
#include "FileSystem.h"
#include "Responses.h"
#include "SockUtil.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

namespace dorvel {

TAnswer FileAnswer(const std::string& fullPath, std::string_view contentType)
{
    // A FIFO must not hold the worker until a writer comes: it is refused
    // like every file that is not a regular one.
    struct stat status {};
    TFileHandle file(OpenRegularFile(fullPath, O_RDONLY, 0, &status));
    if (file.Get() < 0)
        throw EFOpenError(fullPath, errno);
    return TAnswer(std::move(file), static_cast<uint64_t>(status.st_size), contentType);
}

void TDataThread::SendFile(const TAnswer& answer)
{
    // The whole file is read before the first byte goes out, and anew for
    // every request.
    const TFileContents file(answer.FileDescriptor(), answer.FileSize());
    const std::string_view body = file.Bytes();
    // Header, empty line and body leave in one gathered send: a small file
    // is one packet. A failure fails as the part it struck.
    const std::string_view pieces[] = { answer.Head(), "\r\n", body };
    const size_t head = answer.Head().size() + 2;
    const size_t sent = Send(pieces);
    if (sent < head)
        RaiseSendError(SOCKET_ERROR);
    if (sent < head + body.size())
        AssertFailed(Format("Unable to Send (rc = %X)", static_cast<uint32_t>(SOCKET_ERROR)), "DataThread", 354);
}

} // namespace dorvel
