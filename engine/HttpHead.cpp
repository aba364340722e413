/*
 * Splits HTTP text at its LFs, counting a CR just before one as part of the line end, and returns
 * positions or views into the caller's text, which must outlive them.
 */
#include "HttpHead.h"

#include <algorithm>

namespace dorvel {

HeadEnd FindHeadEnd(std::string_view text, size_t from)
{
    // Every line end has its LF, and the empty line is a line after the
    // first: it is an LF followed at once by another line end.
    for (size_t lf = text.find('\n', from); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
        // In "a\r\n\r\nxy" the LF at 2 is followed by CR LF, so Body is 5 and Lines is 1. An LF at
        // the very end, or before a last CR, matches nothing until more text comes.
        size_t body = std::string_view::npos;
        if (lf + 1 < text.size() && text[lf + 1] == '\n')
            body = lf + 2;
        else if (lf + 2 < text.size() && text[lf + 1] == '\r' && text[lf + 2] == '\n')
            body = lf + 3;
        if (body != std::string_view::npos)
            return { lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf, body };
    }
    return { std::string_view::npos, std::string_view::npos };
}

std::string_view FirstLine(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

bool ReadStatusLine(std::string_view text, StatusLine& status)
{
    if (!text.starts_with("HTTP/"))
        return false;
    std::string_view line = FirstLine(text);
    // A missing blank becomes the line's size, which keeps the cuts below in range: "HTTP/1.0"
    // alone yields an empty Code and Reason.
    const size_t blank1 = std::min(line.find(' '), line.size());
    status.Version = line.substr(0, blank1);
    line.remove_prefix(std::min(blank1 + 1, line.size()));
    const size_t blank2 = std::min(line.find(' '), line.size());
    const std::string_view code = line.substr(0, blank2);
    const bool digits = !code.empty() && std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; });
    status.Code = digits ? code : std::string_view();
    status.Reason = blank2 < line.size() ? line.substr(blank2 + 1) : std::string_view();
    return true;
}

} // namespace dorvel
