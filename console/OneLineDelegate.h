// Draws each cell of the hit list on one line, and only its first
// kMaxCellChars characters: line breaks show as blanks. A cell is a few
// hundred pixels wide; handing a long text whole to eliding made every
// repaint crawl. The model keeps the texts; only the drawing changes.
//
// A busy list draws every visible row anew at each tick, and most of the
// cost was laying out and shaping each cell's text, three times over, while
// the texts repeat from row to row (the file, the client, the status). A text
// that fits its cell is laid out once and kept, keyed by all that decides its
// layout; it is drawn exactly where and as the style draws it. Anything else
// (a cut text, an icon, the focused cell, a style other than Fusion) is drawn
// by the style itself.
#pragma once

#include <QCache>
#include <QFont>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <memory>

class TOneLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxCellChars = 400;
    // Texts kept, the least recently drawn going first: those a busy list
    // repeats (its file, client, status) are drawn again at every row and
    // stay. A kept text costs a few KiB; 1024 drew no faster than 64 and
    // held 1.5 MiB more after 5,000 hits.
    static constexpr qsizetype kKeptTexts = 64;

    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant& value, const QLocale& locale) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // How many laid-out texts are kept now.
    qsizetype KeptTexts() const { return laidOut_.size(); }

private:
    struct TTextKey {
        QString Text;
        QFont Font;
        int Width;
        int Dpi;
        // Wrapping, direction and alignment.
        int Option;
        bool operator==(const TTextKey&) const = default;
    };
    friend size_t qHash(const TTextKey& key, size_t seed);

    struct TLaidOut {
        // Kept only for a text on one line within the width, which is drawn
        // as laid out; the style draws any other.
        std::unique_ptr<QTextLayout> Layout;
        QSize Size;
    };

    // The text's layout for the cell, laid out now if not kept; null when
    // the style must draw the cell itself.
    const TLaidOut* PlainText(const QStyleOptionViewItem& cell, const QString& text, const QRect& textRect) const;

    mutable QCache<TTextKey, TLaidOut> laidOut_ { kKeptTexts };
};
