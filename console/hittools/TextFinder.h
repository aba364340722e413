// A text looked for in bytes read as UTF-8, letter case aside, as the filter
// looks in every row at each keystroke. An ASCII text is sought in the bytes
// themselves (Boyer-Moore-Horspool with ASCII letters folded): no row is
// turned into a QString, so 5,000 rows of 64 KiB bodies take a few tens of
// milliseconds. Any other text goes through QString's own comparison.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

class TTextFinder {
public:
    explicit TTextFinder(const QString& text = {});

    bool Empty() const { return text_.isEmpty(); }
    // Whether the bytes hold the text, letter case aside; always for an
    // empty text.
    bool In(std::string_view bytes) const;

private:
    QString text_;
    bool ascii_ = true;
    // The ASCII text with its letters in lower case.
    std::string folded_;
    // How far the text may move past a byte that ends a window and does not
    // end a match.
    std::array<size_t, 256> skip_ {};
    // The same with 0 for the text's last byte: the scan stops only where a
    // match may end.
    std::array<size_t, 256> skipToLast_ {};
};
