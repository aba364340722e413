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
#include <memory>
#include <sys/stat.h>

namespace dorvel {

int PrivateFileQuestion::OpenServedFile(const std::string& fullPath, const std::string& folder, TServedFile& served) const
{
    // A FIFO must not hold the worker until a writer comes: it is refused
    // like every file that is not a regular one.
    TFileHandle file(OpenRegularFile(fullPath, O_RDONLY, 0, &served.Status));
    if (file.Get() < 0)
        return errno;
    if (IsPrivateOpenFile(IdentityOf(served.Status), folder))
        return ENOENT;
    served.File = std::make_shared<const TFileHandle>(std::move(file));
    return 0;
}

TAnswer FileAnswer(const std::string& fullPath, std::string_view contentType, const TSite& site)
{
    TServedFile served;
    if (const int error = site.Private.OpenServedFile(fullPath, site.Folder, served))
        throw EFOpenError(fullPath, error);
    return TAnswer(std::move(served.File), IdentityOf(served.Status), contentType);
}

void TDataThread::SendFile(const TAnswer& answer)
{
    // The file is read anew for every request, never mapped or read whole:
    // memory stays the same for any size and any reader.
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
        // The head alone told the send nothing of where the body starts.
        writer_.KeepBody(head, std::string());
        if (sent < head)
            RaiseSendError(SOCKET_ERROR);
        return;
    }
    // The window is shown the body from the file it went out from, never a
    // copy of it kept per hit; the head alone told the send nothing of where
    // the body starts.
    HitBodyFile bodyFile { std::move(routed_.FullPath), answer.OpenedFile(), from };
    if (count <= kFilePiece) {
        // A small file is read into the stack and leaves with its head in
        // one send, one packet: cheaper than setting up a send from the file.
        // Nothing has gone out yet, so a file cut since it was opened fails
        // as an unreadable one.
        char piece[kFilePiece];
        const auto pieceSize = static_cast<size_t>(count);
        if (ReadAt(fd, piece, pieceSize, from) < pieceSize)
            throw Exception("Stream read error");
        const std::string_view pieces[] = { headText, "\r\n", std::string_view(piece, pieceSize) };
        const size_t sent = writer_.Send(pieces);
        writer_.KeepBodyFile(head, std::move(bodyFile));
        if (sent < head)
            RaiseSendError(SOCKET_ERROR);
        else if (sent < head + pieceSize)
            FailFileSend();
        return;
    }
    // A larger file goes from the page cache to the socket without passing
    // through this process, its first bytes too; the head waits in the
    // socket for them, so that they leave together. Past the head the
    // answer can only end short: a file that fails or shrinks now fails as a
    // failed send does.
    const std::string_view pieces[] = { headText, "\r\n" };
    const size_t sent = writer_.Send(pieces, true);
    writer_.KeepBodyFile(head, std::move(bodyFile));
    if (sent < head)
        RaiseSendError(SOCKET_ERROR);
    if (writer_.SendFile(fd, from, count) < count)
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
