#include "HitDetailForm.h"

#include "ElidedLabel.h"
#include "HitListModel.h"
#include "ui_HitDetailForm.h"

#include <QFont>
#include <QItemSelectionModel>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTableView>

#include <algorithm>

THitDetailForm::THitDetailForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::THitDetailForm>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Designer stores font sizes in points only; the layout is in pixels.
    QFont Font = font();
    Font.setPixelSize(11);
    setFont(Font);
    for (QLabel* Label : {ui->TimeLab, ui->HitLab, ui->RemoteLab})
        Label->adjustSize();
    for (TElidedLabel* Label : {ui->FileLab, ui->AnswerLab, ui->ErrorLab})
        SetLongLabel(Label, Label->text());
    for (QLabel* Caption :
         {ui->Label1, ui->Label2, ui->Label3, ui->Label4, ui->Label5, ui->Label6, ui->Label8, ui->Label7})
        FitCaption(Caption);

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
    if (const QScreen* Screen = screen())
        move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frameGeometry().size(),
                                 Screen->geometry())
                 .topLeft());
    ui->OKBut->setFocus();
    FormShow();
}

void THitDetailForm::FormShow()
{
    const int Row = SelectedRow();
    if (Row < 0)
        return;
    SetLabel(ui->TimeLab, Cell(Row, 0));
    SetLabel(ui->HitLab, Cell(Row, 1));
    SetLabel(ui->RemoteLab, Cell(Row, 2));
    SetLongLabel(ui->FileLab, Cell(Row, 3));
    ui->DataMemo->setPlainText(Cell(Row, 4));
    ui->HeaderMemo->setPlainText(Cell(Row, 5));
    // What the client got: empty until the worker has told, and for rows
    // that no client asked for, such as Startup.
    const QModelIndex First = HitList->model()->index(Row, 0, HitList->rootIndex());
    SetLongLabel(ui->AnswerLab, First.data(THitListModel::AnswerRole).toString());
    ui->AnswerMemo->setPlainText(First.data(THitListModel::AnswerHeadRole).toString());
    SetLongLabel(ui->ErrorLab, Cell(Row, 6));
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

void THitDetailForm::FitCaption(QLabel* Caption)
{
    // The captions were laid out for MS Sans Serif; a substitute font may be wider, and a
    // clipped caption would lose its first letters or its colon.
    const QSize Hint = Caption->sizeHint();
    QRect Bounds = Caption->geometry();
    const int Width = std::max(Bounds.width(), Hint.width());
    if (Caption->alignment() & Qt::AlignRight)
        Bounds.setLeft(Bounds.right() + 1 - Width);
    else
        Bounds.setWidth(Width);
    Bounds.setHeight(std::max(Bounds.height(), Hint.height()));
    Caption->setGeometry(Bounds);
}

void THitDetailForm::SetLabel(QLabel* Label, const QString& Text)
{
    Label->setText(Text);
    Label->adjustSize();
}

void THitDetailForm::SetLongLabel(TElidedLabel* Label, const QString& Text)
{
    // The right margin matches the text boxes' left one.
    const int Room = width() - ui->DataMemo->x() - Label->x();
    Label->setText(Text);
    const QSize Hint = Label->sizeHint();
    Label->resize(std::min(Hint.width(), Room), Hint.height());
    Label->SetFullText(Text);
}
