// Draws each cell of the hit list on one line, and only its first
// kMaxCellChars characters: line breaks show as blanks. A cell is a few
// hundred pixels wide; handing a long text whole to eliding made every
// repaint crawl. The model keeps the texts; only the drawing changes.
#pragma once

#include <QStyledItemDelegate>

class TOneLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxCellChars = 400;

    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant& value, const QLocale& locale) const override;
};
