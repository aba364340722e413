#include "HitDetailForm.h"

#include "BodyView.h"
#include "ElidedLabel.h"
#include "HitListModel.h"
#include "ui_HitDetailForm.h"

#include <QFont>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QTabWidget>
#include <QShowEvent>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <utility>

THitDetailForm::THitDetailForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::THitDetailForm>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    // Designer stores font sizes in points only; the layout is in pixels.
    QFont Font = font();
    Font.setPixelSize(11);
    setFont(Font);
    for (QLabel* Label : {ui->TimeLab, ui->HitLab, ui->RemoteLab})
        Label->adjustSize();
    for (TElidedLabel* Label : {ui->FileLab, ui->AnswerLab, ui->RequestLab, ui->ErrorLab})
        SetLongLabel(Label, Label->text());
    for (QLabel* Caption : {ui->Label1, ui->Label2, ui->Label3, ui->Label4, ui->Label5, ui->Label6,
                            ui->Label8, ui->Label9, ui->Label7})
        FitCaption(Caption);
    // A caption widened for a wider font pushes its value along its line.
    for (auto [Caption, Value] : {std::pair<QLabel*, QLabel*>{ui->Label8, ui->AnswerLab},
                                  {ui->Label9, ui->RequestLab}, {ui->Label7, ui->ErrorLab}})
        Value->move(std::max(Value->x(), Caption->geometry().right() + 5), Value->y());

    designSize_ = size();
    // A text box keeps two lines at least, and the tabs their bar, the
    // switch and two lines: the dialog then fits a 1366 x 768 screen at
    // 144 dots per inch (911 x 512 to lay out in), its panel taken off.
    const int Lines = 2 * ui->DataMemo->fontMetrics().lineSpacing() + 2 * ui->DataMemo->frameWidth() + 4;
    for (QWidget* Control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const bool Grows = qobject_cast<QPlainTextEdit*>(Control) || Control == ui->ExchangeTabs;
        const int Least = Control == ui->ExchangeTabs ? ui->ExchangeTabs->minimumSizeHint().height() : Lines;
        places_.push_back({Control, Control->geometry(), Grows, std::min(Least, Control->height())});
    }
    std::sort(places_.begin(), places_.end(),
              [](const Place& A, const Place& B) { return A.Design.top() < B.Design.top(); });
    // As narrow as keeps the buttons and captions whole; as low as the text
    // boxes allow.
    int Shrink = 0;
    for (const Place& P : places_)
        if (P.Grows)
            Shrink += P.Design.height() - P.Least;
    const int ButtonsRight = ui->BackBut->geometry().right() + 1 - designSize_.width() / 2;
    setMinimumSize(std::max(2 * (ButtonsRight + ui->DataMemo->x()), 2 * ui->Label2->geometry().right()),
                   designSize_.height() - Shrink);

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

void THitDetailForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayOut();
}

void THitDetailForm::FitScreen()
{
    const QScreen* Screen = screen();
    if (!Screen)
        return;
    const QRect Room = Screen->availableGeometry();
    // The frame's own size, known once the window system has framed the
    // dialog; until then none.
    const QSize Frame = frameGeometry().size() - size();
    const QSize Most = Room.size() - Frame;
    // The design's size, or what the operator made it, within the room.
    const QSize Wanted = isVisible() && size() != designSize_ ? size() : designSize_;
    resize(Wanted.boundedTo(Most).expandedTo(minimumSize().boundedTo(Most)));
    QRect Placed = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frameGeometry().size(), Room);
    Placed.moveLeft(std::max(Placed.left(), Room.left()));
    Placed.moveTop(std::max(Placed.top(), Room.top()));
    move(Placed.topLeft());
}

void THitDetailForm::LayOut()
{
    if (places_.empty())
        return;
    const int Wider = width() - designSize_.width();
    // The height above or below the design's, shared out among the growing
    // controls from the top: each gives up at most down to its least.
    std::vector<int> Extra(places_.size(), 0);
    int Growing = 0;
    for (const Place& P : places_)
        Growing += P.Grows ? 1 : 0;
    int Left = height() - designSize_.height();
    for (size_t I = 0; I < places_.size() && Growing > 0; ++I) {
        if (!places_[I].Grows)
            continue;
        int Share = Left / Growing;
        if (Left < 0)
            Share = std::max(Share, places_[I].Least - places_[I].Design.height());
        Extra[I] = Share;
        Left -= Share;
        --Growing;
    }
    // A shrink the earlier ones could not take falls to the last ones that can.
    for (size_t I = places_.size(); I-- > 0 && Left < 0;) {
        if (!places_[I].Grows)
            continue;
        const int More = std::max(Left, places_[I].Least - places_[I].Design.height() - Extra[I]);
        Extra[I] += More;
        Left -= More;
    }
    for (size_t I = 0; I < places_.size(); ++I) {
        const Place& P = places_[I];
        int Down = 0;
        for (size_t J = 0; J < places_.size(); ++J)
            if (places_[J].Grows && places_[J].Design.bottom() < P.Design.top())
                Down += Extra[J];
        if (P.Grows)
            P.Control->setGeometry(P.Design.x(), P.Design.y() + Down, P.Design.width() + Wider,
                                   P.Design.height() + Extra[I]);
        else if (qobject_cast<QPushButton*>(P.Control))
            P.Control->move(P.Design.x() + Wider / 2, P.Design.y() + Down);
        else
            P.Control->move(P.Control->x(), P.Design.y() + Down);
    }
    for (TElidedLabel* Label : {ui->FileLab, ui->AnswerLab, ui->RequestLab, ui->ErrorLab})
        SetLongLabel(Label, Label->FullText());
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
    ui->AnswerBodyView->SetBytes(First.data(THitListModel::AnswerBodyRole).toByteArray(),
                                 First.data(THitListModel::AnswerBodySizeRole).toULongLong(), true);
    SetLongLabel(ui->RequestLab, First.data(THitListModel::RequestLineRole).toString());
    ui->RequestView->SetBytes(First.data(THitListModel::RequestRole).toByteArray(),
                              First.data(THitListModel::RequestSizeRole).toULongLong(), false);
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
