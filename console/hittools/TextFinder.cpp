/*
 * Searches bytes for a text regardless of letter case, building its tables once so that each
 * search is cheap. The constructor folds an ASCII text and fills two skip tables; In then slides a
 * window over the bytes with them. A text with any non-ASCII character leaves the tables unused,
 * and In decodes the bytes as UTF-8 instead.
 */
#include "TextFinder.h"

#include <cstring>

namespace {

constexpr std::array<unsigned char, 256> kLower = [] {
    std::array<unsigned char, 256> lower {};
    for (int c = 0; c < 256; ++c)
        lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return lower;
}();

unsigned char Lower(char c)
{
    return kLower[static_cast<unsigned char>(c)];
}

} // namespace

TTextFinder::TTextFinder(const QString& text) : text_(text)
{
    for (const QChar c : text)
        ascii_ = ascii_ && c.unicode() < 0x80;
    if (!ascii_)
        return;
    for (const QChar c : text)
        folded_ += static_cast<char>(kLower[c.unicode()]);
    const size_t length = folded_.size();
    skip_.fill(length);
    // The last byte is left out, so every skip is at least 1. For "abca" the skips are a 3, b 2, c
    // 1 and any other byte 4.
    for (size_t at = 0; at + 1 < length; ++at) {
        const unsigned char c = static_cast<unsigned char>(folded_[at]);
        skip_[c] = length - 1 - at;
        if (c >= 'a' && c <= 'z')
            skip_[c - ('a' - 'A')] = length - 1 - at;
    }
    skipToLast_ = skip_;
    if (length > 0) {
        const unsigned char last = static_cast<unsigned char>(folded_.back());
        skipToLast_[last] = 0;
        if (last >= 'a' && last <= 'z')
            skipToLast_[last - ('a' - 'A')] = 0;
    }
}

bool TTextFinder::In(std::string_view bytes) const
{
    if (text_.isEmpty())
        return true;
    if (!ascii_)
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).contains(text_, Qt::CaseInsensitive);
    const size_t length = folded_.size();
    if (bytes.size() < length)
        return false;
    if (length == 1) {
        const unsigned char c = static_cast<unsigned char>(folded_[0]);
        const unsigned char upper = c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
        return std::memchr(bytes.data(), c, bytes.size()) || (upper != c && std::memchr(bytes.data(), upper, bytes.size()));
    }
    const char* data = bytes.data();
    // The byte that ends the window: skipped past until it is the text's
    // last letter, then the rest compared.
    for (size_t end = length - 1; end < bytes.size();) {
        size_t step;
        while ((step = skipToLast_[static_cast<unsigned char>(data[end])]) != 0) {
            end += step;
            if (end >= bytes.size())
                return false;
        }
        // Counts the bytes still to compare, from right to left; 0 means the whole text matched.
        size_t match = length - 1;
        while (match > 0 && Lower(data[end - length + match]) == static_cast<unsigned char>(folded_[match - 1]))
            --match;
        if (match == 0)
            return true;
        // Must be skip_: skipToLast_ holds 0 for this byte, and the scan would never move on.
        end += skip_[static_cast<unsigned char>(data[end])];
    }
    return false;
}
