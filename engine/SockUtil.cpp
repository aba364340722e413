#include "SockUtil.h"

#include "Exception.h"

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

void SendString(TSocket sock, std::string_view text)
{
    const char* next = text.data();
    size_t left = text.size();
    do {
        const int chunk = static_cast<int>(std::min<size_t>(left, std::numeric_limits<int>::max()));
        const int sent = SockSend(sock, next, chunk);
        if (sent == SOCKET_ERROR)
            throw Exception(Format("Send WSAError = %d", sent));
        next += sent;
        left -= static_cast<size_t>(sent);
    } while (left > 0);
}

void SendLine(TSocket sock, std::string_view text)
{
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    SendString(sock, line);
}

} // namespace dorvel
