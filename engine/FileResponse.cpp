// The file route: TDataThread::SendFile.
#include "DataThread.h"

#include "Exception.h"
#include "FileContents.h"
#include "Responses.h"
#include "SockUtil.h"

#include <cstdint>

namespace dorvel {

void TDataThread::SendFile(const std::string& fullPath, std::string_view contentType)
{
    // The whole file is read before the first byte goes out, and anew for
    // every request.
    const TFileContents file(fullPath);
    const std::string_view body = file.Bytes();
    const TFileHeader header(static_cast<int64_t>(body.size()), contentType);
    // Header, empty line and body leave in one gathered send: a small file
    // is one packet. A failure fails as the part it struck.
    const std::string_view pieces[] = { header.Text(), "\r\n", body };
    const size_t head = header.Text().size() + 2;
    AnswerStarts(header.Text());
    bodyStart_ = head;
    answerBody_ = body.substr(0, kMaxAnswerBody);
    const size_t sent = SendAllGathered(Sock, pieces, &sent_);
    if (sent < head)
        RaiseSendError(SOCKET_ERROR);
    if (sent < head + body.size())
        AssertFailed(Format("Unable to Send (rc = %X)", static_cast<uint32_t>(SOCKET_ERROR)), "DataThread", 354);
}

} // namespace dorvel
