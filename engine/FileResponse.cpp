// The file route: TDataThread::SendFile.
#include "DataThread.h"

#include "Exception.h"
#include "FileContents.h"
#include "Responses.h"
#include "SockUtil.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace dorvel {

namespace {

// Sends every byte, the rest again after a partial send. Returns true when
// all went out; else false, with the result of the send that failed in rc.
bool SendBody(TSocket sock, std::string_view bytes, int& rc)
{
    while (!bytes.empty()) {
        const int chunk = static_cast<int>(std::min<size_t>(bytes.size(), std::numeric_limits<int>::max()));
        rc = SockSend(sock, bytes.data(), chunk);
        // A blocking send of a non-empty buffer never returns 0; should one,
        // it would not progress either.
        if (rc <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(rc));
    }
    return true;
}

} // namespace

void TDataThread::SendFile(const std::string& fullPath, std::string_view contentType)
{
    // The whole file is read before the first byte goes out, and anew for
    // every request.
    const TFileContents file(fullPath);
    const std::string_view body = file.Bytes();
    const TFileHeader header(static_cast<int64_t>(body.size()), contentType);
    SendLine(Sock, header.Text());
    int rc = 0;
    if (!SendBody(Sock, body, rc))
        AssertFailed(Format("Unable to Send (rc = %X)", static_cast<uint32_t>(rc)), "DataThread", 354);
}

} // namespace dorvel
