// A client of this machine's own server: one connection from 127.0.0.1 to
// 127.0.0.1 on the server's port, to send a request again. Its own port is
// known before it connects, so that the hit it makes can be told from every
// other client's. Every wait is bounded: a server that never answers costs
// one pause, never a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dorvel {

// What came back of one exchange.
struct TLoopbackReply {
    // The answer's first bytes, at most the bound asked for, and how many
    // came in all.
    std::string Start;
    uint64_t Size = 0;
    // Empty when the bytes went out whole and the server closed after its
    // answer; else what failed, in words for the operator ("no connection:
    // Connection refused", "no answer within 60 s").
    std::string Failure;
};

class TLoopbackClient {
public:
    // Every way the server listens takes this address: every address (IPv4
    // and IPv6 at once, or IPv4 alone) or this machine's loopback ones.
    static constexpr const char* kAddress = "127.0.0.1";

    // A socket bound to kAddress on a port the system picks. Throws
    // Exception with the reason when none can be made.
    TLoopbackClient();
    ~TLoopbackClient();
    TLoopbackClient(const TLoopbackClient&) = delete;
    TLoopbackClient& operator=(const TLoopbackClient&) = delete;

    // The port the server sees this client come from.
    uint16_t LocalPort() const { return localPort_; }

    // Connects to kAddress on port, sends the bytes whole, ends its sending
    // side, and reads the answer until the server closes; each of these
    // waits at most pause. The server reads exactly these bytes and then
    // the end, as from a client that sent them and closed: a head that never
    // ends is read as far as it goes, never waited for. Keeps the first
    // `keep` bytes of the answer. Once per client; never throws.
    TLoopbackReply Exchange(uint16_t port, std::string_view bytes, std::chrono::milliseconds pause, size_t keep);

private:
    int fd_ = -1;
    uint16_t localPort_ = 0;
};

} // namespace dorvel
