#include "ElidedLabel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Room is given by the layout; the text never asks for more.
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    fullText_ = text();
}

void TElidedLabel::SetFullText(const QString& text)
{
    fullText_ = text;
    // Tooltips are read as markup when they look like it; these texts carry
    // request paths from clients.
    setToolTip(text.isEmpty() ? QString()
                              : QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped()));
    Elide();
}

QSize TElidedLabel::minimumSizeHint() const
{
    // Enough for the "..." alone.
    QSize hint = QLabel::minimumSizeHint();
    hint.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + 2 * margin());
    return hint;
}

void TElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void TElidedLabel::Elide()
{
    const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideRight, contentsRect().width() - 2 * margin());
    if (shown != text())
        QLabel::setText(shown);
}

void TElidedLabel::CopyText()
{
    // A selection without the ellipsis is the operator's own choice of a
    // part; anything else means the whole text.
    const QString selected = selectedText();
    const bool part = !selected.isEmpty() && !selected.contains(QChar(0x2026)) && selected != text();
    QGuiApplication::clipboard()->setText(part ? selected : fullText_);
}

void TElidedLabel::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        CopyText();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void TElidedLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(tr("&Copy"), this, &TElidedLabel::CopyText);
    menu.addAction(tr("Select &All"), this, [this] { setSelection(0, static_cast<int>(text().size())); });
    menu.exec(event->globalPos());
}
