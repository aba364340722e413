#include "AnswerText.h"

#include <algorithm>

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
    if (AnswerStatusLine(answer) == kNoStatusLine)
        return 0;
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

} // namespace dorvel
