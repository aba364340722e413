#include "AnswerText.h"

#include <algorithm>
#include <charconv>

namespace dorvel {

std::string AnswerHead(std::string_view answer)
{
    // The empty line is looked for in the kept bytes only: a head that does
    // not end within them is shown cut.
    std::string_view head = answer.substr(0, kMaxAnswerHead);
    head = head.substr(0, std::min(head.find("\r\n\r\n"), head.find("\n\n")));
    if (head.ends_with('\n'))
        head.remove_suffix(1);
    if (head.ends_with('\r'))
        head.remove_suffix(1);
    return std::string(head);
}

size_t AnswerBodyStart(std::string_view answer)
{
    const size_t crlf = answer.find("\r\n\r\n");
    const size_t lf = answer.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos)
        return answer.size();
    return crlf < lf ? crlf + 4 : lf + 2;
}

std::string AnswerStatusLine(std::string_view head)
{
    if (!head.starts_with("HTTP/"))
        return std::string(kNoStatusLine);
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return std::string(line);
}

TStatusLine SplitStatusLine(std::string_view line)
{
    TStatusLine status;
    if (!line.starts_with("HTTP/"))
        return status;
    const size_t blank1 = line.find(' ');
    status.Version = line.substr(0, blank1);
    if (blank1 == std::string_view::npos)
        return status;
    const std::string_view rest = line.substr(blank1 + 1);
    const size_t blank2 = rest.find(' ');
    const std::string_view code = rest.substr(0, blank2);
    int value = 0;
    const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
    if (!code.empty() && error == std::errc() && end == code.data() + code.size() && code.front() != '-')
        status.Code = value;
    if (blank2 != std::string_view::npos)
        status.Reason = rest.substr(blank2 + 1);
    return status;
}

} // namespace dorvel
