// The file route: its answer (FileAnswer) and how the worker sends it
// (TDataThread::SendFile).
#include "DataThread.h"
#include "Exchange.h"

#include "ByteRange.h"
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
    // A byte range asked (a media player seeking) sends that piece of the
    // file the same way, under a head of its own.
    const TByteRange range = ByteRangeFor(exchange_.Request, size);
    if (range.What == TByteRange::Kind::NotSatisfiable)
        throw ERangeNotSatisfiable(size);
    TFileHeader pieceHead;
    std::string_view headText = answer.Head();
    uint64_t from = 0;
    uint64_t count = size;
    if (range.What == TByteRange::Kind::Piece) {
        pieceHead = TFileHeader(answer.ContentType(), range.First, range.Last, size);
        headText = pieceHead.Text();
        from = range.First;
        count = range.Size();
    }
    const size_t head = headText.size() + 2;
    // HEAD: the same head, and not a byte of the file.
    if (exchange_.Request.Method == "HEAD") {
        const std::string_view pieces[] = { headText, "\r\n" };
        const size_t sent = writer_.Send(pieces);
        writer_.KeepBody(head, std::string());
        if (sent < head)
            RaiseSendError(SOCKET_ERROR);
        return;
    }
    const size_t pieceSize = static_cast<size_t>(std::min<uint64_t>(count, kFilePiece));
    // The piece becomes what the window shows of the body, the answer's
    // first bytes: read once into the block the window keeps, never copied.
    static_assert(kFilePiece == kMaxAnswerBody);
    std::string piece(pieceSize, '\0');
    const size_t got = ReadAt(fd, piece.data(), pieceSize, from);
    // Nothing has gone out yet: a file cut since it was opened fails as an
    // unreadable one.
    if (got < pieceSize)
        throw Exception("Stream read error");
    const std::string_view pieces[] = { headText, "\r\n", piece };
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
    if (got < count && writer_.SendFile(fd, from + got, count - got) < count - got)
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
