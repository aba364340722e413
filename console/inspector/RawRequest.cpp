/*
 * Breaks a request into method, target, version, header lines and body. RequestOf splits the kept
 * raw bytes when a row has them and otherwise rebuilds the request from the row's recorded texts.
 * Both ways read header lines through NextLine and AddHeaderLine, so HeaderOf finds headers alike
 * in either result.
 */
#include "RawRequest.h"

#include "HitListModel.h"
#include "Text.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// Cuts the next line off text; a line ends in CR LF or a lone LF.
std::string_view NextLine(std::string_view& text, bool& bareLineFeed)
{
    // Without a line feed, the whole rest is the line and text ends up empty, which is what stops
    // the callers' loops. The flag is only ever set, so one bare line feed marks the whole
    // request.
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
    // A line without a colon, or one that continues the line before it, stays in HeaderLines but
    // gets no entry in Headers, so HeaderOf cannot find it.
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

// The first of several equal names wins. The pointer leads into request and is good only while its
// Headers stay unchanged.
const std::string* HeaderOf(const TRequestParts& request, std::string_view name)
{
    for (const auto& [header, value] : request.Headers)
        if (dorvel::SameTextAscii(header, name))
            return &value;
    return nullptr;
}

TRequestParts SplitRawRequest(std::string_view raw)
{
    TRequestParts request;
    request.Empty = raw.empty();
    std::string_view rest = raw;
    const std::string_view line = NextLine(rest, request.BareLineFeeds);
    // "METHOD target VERSION"; the version may be missing.
    const size_t blank1 = line.find(' ');
    request.Method = std::string(line.substr(0, blank1));
    if (blank1 != std::string_view::npos) {
        // Version takes everything after the second blank: "GET /a b HTTP/1.0" gives target "/a"
        // and version "b HTTP/1.0".
        std::string_view after = line.substr(blank1 + 1);
        const size_t blank2 = after.find(' ');
        request.Target = std::string(after.substr(0, blank2));
        if (blank2 != std::string_view::npos)
            request.Version = std::string(after.substr(blank2 + 1));
    }
    bool ended = false;
    while (!rest.empty()) {
        const std::string_view header = NextLine(rest, request.BareLineFeeds);
        if (header.empty()) {
            ended = true;
            break;
        }
        AddHeaderLine(request, header);
    }
    // The empty line counts as head: "GET / HTTP/1.0", two CR LF pairs and "ab" give a HeadSize of
    // 18 and a body of 2. If no empty line came, HeadSize is all of raw and the body stays empty.
    request.HeadSize = raw.size() - rest.size();
    if (ended)
        request.Body = std::string(rest);
    request.BodySize = request.Body.size();
    return request;
}

TRequestParts RequestOf(const THitRow& row)
{
    if (!row.Request.empty()) {
        // With 600 of 1000 bytes kept and a head of 100, BodySize grows from 500 to 900 while Body
        // still holds 500.
        TRequestParts request = SplitRawRequest(row.Request);
        // What was cut off belongs to the body when the head is whole.
        if (row.RequestSize > row.Request.size() && request.HeadSize < row.Request.size())
            request.BodySize += row.RequestSize - row.Request.size();
        return request;
    }
    // Rebuilt: the record keeps the path with "\" for "/", the query or the
    // posted body in Data, and the head's lines.
    TRequestParts request;
    request.Rebuilt = true;
    const std::string& path = row.Texts[2];
    const std::string& data = row.Texts[3];
    const std::string& head = row.Texts[4];
    std::string_view rest = head;
    while (!rest.empty()) {
        const std::string_view line = NextLine(rest, request.BareLineFeeds);
        if (!line.empty())
            AddHeaderLine(request, line);
    }
    // Judged by the recorded texts, because Target is never empty once "/" is put before the path.
    request.Empty = path.empty() && data.empty() && head.empty();
    request.Target = "/" + path;
    // Done before the query is joined, so backslashes in data survive: docs\a.htm with x=1 becomes
    // "/docs/a.htm?x=1".
    std::replace(request.Target.begin(), request.Target.end(), '\\', '/');
    // This header decides whether data is a posted body or a query.
    if (HeaderOf(request, "Content-Length")) {
        request.Method = "POST";
        request.Body = data;
        request.BodySize = row.TextSizes[3];
    } else {
        request.Method = "GET";
        if (!data.empty())
            request.Target += "?" + data;
    }
    request.Version = "HTTP/1.0";
    return request;
}
