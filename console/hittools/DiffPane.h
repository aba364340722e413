// Two texts side by side, one row of each on one line, that scroll together:
// rows that differ tinted (red on the left, green on the right, grey where a
// side has no line), and the parts that differ within them marked stronger.
#pragma once

#include "HitDiff.h"

#include <QWidget>

class QPlainTextEdit;
class TDiffMarks;

class TDiffPane : public QWidget {
    Q_OBJECT
public:
    explicit TDiffPane(const QString& name, QWidget* parent = nullptr);

    void SetView(TDiffView view);
    const TDiffView& View() const { return view_; }

    QPlainTextEdit* LeftEdit = nullptr;
    QPlainTextEdit* RightEdit = nullptr;

private:
    TDiffView view_;
    TDiffMarks* leftMarks_ = nullptr;
    TDiffMarks* rightMarks_ = nullptr;
};
