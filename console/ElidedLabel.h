// A one-line label for a text that may be longer than its room: it shows as
// much as fits, ending in "...", and its whole text as a tooltip; the text can
// be selected, and Copy takes the whole text unless a part of it is selected.
#pragma once

#include <QLabel>

class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TElidedLabel(QWidget* parent = nullptr);

    // The whole text; what is shown follows the label's width. Plain text.
    void SetFullText(const QString& text);
    QString FullText() const { return fullText_; }
    // Whether the shown text is cut.
    bool Elided() const { return text() != fullText_; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Elide();
    void CopyText();

    QString fullText_;
};
