/*
 * Trims and case-folds byte text by ASCII rules alone, independent of the locale.
 */
#include "Text.h"

namespace dorvel {

namespace {
char UpperByte(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
}

std::string_view TrimControl(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    // Without the cast, bytes above 127 would be trimmed where char is signed.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    // Still a view of the caller's bytes, which must outlive it.
    return text.substr(begin, end - begin);
}

std::string UpperAscii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = UpperByte(c);
    return upper;
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
    // Folding never changes a length, so unequal sizes settle it.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperByte(a[i]) != UpperByte(b[i]))
            return false;
    return true;
}

} // namespace dorvel
