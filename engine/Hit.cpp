/*
 * Fills a THit from the bytes a client sent, tells how much of a hit was kept, and reads back an
 * answer's body for display. SetHitRequest stores the request's kept bytes beside its whole size,
 * and SentNothing and KeptInPart compare these later, so they tell nothing of a request before it
 * has run. ReadAnswerBody takes kept bytes from memory but opens a file's body anew on each call
 * that wants bytes.
 */
#include "Hit.h"

#include "FileHandle.h"
#include "HttpHead.h"
#include "Routes.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace dorvel {

bool THit::SentNothing() const
{
    if (!HasClient() || !Request.empty() || RequestSize > 0)
        return false;
    // A hit made without its request as it arrived counts as empty only
    // when path, data and head are empty too.
    return Message.empty() && Data.empty() && Headers.empty();
}

const std::string& THit::Text(HitText text) const
{
    switch (text) {
    case HitText::RemoteHost:
        return RemoteHost;
    case HitText::Message:
        return Message;
    case HitText::Data:
        return Data;
    case HitText::Headers:
        return Headers;
    case HitText::Error:
        break;
    }
    return Error;
}

std::string& THit::Text(HitText text)
{
    // The as_const picks the const overload; without it this function would call itself without
    // end. Casting const away is sound because this object is not const here.
    return const_cast<std::string&>(std::as_const(*this).Text(text));
}

uint64_t THit::WholeSize(HitText text) const
{
    // CutFrom is 0 for a whole text, so the larger value is then its present size: 0 and 300 give
    // 300, while 200000 with 65536 bytes kept gives 200000.
    return std::max<uint64_t>(CutFrom[static_cast<size_t>(text)], Text(text).size());
}

bool THit::KeptInPart() const
{
    if (Request.size() < RequestSize)
        return true;
    for (size_t text = 0; text < kHitTexts; ++text)
        if (Text(static_cast<HitText>(text)).size() < WholeSize(static_cast<HitText>(text)))
            return true;
    return false;
}

HitAnswerBody ReadAnswerBody(const HitAnswer& answer, size_t most)
{
    HitAnswerBody body;
    if (!answer.BodyFile) {
        body.Bytes = answer.Body.substr(0, most);
        return body;
    }
    const HitBodyFile& file = *answer.BodyFile;
    // Compared in 64 bits before narrowing, so a huge BodySize cannot wrap where size_t is
    // smaller.
    const auto count = static_cast<size_t>(std::min<uint64_t>(answer.BodySize, most));
    if (count == 0)
        return body;
    struct stat status {};
    const TFileHandle fd(OpenRegularFile(file.Path, O_RDONLY, 0, &status));
    // Another file at the path, or the same one written since: what it holds
    // now is not what went out.
    if (fd.Get() < 0 || IdentityOf(status) != file.Opened) {
        body.FileChanged = true;
        return body;
    }
    body.Bytes.resize(count);
    // A short read means the file shrank or failed after the check above; the bytes already read
    // are dropped so that no partial body is shown.
    if (ReadAt(fd.Get(), body.Bytes.data(), count, file.Offset) < count) {
        body.Bytes.clear();
        body.FileChanged = true;
    }
    return body;
}

std::string HitNumberText(const THit& hit)
{
    return std::to_string(hit.Number);
}

void SetHitRequest(THit& hit, std::string_view arrived, uint64_t wholeSize)
{
    const std::string_view kept = arrived.substr(0, kMaxHitRequest);
    hit.Request.assign(kept);
    // Never less than what is kept: a wholeSize of 0 with 300 bytes gives 300, and KeptInPart sees
    // no cut.
    hit.RequestSize = std::max<uint64_t>(wholeSize, kept.size());
    // "METHOD target VERSION"; the version, or more, may be missing. A line
    // ends in CR LF or a lone LF.
    std::string_view line = kept.substr(0, kept.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    const size_t blank1 = line.find(' ');
    hit.Method = line.substr(0, blank1);
    hit.Target.clear();
    hit.Version.clear();
    if (blank1 != std::string_view::npos) {
        // "GET /a b HTTP/1.1" gives the target "/a" and the version "b HTTP/1.1": everything after
        // the second blank stays together.
        const std::string_view after = line.substr(blank1 + 1);
        const size_t blank2 = after.find(' ');
        hit.Target = after.substr(0, blank2);
        if (blank2 != std::string_view::npos)
            hit.Version = after.substr(blank2 + 1);
    }
    hit.BodyStart = FindHeadEnd(kept).Body;
}

HitKind KindOfPath(std::string_view path)
{
    switch (RouteFor(PathExtension(path)).Action) {
    case RouteAction::Extension:
        return HitKind::Extension;
    case RouteAction::Program:
        return HitKind::Program;
    case RouteAction::File:
        break;
    }
    return HitKind::File;
}

} // namespace dorvel
