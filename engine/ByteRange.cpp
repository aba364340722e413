/*
 * Turns a Range header into a whole-file, piece or not-satisfiable result. ByteRangeFor decides
 * whether the request's header counts, then ByteRangeOf parses its value against the file size.
 * Text that does not parse falls back to the whole file, and a Piece is returned only with First
 * <= Last < fileSize, which Size() relies on.
 */
#include "ByteRange.h"

#include "RequestReader.h"
#include "Text.h"

#include <charconv>

namespace dorvel {

namespace {

// The text without spaces and tabs at both ends.
std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A decimal number made of digits only; false for an empty text or one
// past 64 bits.
bool Number(std::string_view text, uint64_t& value)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit, so the end check turns down
    // "12x".
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

TByteRange ByteRangeOf(std::string_view value, uint64_t fileSize)
{
    const TByteRange whole;
    value = TrimBlanks(value);
    const size_t equals = value.find('=');
    if (equals == std::string_view::npos || !SameTextAscii(TrimBlanks(value.substr(0, equals)), "bytes"))
        return whole;
    const std::string_view ranges = TrimBlanks(value.substr(equals + 1));
    // Several ranges would need a multipart answer: the whole file instead,
    // which the standard allows.
    const size_t dash = ranges.find('-');
    if (dash == std::string_view::npos || ranges.find(',') != std::string_view::npos)
        return whole;
    const std::string_view firstText = ranges.substr(0, dash);
    const std::string_view lastText = ranges.substr(dash + 1);
    TByteRange range;
    range.What = TByteRange::Kind::Piece;
    if (firstText.empty()) {
        uint64_t suffix = 0;
        // A lone "-" ends here, since Number refuses empty text.
        if (!Number(lastText, suffix))
            return whole;
        if (suffix == 0 || fileSize == 0)
            return { TByteRange::Kind::NotSatisfiable, 0, 0 };
        // Of 1000 bytes, "-200" gives 800 to 999 and "-5000" gives 0 to 999.
        range.First = suffix >= fileSize ? 0 : fileSize - suffix;
        range.Last = fileSize - 1;
        return range;
    }
    if (!Number(firstText, range.First))
        return whole;
    if (lastText.empty()) {
        // An open end passes as the largest value until the cut below.
        range.Last = UINT64_MAX;
    } else if (!Number(lastText, range.Last) || range.Last < range.First) {
        return whole;
    }
    // An empty file always stops here, so fileSize - 1 below cannot wrap.
    if (range.First >= fileSize)
        return { TByteRange::Kind::NotSatisfiable, 0, 0 };
    if (range.Last >= fileSize)
        range.Last = fileSize - 1;
    return range;
}

TByteRange ByteRangeFor(const Request& request, uint64_t fileSize)
{
    std::string_view value;
    std::string_view ignored;
    if (request.Method != "GET" || !HeaderValue(request.Headers, "Range", value)
        || HeaderValue(request.Headers, "If-Range", ignored))
        return {};
    return ByteRangeOf(value, fileSize);
}

} // namespace dorvel
