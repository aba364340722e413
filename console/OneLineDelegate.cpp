#include "OneLineDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextOption>
#include <QWidget>

#include <memory>
#include <utility>

namespace {

// What a text's layout in a cell depends on besides the text, the font and
// the width, as the style sets it up.
QTextOption CellTextOption(const QStyleOptionViewItem& cell)
{
    QTextOption option;
    option.setWrapMode(cell.features & QStyleOptionViewItem::WrapText ? QTextOption::WordWrap : QTextOption::ManualWrap);
    option.setTextDirection(cell.direction);
    option.setAlignment(QStyle::visualAlignment(cell.direction, cell.displayAlignment));
    return option;
}

} // namespace

size_t qHash(const TOneLineDelegate::TTextKey& key, size_t seed)
{
    return qHashMulti(seed, key.Text, key.Font, key.Width, key.Dpi, key.Option);
}

QString TOneLineDelegate::displayText(const QVariant& value, const QLocale& locale) const
{
    if (value.typeId() != QMetaType::QString)
        return QStyledItemDelegate::displayText(value, locale);
    QString text = value.toString().left(kMaxCellChars);
    for (QChar& c : text)
        if (c == u'\r' || c == u'\n')
            c = u' ';
    return text;
}

void TOneLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget* widget = cell.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const TLaidOut* text = nullptr;
    QRect textRect;
    if (!cell.text.isEmpty() && cell.showDecorationSelected && style->name().compare(u"fusion", Qt::CaseInsensitive) == 0
        && !(cell.features & (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator))
        && !(cell.state & (QStyle::State_HasFocus | QStyle::State_Editing))) {
        // Without its text the style gives the text's room without laying
        // the text out, and draws the cell's background alone.
        const QString shown = std::exchange(cell.text, QString());
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget).adjusted(margin, 0, -margin, 0);
        text = PlainText(cell, shown, textRect);
        if (!text)
            cell.text = shown;
    }
    if (!text) {
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    // A cell that is neither selected, hovered nor tinted has no background
    // of its own in this style: the view has drawn its row's already.
    if ((cell.state & (QStyle::State_Selected | QStyle::State_MouseOver)) || cell.backgroundBrush.style() != Qt::NoBrush)
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    painter->save();
    // As the style draws a cell's text: clipped to the cell, in the text
    // colour of the cell's state, the line's box set in the room as the
    // cell's alignment says.
    painter->setClipRegion(painter->hasClipping() ? painter->clipRegion() & cell.rect : QRegion(cell.rect));
    QPalette::ColorGroup group = cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
        group = QPalette::Inactive;
    painter->setPen(cell.palette.color(group, cell.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect line = QStyle::alignedRect(Qt::LayoutDirectionAuto, cell.displayAlignment, text->Size, textRect);
    text->Layout->draw(painter, QPointF(textRect.x(), line.top()));
    painter->restore();
}

const TOneLineDelegate::TLaidOut* TOneLineDelegate::PlainText(const QStyleOptionViewItem& cell, const QString& text,
                                                              const QRect& textRect) const
{
    const QTextOption option = CellTextOption(cell);
    const TTextKey key { text, cell.font, textRect.width(), cell.widget ? cell.widget->logicalDpiY() : 0,
                         static_cast<int>(option.wrapMode()) | static_cast<int>(option.textDirection()) << 4
                             | static_cast<int>(option.alignment()) << 8 };
    if (const TLaidOut* kept = laidOut_.object(key))
        return kept->Layout ? kept : nullptr;
    auto laidOut = std::make_unique<TLaidOut>();
    laidOut->Layout = std::make_unique<QTextLayout>(text, cell.font);
    QTextLayout& layout = *laidOut->Layout;
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (first.isValid()) {
        first.setLineWidth(textRect.width());
        first.setPosition(QPointF(0, 0));
    }
    const bool oneLine = first.isValid() && !layout.createLine().isValid();
    layout.endLayout();
    laidOut->Size = layout.boundingRect().size().toSize();
    if (!oneLine || first.naturalTextWidth() > textRect.width() || first.height() > textRect.height())
        laidOut->Layout.reset();
    const TLaidOut* kept = laidOut->Layout ? laidOut.get() : nullptr;
    laidOut_.insert(key, laidOut.release());
    return kept;
}
