#include "HitDetailForm.h"

#include "BodyView.h"
#include "ElidedLabel.h"
#include "HitListModel.h"
#include "Process.h"
#include "ScreenFit.h"
#include "ui_HitDetailForm.h"

#include <QFont>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTextDocument>

#include <algorithm>
#include <utility>

THitDetailForm::THitDetailForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::THitDetailForm>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    // Designer stores font sizes in points only; the design is in pixels.
    QFont Font = font();
    Font.setPixelSize(11);
    setFont(Font);
    for (TElidedLabel* Label : {ui->FileLab, ui->AnswerLab, ui->RequestLab, ui->ErrorLab})
        Label->SetFullText(Label->text());
    // A text box keeps two lines at least, and the tabs their bar, the
    // switch and two lines: the dialog then fits a 1366 x 768 screen at 144
    // dots per inch (911 x 512 to lay out in), its panel taken off.
    for (QPlainTextEdit* Memo : {ui->DataMemo, ui->HeaderMemo, ui->AnswerMemo})
        Memo->setMinimumHeight(MemoHeight(*Memo, 2));
    // Every part grows with the dialog; the operator moves the parts'
    // borders, and then keeps them.
    for (int Part = 0; Part < ui->PartsSplitter->count(); ++Part)
        ui->PartsSplitter->setStretchFactor(Part, 1);
    connect(ui->PartsSplitter, &QSplitter::splitterMoved, this, [this] { partsMoved_ = true; });
    designSize_ = size();

    connect(ui->OKBut, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->NextBut, &QPushButton::clicked, this, &THitDetailForm::NextButClick);
    connect(ui->BackBut, &QPushButton::clicked, this, &THitDetailForm::BackButClick);
}

THitDetailForm::~THitDetailForm() = default;

void THitDetailForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system (e.g. un-iconifying), not from a showing.
    if (event->spontaneous())
        return;
    FitScreen();
    ui->OKBut->setFocus();
    FormShow();
}

void THitDetailForm::done(int result)
{
    // A picture of a body can hold many megabytes: a closed dialog holds
    // none of them.
    for (TBodyView* View : {ui->AnswerBodyView, ui->RequestView, ui->RequestBodyView})
        View->Release();
    dorvel::ReleaseFreeMemory();
    QDialog::done(result);
}

int THitDetailForm::MemoHeight(const QPlainTextEdit& Memo, int Lines)
{
    // Half a line more: the box scrolls for a line it shows only just.
    const int Line = Memo.fontMetrics().lineSpacing();
    return Lines * Line + Line / 2 + 2 * Memo.frameWidth() + static_cast<int>(2 * Memo.document()->documentMargin());
}

void THitDetailForm::ShareRoom()
{
    // The room goes to what has content: a text box as tall as its lines up
    // to a third of the parts' height, two lines when it is empty; the tabs
    // with the bodies take the rest. Once the operator has moved a border,
    // the parts stay as they were put.
    QSplitter* Parts = ui->PartsSplitter;
    if (partsMoved_ || Parts->height() <= 0)
        return;
    const int Room = Parts->height() - (Parts->count() - 1) * Parts->handleWidth();
    QList<int> Sizes;
    int Used = 0;
    for (QPlainTextEdit* Memo : {ui->DataMemo, ui->HeaderMemo, ui->AnswerMemo}) {
        QWidget* Part = Memo->parentWidget();
        // The caption and the margins around the box.
        const int Around = Part->minimumSizeHint().height() - Memo->minimumHeight();
        const int Lines = Memo->toPlainText().isEmpty() ? 2 : std::max(2, Memo->blockCount());
        const int Size = std::min(Around + MemoHeight(*Memo, Lines), std::max(Part->minimumSizeHint().height(), Room / 3));
        Sizes << Size;
        Used += Size;
    }
    Sizes << std::max(ui->ExchangeTabs->minimumSizeHint().height(), Room - Used);
    Parts->setSizes(Sizes);
}

void THitDetailForm::FitScreen()
{
    // The design's size, or what the operator made it.
    FitToScreen(*this, isVisible() && size() != designSize_ ? size() : designSize_, minimumSize());
}

