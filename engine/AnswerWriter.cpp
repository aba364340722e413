#include "AnswerWriter.h"

#include "AnswerText.h"
#include "RequestReader.h"

#include <utility>

namespace dorvel {

TAnswerWriter::TAnswerWriter(TSocket sock, std::chrono::milliseconds pause) : sock_(sock), pause_(pause) {}

TAnswerWriter::TAnswerWriter(TAnswerWriter&& other) noexcept
    : sock_(std::exchange(other.sock_, 0)), pause_(other.pause_), sent_(other.sent_), started_(other.started_),
      head_(std::move(other.head_)), body_(std::move(other.body_)), bodyStart_(other.bodyStart_),
      bodyFile_(std::move(other.bodyFile_)), fileFollows_(other.fileFollows_)
{
}

size_t TAnswerWriter::Send(std::span<const std::string_view> pieces, bool fileFollows)
{
    if (sent_.Failed)
        return 0;
    // A second write on the connection (an error page after a file): its
    // short last segment must not wait for the first one's ACK.
    if (started_)
        SockNoDelay(sock_);
    if (!pieces.empty())
        Starts(pieces.front());
    fileFollows_ = fileFollows;
    return SendAllGathered(sock_, pieces, &sent_, fileFollows, pause_);
}

uint64_t TAnswerWriter::SendFile(int fd, uint64_t offset, uint64_t count)
{
    if (sent_.Failed)
        return 0;
    // A head held back for the file's bytes leaves with them: no short
    // segment of it waits for an ACK.
    if (started_ && !std::exchange(fileFollows_, false))
        SockNoDelay(sock_);
    started_ = true;
    return SendFileAll(sock_, fd, offset, count, pause_, &sent_);
}

void TAnswerWriter::SendNowAndClose(std::string_view bytes)
{
    Starts(bytes);
    const ssize_t sent = SockSendNowAndClose(sock_, bytes);
    sock_ = 0;
    const uint64_t out = sent > 0 ? static_cast<uint64_t>(sent) : 0;
    sent_.Add(out, out != bytes.size(), false);
}

void TAnswerWriter::KeepBody(uint64_t bodyStart, std::string body)
{
    bodyStart_ = bodyStart;
    body_ = std::move(body);
    bodyFile_.reset();
}

void TAnswerWriter::KeepBodyFile(uint64_t bodyStart, HitBodyFile file)
{
    bodyStart_ = bodyStart;
    body_.clear();
    bodyFile_ = std::move(file);
}

void TAnswerWriter::Close()
{
    if (sock_ != 0)
        SockClose(std::exchange(sock_, 0));
}

void TAnswerWriter::Starts(std::string_view bytes)
{
    if (std::exchange(started_, true))
        return;
    head_ = AnswerHead(bytes);
    bodyStart_ = AnswerBodyStart(bytes);
    body_ = bytes.substr(bodyStart_, kMaxAnswerBody);
}

HitAnswer TAnswerWriter::Answer(std::chrono::steady_clock::time_point accepted, bool programStarted)
{
    HitAnswer answer;
    if (started_)
        answer.StatusLine = AnswerStatusLine(head_);
    else
        answer.StatusLine = programStarted ? kProgramStarted : kNoStatusLine;
    answer.StatusCode = AnswerStatusCode(answer.StatusLine);
    answer.Head = std::move(head_);
    answer.Bytes = sent_.Sent;
    // The body as far as it went out.
    answer.BodySize = sent_.Sent > bodyStart_ ? sent_.Sent - bodyStart_ : 0;
    if (body_.size() > answer.BodySize)
        body_.resize(answer.BodySize);
    answer.Body = std::move(body_);
    if (answer.BodySize > 0)
        answer.BodyFile = std::move(bodyFile_);
    answer.SendFailed = sent_.Failed;
    // Extension output and error pages are logged before they go out: only
    // the row can tell that the client stopped reading.
    if (sent_.TimedOut)
        answer.SendFailure = "send paused over " + LimitText(pause_);
    const auto last = sent_.Last == std::chrono::steady_clock::time_point {} ? std::chrono::steady_clock::now()
                                                                             : sent_.Last;
    answer.Time = last - accepted;
    return answer;
}

} // namespace dorvel
