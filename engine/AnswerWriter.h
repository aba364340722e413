// The answer writer: the one way an answer's bytes go out to a client, the
// tally of what went out for the window, and the connection's close. The
// worker, the file route's sendfile tail and the listener's turn-away all
// write through it.
#pragma once

#include "ConsoleNotifications.h"
#include "SockUtil.h"
#include "Sockets.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dorvel {

class TAnswerWriter {
public:
    // Writes on sock, which it closes when told (Close, SendNowAndClose):
    // never on destruction, so that a connection whose worker never started
    // is closed by whoever holds it, once. A send waits for room at most
    // pause at a time.
    TAnswerWriter(TSocket sock, std::chrono::milliseconds pause);
    // The connection goes with the writer: the one moved from closes nothing.
    TAnswerWriter(TAnswerWriter&& other) noexcept;
    TAnswerWriter(const TAnswerWriter&) = delete;
    TAnswerWriter& operator=(const TAnswerWriter&) = delete;

    // Sends every byte of the pieces, the rest again after a partial send,
    // in as few packets as they fit. Returns how many went out. After a
    // failed send nothing goes out any more (0): a client gone, or one that
    // stopped reading past the pause limit, would only hold the worker again.
    // fileFollows: a SendFile follows at once, and the last segment waits
    // for its bytes, so that a small file still leaves with its head in one
    // packet.
    size_t Send(std::span<const std::string_view> pieces, bool fileFollows = false);
    size_t Send(std::string_view bytes) { return Send({ &bytes, 1 }); }
    // Sends count bytes of the file open on fd from offset on without
    // copying them through the process. Returns how many went out: fewer
    // when a send failed (as for Send) or the file ended first.
    uint64_t SendFile(int fd, uint64_t offset, uint64_t count);
    // Sends what of bytes goes out at once, without waiting, and closes:
    // for a connection that finds no room, whose client must not hold the
    // listener.
    void SendNowAndClose(std::string_view bytes);
    // The answer's body as the window is shown it, when the first send
    // cannot tell: bodyStart bytes come before it, body holds its first
    // bytes.
    void KeepBody(uint64_t bodyStart, std::string body);
    // The same for a body sent from a file (SendFile): the window is given
    // where it went out from, never a copy of its bytes.
    void KeepBodyFile(uint64_t bodyStart, HitBodyFile file);
    // Closes the connection; once.
    void Close();

    const SendTally& Tally() const { return sent_; }
    // What the client got, for the window, the time running from accepted
    // to the last byte (or to now when nothing went out). programStarted:
    // nothing was meant to go out. Takes the kept head and body.
    HitAnswer Answer(std::chrono::steady_clock::time_point accepted, bool programStarted);

private:
    // The answer's first bytes give its status line and head; what follows
    // on the same connection (an error page after a file) does not.
    void Starts(std::string_view bytes);

    TSocket sock_;
    const std::chrono::milliseconds pause_;
    SendTally sent_;
    bool started_ = false;
    std::string head_;
    // The body as it starts (at most kMaxAnswerBody bytes), and how many of
    // the answer's bytes come before it.
    std::string body_;
    uint64_t bodyStart_ = 0;
    std::optional<HitBodyFile> bodyFile_;
    // The last send told the kernel that a file's bytes follow it.
    bool fileFollows_ = false;
};

} // namespace dorvel
