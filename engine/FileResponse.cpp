// The file route: its answer (FileAnswer) and how the worker sends it
// (TDataThread::SendFile).
#include "DataThread.h"
#include "Exchange.h"

#include "Exception.h"
#include "Failures.h"
#include "FileSystem.h"
#include "Responses.h"

#include <algorithm>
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
    return TAnswer(std::move(file), IdentityOf(status), contentType);
}

void TDataThread::SendFile(const TAnswer& answer)
{
    // The file is read anew for every request, never mapped or read whole:
    // memory stays the same for any size and any reader. The first piece
    // leaves with the head in one gathered send, so a small file is still
    // one packet.
    const int fd = answer.FileDescriptor();
    const uint64_t size = answer.FileSize();
    const size_t pieceSize = static_cast<size_t>(std::min<uint64_t>(size, kFilePiece));
    // The piece becomes what the window shows of the body, the file's first
    // bytes: read once into the block the window keeps, never copied.
    static_assert(kFilePiece == kMaxAnswerBody);
    std::string piece(pieceSize, '\0');
    const size_t got = ReadAt(fd, piece.data(), pieceSize, 0);
    // Nothing has gone out yet: a file cut since it was opened fails as an
    // unreadable one.
    if (got < pieceSize)
        throw Exception("Stream read error");
    const std::string_view pieces[] = { answer.Head(), "\r\n", piece };
    const size_t head = answer.Head().size() + 2;
    const size_t sent = writer_.Send(pieces);
    // The head alone told the send nothing of where the body starts.
    writer_.KeepBody(head, std::move(piece));
    if (sent < head)
        RaiseSendError(SOCKET_ERROR);
    else if (sent < head + got)
        FailFileSend();
    // Past the head the answer can only end short: a file that fails or
    // shrinks now fails as a failed send does. The rest goes from the file
    // to the socket without passing through this process.
    if (got < size && writer_.SendFile(fd, got, size - got) < size - got)
        FailFileSend();
}

void TDataThread::FailFileSend()
{
    const std::string failed = Format("Unable to Send (rc = %X)", static_cast<uint32_t>(SOCKET_ERROR));
    // A client that stopped reading: the record names the limit it passed.
    if (writer_.Tally().TimedOut)
        AssertFailed(failed + ", paused over " + LimitText(connection_.Reading.PauseTime), "DataThread", 354);
    AssertFailed(failed, "DataThread", 354);
}

} // namespace dorvel
