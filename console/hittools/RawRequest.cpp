#include "RawRequest.h"

#include "Hit.h"
#include "Text.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// Cuts the next line off text; a line ends in CR LF or a lone LF.
std::string_view NextLine(std::string_view& text, bool& bareLineFeed)
{
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    else if (end != std::string_view::npos)
        bareLineFeed = true;
    return line;
}

void AddHeaderLine(TRequestParts& request, std::string_view line)
{
    request.HeaderLines.emplace_back(line);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.starts_with(' ') || line.starts_with('\t')) {
        request.OddHeaderLines = true;
        return;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    request.Headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
}

} // namespace

bool IsUtf8(std::string_view bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works when its result is taken.
    const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

const std::string* HeaderOf(const TRequestParts& request, std::string_view name)
{
    for (const auto& [header, value] : request.Headers)
        if (dorvel::SameTextAscii(header, name))
            return &value;
    return nullptr;
}

TRequestParts SplitHeadLines(std::string_view head)
{
    TRequestParts request;
    request.Empty = head.empty();
    std::string_view rest = head;
    const std::string_view line = NextLine(rest, request.BareLineFeeds);
    // "METHOD target VERSION"; the version may be missing.
    const size_t blank1 = line.find(' ');
    request.Method = std::string(line.substr(0, blank1));
    if (blank1 != std::string_view::npos) {
        std::string_view after = line.substr(blank1 + 1);
        const size_t blank2 = after.find(' ');
        request.Target = std::string(after.substr(0, blank2));
        if (blank2 != std::string_view::npos)
            request.Version = std::string(after.substr(blank2 + 1));
    }
    // An empty line can only be the head's own, which ends it.
    while (!rest.empty()) {
        const std::string_view header = NextLine(rest, request.BareLineFeeds);
        if (header.empty())
            break;
        AddHeaderLine(request, header);
    }
    request.HeadSize = head.size();
    return request;
}

TRequestParts RequestOf(const dorvel::THit& hit)
{
    if (!hit.Request.empty()) {
        const std::string_view raw = hit.Request;
        // The head up to its empty line, or all that is kept when none ends it.
        const bool headEnded = hit.BodyStart != std::string::npos && hit.BodyStart <= raw.size();
        TRequestParts request = SplitHeadLines(raw.substr(0, headEnded ? hit.BodyStart : raw.size()));
        request.Method = hit.Method;
        request.Target = hit.Target;
        request.Version = hit.Version;
        request.HeadSize = headEnded ? hit.BodyStart : raw.size();
        if (headEnded)
            request.Body = std::string(raw.substr(hit.BodyStart));
        request.BodySize = request.Body.size();
        // What was cut off belongs to the body when the head is whole.
        if (hit.RequestSize > raw.size() && request.HeadSize < raw.size())
            request.BodySize += hit.RequestSize - raw.size();
        return request;
    }
    // Rebuilt: the record keeps the path with "\" for "/", the query or the
    // posted body in Data, and the head's lines.
    TRequestParts request;
    request.Rebuilt = true;
    const std::string& path = hit.Message;
    const std::string& data = hit.Data;
    const std::string& head = hit.Headers;
    std::string_view rest = head;
    while (!rest.empty()) {
        const std::string_view line = NextLine(rest, request.BareLineFeeds);
        if (!line.empty())
            AddHeaderLine(request, line);
    }
    request.Empty = path.empty() && data.empty() && head.empty();
    request.Target = "/" + path;
    std::replace(request.Target.begin(), request.Target.end(), '\\', '/');
    if (HeaderOf(request, "Content-Length")) {
        request.Method = "POST";
        request.Body = data;
        request.BodySize = hit.WholeSize(dorvel::HitText::Data);
    } else {
        request.Method = "GET";
        if (!data.empty())
            request.Target += "?" + data;
    }
    request.Version = "HTTP/1.0";
    return request;
}