void THitDetailForm::FormShow()
{
    const int Row = SelectedRow();
    if (Row < 0)
        return;
    const QModelIndex First = HitList->model()->index(Row, 0, HitList->rootIndex());
    SetLabel(ui->TimeLab, Cell(Row, 0));
    // A hit this program sent again says from which: "12 (resent from hit 7)".
    const QString ResentFrom = First.data(THitListModel::ResentFromRole).toString();
    SetLabel(ui->HitLab, ResentFrom.isEmpty() ? Cell(Row, 1)
                                              : QStringLiteral("%1 (%2%3)").arg(Cell(Row, 1), ResentFrom.left(1).toLower(),
                                                                                ResentFrom.mid(1)));
    SetLabel(ui->RemoteLab, Cell(Row, 2));
    SetLongLabel(ui->FileLab, Cell(Row, 3));
    ui->DataMemo->setPlainText(Cell(Row, 4));
    ui->HeaderMemo->setPlainText(Cell(Row, 5));
    // What the client got: empty until the worker has told, and for rows
    // that no client asked for, such as Startup.
    SetLongLabel(ui->AnswerLab, First.data(THitListModel::AnswerRole).toString());
    ui->AnswerMemo->setPlainText(First.data(THitListModel::AnswerHeadRole).toString());
    // A file's body is read from the file; only when it gives no bytes can
    // the file have changed, so only then is it asked again why.
    const QByteArray AnswerBody = First.data(THitListModel::AnswerBodyRole).toByteArray();
    ui->AnswerBodyView->SetBytes(AnswerBody, First.data(THitListModel::AnswerBodySizeRole).toULongLong(), true,
                                 AnswerBody.isEmpty() ? First.data(THitListModel::AnswerBodyNoteRole).toString()
                                                      : QString());
    SetLongLabel(ui->RequestLab, First.data(THitListModel::RequestLineRole).toString());
    const QByteArray Request = First.data(THitListModel::RequestRole).toByteArray();
    const uint64_t RequestSize = First.data(THitListModel::RequestSizeRole).toULongLong();
    ui->RequestView->SetBytes(Request, RequestSize, false);
    // The body apart, in the same views as the answer's (a posted picture
    // shows as one): what arrived after the head.
    const auto Kept = static_cast<uint64_t>(Request.size());
    const uint64_t HeadSize = std::min<uint64_t>(First.data(THitListModel::RequestBodyStartRole).toULongLong(), Kept);
    // A head cut before its end has no body in sight.
    const bool HeadWhole = HeadSize < Kept || RequestSize <= Kept;
    ui->RequestBodyView->SetBytes(Request.mid(static_cast<qsizetype>(HeadSize)),
                                  HeadWhole && RequestSize > HeadSize ? RequestSize - HeadSize : 0, true);
    SetLongLabel(ui->ErrorLab, Cell(Row, 6));
    ShareRoom();
}

void THitDetailForm::NextButClick()
{
    emit RowsWanted();
    const int Row = SelectedRow();
    if (Row < 0)
        return;
    if (Row + 1 < HitList->model()->rowCount(HitList->rootIndex()))
        SelectRow(Row + 1);
    FormShow();
}

void THitDetailForm::BackButClick()
{
    emit RowsWanted();
    const int Row = SelectedRow();
    if (Row < 0)
        return;
    if (Row - 1 >= 0)
        SelectRow(Row - 1);
    FormShow();
}

int THitDetailForm::SelectedRow() const
{
    if (!HitList || !HitList->selectionModel())
        return -1;
    // The current row when it is selected: with several rows selected, the
    // one the operator came to last.
    const QModelIndex Current = HitList->selectionModel()->currentIndex();
    if (Current.isValid() && HitList->selectionModel()->isRowSelected(Current.row(), Current.parent()))
        return Current.row();
    const QModelIndexList Rows = HitList->selectionModel()->selectedRows();
    if (Rows.isEmpty())
        return -1;
    return std::min_element(Rows.begin(), Rows.end(),
                            [](const QModelIndex& A, const QModelIndex& B) { return A.row() < B.row(); })
        ->row();
}

QString THitDetailForm::Cell(int Row, int Column) const
{
    // The whole text of the row; a list cell shows only its start.
    return HitList->model()->index(Row, Column, HitList->rootIndex()).data(Qt::EditRole).toString();
}

void THitDetailForm::SelectRow(int Row)
{
    QItemSelectionModel* Selection = HitList->selectionModel();
    const QModelIndex Target = HitList->model()->index(
        Row, std::max(Selection->currentIndex().column(), 0), HitList->rootIndex());
    // The view scrolls to every new current index; the operator's list must stay where it is.
    const bool AutoScroll = HitList->hasAutoScroll();
    HitList->setAutoScroll(false);
    Selection->setCurrentIndex(Target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    HitList->setAutoScroll(AutoScroll);
}

void THitDetailForm::SetLabel(QLabel* Label, const QString& Text)
{
    Label->setText(Text);
    Label->adjustSize();
}

void THitDetailForm::SetLongLabel(TElidedLabel* Label, const QString& Text)
{
    // The layout gives it the room to the dialog's right margin.
    Label->SetFullText(Text);
}
