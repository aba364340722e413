#include "SockUtil.h"

#include "Exception.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace dorvel {

std::string RecvString(TSocket sock)
{
    std::string result;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kRecvPiece);
    for (;;) {
        const int received = SockRecv(sock, buffer.get(), kRecvPiece);
        if (received == SOCKET_ERROR)
            return result;
        const void* zero = std::memchr(buffer.get(), 0, static_cast<size_t>(received));
        const size_t kept = zero ? static_cast<size_t>(static_cast<const char*>(zero) - buffer.get())
                                 : static_cast<size_t>(received);
        result.append(buffer.get(), kept);
        if (kept != static_cast<size_t>(kRecvPiece))
            return result;
    }
}

int SendAll(TSocket sock, std::string_view bytes, SendTally* tally)
{
    const size_t size = bytes.size();
    int result = 0;
    do {
        const int chunk = static_cast<int>(std::min<size_t>(bytes.size(), std::numeric_limits<int>::max()));
        const int sent = SockSend(sock, bytes.data(), chunk);
        // A blocking send of a non-empty buffer never returns 0; should one,
        // it would never progress either.
        if (sent == SOCKET_ERROR || (sent == 0 && chunk > 0)) {
            result = SOCKET_ERROR;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    } while (!bytes.empty());
    if (tally) {
        tally->Sent += size - bytes.size();
        tally->Failed = tally->Failed || result != 0;
        tally->Last = std::chrono::steady_clock::now();
    }
    return result;
}

void SendString(TSocket sock, std::string_view text, SendTally* tally)
{
    const int failed = SendAll(sock, text, tally);
    if (failed == SOCKET_ERROR)
        throw Exception(Format("Send WSAError = %d", failed));
}

void SendLine(TSocket sock, std::string_view text, SendTally* tally)
{
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    SendString(sock, line, tally);
}

} // namespace dorvel
