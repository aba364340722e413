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
    AnswerStarts(header.Text());
    SendLine(Sock, header.Text(), &sent_);
    if (body.empty())
        return;
    if (const int rc = SendAll(Sock, body, &sent_); rc != 0)
        AssertFailed(Format("Unable to Send (rc = %X)", static_cast<uint32_t>(rc)), "DataThread", 354);
}

} // namespace dorvel
