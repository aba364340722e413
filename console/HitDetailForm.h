// The hit detail dialog: shows one row of the hit list and pages through it.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QSize>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QShowEvent;
class QTableView;
class TElidedLabel;

namespace Ui {
class THitDetailForm;
}

class THitDetailForm : public QDialog {
    Q_OBJECT
public:
    explicit THitDetailForm(QWidget* parent = nullptr);
    ~THitDetailForm() override;

    // The list whose selected row the dialog shows; set before each showing, not owned.
    QTableView* HitList = nullptr;

    // Fills the seven texts, what the client got and the request's body from
    // the selected row of HitList; without a selection nothing changes.
    void FormShow();
    // Moves the selection one row down when there is one, then refills; nothing without a selection.
    void NextButClick();
    // Moves the selection one row up when there is one, then refills; nothing without a selection.
    void BackButClick();

signals:
    // Next and Back are about to read HitList: its owner brings the view up to date.
    void RowsWanted();

protected:
    void showEvent(QShowEvent* event) override;
    // Closing lets go of the bodies and their pictures.
    void done(int result) override;

private:
    // The current row of HitList when selected, else the lowest selected
    // row, or -1 when there is none.
    int SelectedRow() const;
    // The display text of one cell of HitList at the given row and column.
    QString Cell(int Row, int Column) const;
    // Makes Row the single selected row without scrolling HitList.
    void SelectRow(int Row);
    // Sets a value label's text and fits the label to it.
    static void SetLabel(QLabel* Label, const QString& Text);
    // The same for a value that may be long: the label takes the room to
    // the dialog's right margin; beyond it the text is cut with "..." and
    // shown whole in its tooltip.
    void SetLongLabel(TElidedLabel* Label, const QString& Text);
    // The height a text box needs for that many lines.
    static int MemoHeight(const QPlainTextEdit& Memo, int Lines);
    // Shares the parts' height among the text boxes and the tabs by what
    // they hold, until the operator moves a border between them.
    void ShareRoom();
    // Fits the dialog into the available area of its screen: never larger,
    // never above or left of it; centred in it.
    void FitScreen();

    std::unique_ptr<Ui::THitDetailForm> ui;
    QSize designSize_;
    bool partsMoved_ = false;
};
