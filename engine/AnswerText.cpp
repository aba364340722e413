#include "AnswerText.h"

#include "HttpHead.h"

#include <charconv>

namespace dorvel {

std::string AnswerHead(std::string_view answer)
{
    // The empty line is looked for in the kept bytes only: a head that does
    // not end within them is shown cut.
    std::string_view head = answer.substr(0, kMaxAnswerHead);
    head = head.substr(0, FindHeadEnd(head).Lines);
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
    const size_t body = FindHeadEnd(answer).Body;
    return body == std::string_view::npos ? answer.size() : body;
}

std::string AnswerStatusLine(std::string_view head)
{
    StatusLine status;
    return ReadStatusLine(head, status) ? std::string(FirstLine(head)) : std::string(kNoStatusLine);
}

int AnswerStatusCode(std::string_view statusLine)
{
    StatusLine status;
    int code = 0;
    if (!ReadStatusLine(statusLine, status) || status.Code.empty())
        return 0;
    const auto [end, error] = std::from_chars(status.Code.data(), status.Code.data() + status.Code.size(), code);
    return error == std::errc() && end == status.Code.data() + status.Code.size() ? code : 0;
}

} // namespace dorvel
