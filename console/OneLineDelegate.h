// Draws each cell of the hit list on one line: line breaks show as blanks.
// The model keeps the texts whole; only the drawing changes.
#pragma once

#include <QStyledItemDelegate>

class TOneLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant& value, const QLocale& locale) const override;
};
