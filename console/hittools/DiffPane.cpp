#include "DiffPane.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

const QColor kLeftRow(255, 221, 219);
const QColor kRightRow(215, 245, 215);
const QColor kGapRow(232, 232, 232);
const QColor kLeftMark(250, 160, 150);
const QColor kRightMark(140, 220, 140);

} // namespace

// The marks of one side, laid on each line as it is laid out: the document
// itself is never edited, so 4,096 rows of hex take no time to mark.
class TDiffMarks : public QSyntaxHighlighter {
public:
    TDiffMarks(QTextDocument* document, const TDiffView& view, bool left)
        : QSyntaxHighlighter(document), view_(view), left_(left)
    {
    }

protected:
    void highlightBlock(const QString&) override
    {
        const int row = currentBlock().blockNumber();
        if (row < 0 || row >= view_.Rows.size())
            return;
        QTextCharFormat mark;
        mark.setBackground(left_ ? kLeftMark : kRightMark);
        for (const auto& [start, length] : left_ ? view_.Rows[row].LeftMarks : view_.Rows[row].RightMarks)
            setFormat(start, length, mark);
    }

private:
    const TDiffView& view_;
    bool left_;
};

TDiffPane::TDiffPane(const QString& name, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (QPlainTextEdit** edit : { &LeftEdit, &RightEdit }) {
        *edit = new QPlainTextEdit(this);
        (*edit)->setObjectName(name + (edit == &LeftEdit ? QStringLiteral("Left") : QStringLiteral("Right")));
        (*edit)->setReadOnly(true);
        // One row a line on both sides, or they would not line up.
        (*edit)->setLineWrapMode(QPlainTextEdit::NoWrap);
        (*edit)->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // Three lines shown beside a horizontal scroll bar at the least.
        (*edit)->setMinimumHeight((*edit)->fontMetrics().lineSpacing() * 3 + 2 * (*edit)->frameWidth()
                                  + static_cast<int>(2 * (*edit)->document()->documentMargin())
                                  + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        layout->addWidget(*edit);
    }
    // Scrolled together, a row always beside its counterpart.
    for (const auto bar : { &QAbstractScrollArea::verticalScrollBar, &QAbstractScrollArea::horizontalScrollBar }) {
        QScrollBar* left = (LeftEdit->*bar)();
        QScrollBar* right = (RightEdit->*bar)();
        connect(left, &QScrollBar::valueChanged, right, &QScrollBar::setValue);
        connect(right, &QScrollBar::valueChanged, left, &QScrollBar::setValue);
    }
    leftMarks_ = new TDiffMarks(LeftEdit->document(), view_, true);
    rightMarks_ = new TDiffMarks(RightEdit->document(), view_, false);
}

void TDiffPane::SetView(TDiffView view)
{
    view_ = std::move(view);
    for (const bool left : { true, false }) {
        QPlainTextEdit* edit = left ? LeftEdit : RightEdit;
        QStringList lines;
        lines.reserve(view_.Rows.size());
        for (const TDiffRow& row : view_.Rows)
            lines << (left ? row.Left : row.Right);
        edit->setPlainText(lines.join(u'\n'));
        // A tint per stretch of rows alike, each a block format the edit
        // paints across its whole width.
        QTextDocument* document = edit->document();
        document->setUndoRedoEnabled(false);
        for (qsizetype row = 0; row < view_.Rows.size();) {
            const TDiffRow& first = view_.Rows[row];
            const bool has = left ? first.HasLeft : first.HasRight;
            qsizetype end = row + 1;
            while (end < view_.Rows.size() && view_.Rows[end].State == first.State
                   && (left ? view_.Rows[end].HasLeft : view_.Rows[end].HasRight) == has)
                ++end;
            if (first.State != TDiffRun::Same) {
                QTextBlockFormat tint;
                tint.setBackground(!has ? kGapRow : left ? kLeftRow : kRightRow);
                QTextCursor cursor(document->findBlockByNumber(static_cast<int>(row)));
                cursor.setPosition(document->findBlockByNumber(static_cast<int>(end - 1)).position(), QTextCursor::KeepAnchor);
                cursor.mergeBlockFormat(tint);
            }
            row = end;
        }
    }
}
