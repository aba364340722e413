// The hit detail dialog against a real hit list view, on the offscreen platform.
#include "WindowFixture.h"
#include "HitDetailForm.h"
#include "Loopback.h"
#include "MainForm.h"
#include "QtDispatcher.h"

#include "BodyView.h"
#include "ElidedLabel.h"

#include <QAction>
#include <QBuffer>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using dorvel::test::AddHit;
using dorvel::test::AnswerWith;
using dorvel::test::ClientHit;

namespace {

// The seven texts of one hit list row: the time stamp, then Hit, Remote Host, Message, Data,
// Headers and Error.
QStringList RowTexts(int Row)
{
    const QString N = QString::number(Row);
    // The row number is padded to two digits as the seconds, so row 3 reads 10:11:03. Odd rows
    // carry an error text and even rows an empty one, so a step of one row also switches ErrorLab
    // between text and nothing. The headers hold a CRLF on purpose, which AsShown folds before a
    // comparison.
    return {QStringLiteral("2024/03/05 10:11:%1").arg(Row, 2, 10, QLatin1Char('0')),
            N,
            "client" + N,
            "page" + N + ".htm",
            "q=" + N,
            "Host: server\r\nX-Row: " + N,
            Row % 2 ? "Failure " + N + " --> Data Thread" : QString()};
}

// A hit list laid out like the main window's: caption column, then the six sub-items.
struct HitListFixture {
    // Declared before the view, so it is destroyed after it and the view never outlives its model.
    // It starts with no rows and seven columns, one for each text of RowTexts.
    QStandardItemModel Model{0, 7};
    QTableView View;

    explicit HitListFixture(int Rows)
    {
        View.setModel(&Model);
        View.setSelectionBehavior(QAbstractItemView::SelectRows);
        View.setSelectionMode(QAbstractItemView::SingleSelection);
        for (int Row = 0; Row < Rows; ++Row)
            AddRow(RowTexts(Row));
    }

    // Appends one row from the texts in column order. The items are created with new and handed
    // over to the model, which deletes them with the row.
    void AddRow(const QStringList& Texts)
    {
        QList<QStandardItem*> Items;
        for (const QString& Text : Texts)
            Items.append(new QStandardItem(Text));
        Model.appendRow(Items);
    }

    // Selects Row the way a click does.
    void Select(int Row)
    {
        // The Rows flag selects all seven columns, which selectedRows() needs before it reports a
        // row. ClearAndSelect drops the row selected before, and the current index moves along
        // with the selection.
        View.selectionModel()->setCurrentIndex(Model.index(Row, 0), QItemSelectionModel::ClearAndSelect
                                                                        | QItemSelectionModel::Rows);
    }

    // Gives the selected rows as plain numbers, so that a test can compare the selection with a
    // list; an empty list means nothing is selected.
    QList<int> SelectedRows() const
    {
        QList<int> Rows;
        for (const QModelIndex& Index : View.selectionModel()->selectedRows())
            Rows.append(Index.row());
        return Rows;
    }
};

// Searches all descendants by type and object name, so a control nested in a splitter or a tab
// page is found too. The result is null when no child has both, and most callers use it unchecked,
// so the names here must follow the names the dialog sets.
template <class T> T* Child(const QWidget& Parent, const char* Name)
{
    return Parent.findChild<T*>(QLatin1String(Name));
}

// What the dialog shows, in row order; the memos give their lines joined by LF.
QStringList Shown(const THitDetailForm& Dialog)
{
    // The order is that of the list's columns, so the result compares directly with a row's texts:
    // four labels, the two memos, then the error.
    QStringList Texts;
    for (const char* Name : {"TimeLab", "HitLab", "RemoteLab", "FileLab"})
        Texts.append(Child<QLabel>(Dialog, Name)->text());
    Texts.append(Child<QPlainTextEdit>(Dialog, "DataMemo")->toPlainText());
    Texts.append(Child<QPlainTextEdit>(Dialog, "HeaderMemo")->toPlainText());
    Texts.append(Child<QLabel>(Dialog, "ErrorLab")->text());
    return Texts;
}

// A row's texts as the memos give them back.
QStringList AsShown(QStringList Texts)
{
    // Entries 4 and 5 are Data and Headers, the two shown in memos. A memo splits its text into
    // blocks and toPlainText() joins them with LF, so "Host: server\r\nX-Row: 3" comes back as
    // "Host: server\nX-Row: 3". The list needs at least six entries.
    Texts[4].replace("\r\n", "\n");
    Texts[5].replace("\r\n", "\n");
    return Texts;
}

// How a control's size relates to its design size.
enum class Sizing { Fixed, FitsText, GrowsToText, SpansWidth };

// The real main window, started in a temp folder on any free port, with its dialog wired as
// the program entry wires it.
struct MainWindowFixture {
    // The order of these fields matters: the window is built on the folder and the dispatcher, so
    // both come first and are destroyed after it.
    dorvel::test::TempFolder Folder;
    TQtDispatcher Dispatcher;
    std::unique_ptr<TMainForm> Form;
    // Belongs to the window and is only borrowed here; it must not be used once Form has been
    // reset.
    THitDetailForm* Dialog = nullptr;

    MainWindowFixture()
    {
        // The port file is written before the window is constructed, so it is already there
        // whenever the window looks for it. A free port is asked for each time, which keeps the
        // tests clear of a port in use.
        Folder.Write("HttpPort.txt", std::to_string(dorvel::test::FreePort()) + "\r\n");
        Form = std::make_unique<TMainForm>(std::vector<std::string>{}, Dispatcher);
        Dialog = Form->HitDetailForm();
        Dispatcher.SetRunning(true);
    }
    // Takes the window down while the dispatcher still counts as running, and only then marks it
    // stopped. The reset is explicit because the members alone would be destroyed after this body,
    // with the dispatcher already stopped.
    ~MainWindowFixture()
    {
        Form.reset();
        Dispatcher.SetRunning(false);
    }

    // Waits until the model has the row, then selects it as HitListFixture does. A failed wait is
    // recorded and leaves this helper only, not the test that called it.
    void Select(int Row)
    {
        // The view learns of new rows at the drawing tick.
        QVERIFY(QTest::qWaitFor([&] { return Row < Form->Feed().Rows()->rowCount(); }));
        dorvel::test::Widget<QTableView>(*Form, "ListView1")->selectionModel()->setCurrentIndex(
            Form->Feed().Rows()->index(Row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Reads the seven columns from the feed's model and folds line ends through AsShown, so the
    // result can be held against Shown().
    QStringList Row(int Row) const
    {
        QStringList Texts;
        for (int Column = 0; Column < 7; ++Column)
            Texts.append(Form->Feed().Rows()->index(Row, Column).data().toString());
        return AsShown(Texts);
    }

    QList<int> SelectedRows() const
    {
        QList<int> Rows;
        for (const QModelIndex& Index : dorvel::test::Widget<QTableView>(*Form, "ListView1")->selectionModel()->selectedRows())
            Rows.append(Index.row());
        return Rows;
    }

    // Double-clicks the list; Inside runs in the dialog's loop, and the dialog is closed after it.
    // Returns whether the dialog opened.
    bool Open(const std::function<void()>& Inside)
    {
        // Stays false when the double-click opens no dialog, since the timer's function then does
        // not run before the return.
        bool Opened = false;
        // The double-click handler blocks in the dialog's own event loop, so the work has to be
        // queued before it is called. The zero timer then fires inside that loop, with the dialog
        // on screen.
        QTimer::singleShot(0, Dialog, [&] {
            Opened = Dialog->isVisible();
            Inside();
            // Inside may have closed the dialog already. Otherwise it is accepted here, as the
            // call below returns only when the dialog's loop ends.
            if (Dialog->isVisible())
                Dialog->accept();
        });
        Form->ListView1DblClick();
        return Opened;
    }
};

// Where a control lies in the dialog.
QRect InDialog(const QWidget& Dialog, const QWidget* Control)
{
    // A control can sit inside a splitter or another container, where its own position is relative
    // to that parent. Mapping to the dialog puts all controls in one coordinate system, so their
    // edges can be compared.
    return QRect(Control->mapTo(&Dialog, QPoint(0, 0)), Control->size());
}

// The dialog's controls by the line they take, top to bottom.
const std::vector<std::pair<const char*, int>>& DialogLines()
{
    // The numbers are the same as the line column of layout_data, and layout() compares the two. A
    // control that is added or moved has to change in both tables, with the lines after it
    // renumbered.
    static const std::vector<std::pair<const char*, int>> Lines{
        {"Label1", 0}, {"TimeLab", 0}, {"Label3", 1}, {"HitLab", 1}, {"Label2", 2}, {"RemoteLab", 2},
        {"Label4", 3}, {"FileLab", 3}, {"Label5", 4}, {"DataMemo", 5}, {"Label6", 6}, {"HeaderMemo", 7},
        {"Label8", 8}, {"AnswerLab", 8}, {"AnswerMemo", 9}, {"ExchangeTabs", 10}, {"Label9", 11},
        {"RequestLab", 11}, {"Label7", 12}, {"ErrorLab", 12}, {"OKBut", 13}, {"NextBut", 13}, {"BackBut", 13}};
    return Lines;
}

// A small picture's bytes in one of Qt's formats.
QByteArray PictureBytes(const char* Format, QSize Size = QSize(64, 48))
{
    // Encodes an image of a single colour in memory. The size is a parameter because tests check
    // it again after decoding, for example 64 x 48 in the request body's note.
    QImage Image(Size, QImage::Format_RGB32);
    Image.fill(QColor(40, 120, 200));
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, Format);
    return Bytes;
}

// The texts with a mnemonic ("&Next") that a window shows at once, its
// menu bar's included, each as "Alt+N: NextBut".
QStringList MnemonicsShown(const QWidget& Window)
{
    QStringList Found;
    // Keeps only texts that have a mnemonic: a text without an ampersand gives an empty key
    // sequence and is dropped. The owner's name goes behind the key, so that a clash can say who
    // takes part in it.
    const auto Add = [&](const QString& Text, const QString& Owner) {
        const QKeySequence Key = QKeySequence::mnemonic(Text);
        if (!Key.isEmpty())
            Found << Key.toString() + QStringLiteral(": ") + Owner;
    };
    for (const QWidget* Widget : Window.findChildren<QWidget*>()) {
        // Another window's widgets (the dialog is the main window's child),
        // and widgets not shown now, take no keys here.
        if (Widget->window() != &Window || !Widget->isVisible())
            continue;
        // A widget without an object name is reported by its class name, so a failure message
        // still points somewhere.
        const QString Owner = Widget->objectName().isEmpty() ? QString::fromLatin1(Widget->metaObject()->className())
                                                             : Widget->objectName();
        // The branches are tried in this order. A label counts only with a buddy, because its key
        // does nothing but move the focus there.
        if (const auto* Button = qobject_cast<const QAbstractButton*>(Widget))
            Add(Button->text(), Owner);
        else if (const auto* Label = qobject_cast<const QLabel*>(Widget); Label && Label->buddy())
            Add(Label->text(), Owner);
        else if (const auto* Bar = qobject_cast<const QTabBar*>(Widget)) {
            // A hidden or disabled tab does not answer to its key, so it cannot clash with another
            // control.
            for (int Tab = 0; Tab < Bar->count(); ++Tab)
                if (Bar->isTabVisible(Tab) && Bar->isTabEnabled(Tab))
                    Add(Bar->tabText(Tab), Owner + QStringLiteral(" tab ") + QString::number(Tab));
        } else if (const auto* MenuBar = qobject_cast<const QMenuBar*>(Widget)) {
            // The menu bar's titles are actions and not child widgets, so the widget loop would
            // miss their keys.
            for (const QAction* Action : MenuBar->actions())
                if (Action->isVisible())
                    Add(Action->text(), QStringLiteral("menu ") + Action->text());
        }
    }
    return Found;
}

// The keys taken twice, with all that take them.
QStringList Clashes(QStringList Found)
{
    // Each text starts with its key, so sorting puts equal keys next to each other and comparing
    // neighbours is enough. "Alt+B: BackBut" beside "Alt+B: TextBut" gives one entry naming both;
    // three owners of one key give two entries. An empty or single-entry list gives none.
    Found.sort();
    QStringList Twice;
    for (qsizetype At = 1; At < Found.size(); ++At)
        if (Found[At].section(':', 0, 0) == Found[At - 1].section(':', 0, 0))
            Twice << Found[At - 1] + QStringLiteral(" / ") + Found[At];
    return Twice;
}

// What Shown() gives for a dialog never filled: the labels still show their own object names and
// the two memos are empty. Tests use it to prove that nothing was written.
const QStringList DesignTexts{"TimeLab", "HitLab", "RemoteLab", "FileLab", "", "", "ErrorLab"};

// Clicks through the button's own click(), which acts at once and needs neither an active window
// nor a mouse position. A disabled button ignores it.
void Click(const THitDetailForm& Dialog, const QString& Button)
{
    Child<QPushButton>(Dialog, Button.toLatin1().constData())->click();
}

} // namespace

// The first four tests look at a bare dialog. Those from openingFocusesOkEachTime to
// applicationQuitClosesDialog attach it to a HitListFixture, and the rest go through the real main
// window with MainWindowFixture. Qt Test runs the private slots in the order declared here, and
// calls a slot once per row of the _data slot with the same name.
class HitDetailFormTests : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void placesOnALine();
    void dialogFrame();
    void tabOrder();
    void openingFocusesOkEachTime();
    void noSelectionChangesNothing_data();
    void noSelectionChangesNothing();
    void paging_data();
    void paging();
    void nextThenOkLeavesNextRowSelected();
    void pagingDoesNotScrollList_data();
    void pagingDoesNotScrollList();
    void headerLinesShowAsLines();
    void startupRow();
    void valueLabelsFitTheirText_data();
    void valueLabelsFitTheirText();
    void rowAddedWhileOpenIsReachedWithNext();
    void emptiedListChangesNothing_data();
    void emptiedListChangesNothing();
    void applicationQuitClosesDialog();
    void mainWindowWithoutSelectionOpensNothing();
    void mainWindowStartupRow();
    void mainWindowRowAddedWhileOpenIsReachedWithNext();
    void mainWindowEmptiedListChangesNothing_data();
    void mainWindowEmptiedListChangesNothing();
    void mainWindowQuitWhileOpenEndsProgram();
    void everyMnemonicIsUniqueInItsWindow();
    void requestBodyShowsAsTheAnswersBodyDoes();
    void roomGoesToWhatHasContentAndTheOperatorMovesIt();
    void closingLetsGoOfTheBodiesAndPictures();
};

// One row for each control in DialogLines(). The row's tag is the control's object name, which
// layout() reads back to find it, so a tag is not free text here.
void HitDetailFormTests::layout_data()
{
    // line: the controls' line from the top; controls of one line share it
    // left to right in table order.
    QTest::addColumn<int>("line");
    QTest::addColumn<Sizing>("sizing");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("rightAligned");

    // Short names for the table below. Fits demands exactly the size hint, while Grows accepts
    // more; FileLab is in the second group although the three values above it are in the first.
    const Sizing Fixed = Sizing::Fixed, Fits = Sizing::FitsText, Grows = Sizing::GrowsToText, Spans = Sizing::SpansWidth;
    QTest::newRow("Label1") << 0 << Grows << "Time:" << true << true;
    QTest::newRow("TimeLab") << 0 << Fits << "TimeLab" << false << false;
    QTest::newRow("Label3") << 1 << Grows << "Hit:" << true << true;
    QTest::newRow("HitLab") << 1 << Fits << "HitLab" << false << false;
    QTest::newRow("Label2") << 2 << Grows << "Remote Host:" << true << true;
    QTest::newRow("RemoteLab") << 2 << Fits << "RemoteLab" << false << false;
    QTest::newRow("Label4") << 3 << Grows << "File:" << true << true;
    QTest::newRow("FileLab") << 3 << Grows << "FileLab" << false << false;
    QTest::newRow("Label5") << 4 << Grows << "Data:" << true << false;
    QTest::newRow("DataMemo") << 5 << Spans << "" << false << false;
    QTest::newRow("Label6") << 6 << Grows << "Headers:" << true << false;
    QTest::newRow("HeaderMemo") << 7 << Spans << "" << false << false;
    // What the client got, under Headers.
    QTest::newRow("Label8") << 8 << Grows << "Answer:" << true << false;
    QTest::newRow("AnswerLab") << 8 << Grows << "AnswerLab" << false << false;
    QTest::newRow("AnswerMemo") << 9 << Spans << "" << false << false;
    // The answer's body, the request as it arrived and its body in tabs,
    // then the request's line.
    QTest::newRow("ExchangeTabs") << 10 << Spans << "" << false << false;
    QTest::newRow("Label9") << 11 << Grows << "Request:" << true << false;
    QTest::newRow("RequestLab") << 11 << Grows << "RequestLab" << false << false;
    QTest::newRow("Label7") << 12 << Grows << "Error:" << true << false;
    QTest::newRow("ErrorLab") << 12 << Grows << "ErrorLab" << false << false;
    QTest::newRow("OKBut") << 13 << Fixed << "OK" << false << false;
    QTest::newRow("NextBut") << 13 << Fixed << "&Next" << false << false;
    QTest::newRow("BackBut") << 13 << Fixed << "&Back" << false << false;
}

// Builds a new dialog for each row of the table and checks one control: its place among all the
// others, its size rule, its font and then what is particular to its kind.
void HitDetailFormTests::layout()
{
    QFETCH(int, line);
    QFETCH(Sizing, sizing);
    QFETCH(QString, text);
    QFETCH(bool, bold);
    QFETCH(bool, rightAligned);

    THitDetailForm Dialog;
    Dialog.show();
    // Checked first because the right edge expected further down is worked out from this width.
    QCOMPARE(Dialog.size(), QSize(619, 773));
    const QWidget* Control = Child<QWidget>(Dialog, QTest::currentDataTag());
    QVERIFY(Control);
    QVERIFY(Control->isVisible());
    const QRect Actual = InDialog(Dialog, Control);
    QVERIFY(QRect(QPoint(0, 0), Dialog.size()).contains(Actual));
    // Below every control of the lines above it, above every one of the
    // lines below it; right of the controls before it on its line.
    for (const auto& [Name, Line] : DialogLines()) {
        // Visits every control in the table, the tested one included. Controls on the same line
        // pass through both branches untouched; placesOnALine compares those sideways.
        const QWidget* Other = Child<QWidget>(Dialog, Name);
        const QRect Place = InDialog(Dialog, Other);
        if (Line < line)
            QVERIFY2(Place.bottom() < Actual.top(), Name);
        else if (Line > line)
            QVERIFY2(Place.top() > Actual.bottom(), Name);
    }
    // Each case is a different strictness: an exact size in pixels, exactly the size hint, at
    // least a hint, or exact left and right edges.
    switch (sizing) {
    case Sizing::Fixed:
        QCOMPARE(Actual.size(), QSize(75, 25));
        break;
    case Sizing::FitsText:
        QCOMPARE(Actual.size(), Control->sizeHint());
        break;
    case Sizing::GrowsToText:
        // Only the minimum hint is asked of the width, since an elided label may be narrower than
        // its full text. Plain labels meet the stricter check against the full hint further down.
        QVERIFY(Actual.width() >= Control->minimumSizeHint().width());
        QVERIFY(Actual.height() >= Control->sizeHint().height());
        break;
    case Sizing::SpansWidth:
        // The dialog's width within its margins.
        QCOMPARE(Actual.left(), 8);
        // QRect::right() is the last pixel inside the rectangle, hence 9 for a margin of 8. With a
        // width of 619 the box runs from 8 to 610, which leaves 8 pixels free on either side.
        QCOMPARE(Actual.right(), Dialog.width() - 9);
        break;
    }
    QCOMPARE(Control->font().bold(), bold);
    // The kinds are tried in turn, and what is neither a label, a push button nor a tab widget has
    // to be one of the memos.
    if (const auto* Label = qobject_cast<const QLabel*>(Control)) {
        QCOMPARE(Label->text(), text);
        QCOMPARE(bool(Label->alignment() & Qt::AlignRight), rightAligned);
        if (!qobject_cast<const TElidedLabel*>(Control))
            QVERIFY(Actual.width() >= Control->sizeHint().width());
    } else if (const auto* Button = qobject_cast<const QPushButton*>(Control)) {
        QCOMPARE(Button->text(), text);
    } else if (const auto* Tabs = qobject_cast<const QTabWidget*>(Control)) {
        // The ampersands belong to the expected texts, as they set the tabs' keys. The answer's
        // body must be the tab in front when the dialog opens.
        QCOMPARE(Tabs->count(), 3);
        QCOMPARE(Tabs->tabText(0), QStringLiteral("&Answer body"));
        QCOMPARE(Tabs->tabText(1), QStringLiteral("&Request as received"));
        QCOMPARE(Tabs->tabText(2), QStringLiteral("Request b&ody"));
        QCOMPARE(Tabs->currentIndex(), 0);
    } else {
        const auto* Memo = qobject_cast<const QPlainTextEdit*>(Control);
        QVERIFY(Memo);
        QVERIFY(Memo->isReadOnly());
        QCOMPARE(Memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(Memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
}

void HitDetailFormTests::placesOnALine()
{
    THitDetailForm Dialog;
    Dialog.show();
    // Looks a control up by name and gives its rectangle in the dialog's coordinates, so the
    // checks below read as plain comparisons of edges.
    const auto At = [&](const char* Name) { return InDialog(Dialog, Child<QWidget>(Dialog, Name)); };
    // The four facts at the top: captions right-aligned to one edge, values
    // from one edge after them, each pair on one line.
    const char* Captions[] = {"Label1", "Label3", "Label2", "Label4"};
    const char* Values[] = {"TimeLab", "HitLab", "RemoteLab", "FileLab"};
    for (int Fact = 0; Fact < 4; ++Fact) {
        // Label2 holds the longest of the four captions, so the others are measured against its
        // right edge. For Label2 itself this compares the edge with itself.
        QCOMPARE(At(Captions[Fact]).right(), At("Label2").right());
        QCOMPARE(At(Values[Fact]).left(), At("TimeLab").left());
        QCOMPARE(At(Values[Fact]).top(), At(Captions[Fact]).top());
        QVERIFY(At(Values[Fact]).left() > At(Captions[Fact]).right());
    }
    // Captions of the boxes and the lines below start at the boxes' edge;
    // a value follows its caption on the line.
    for (const char* Caption : {"Label5", "Label6", "Label8", "Label9", "Label7"})
        QCOMPARE(At(Caption).left(), 8);
    // The first pair is written out so that the element type can be deduced from it; the other two
    // braces then convert to that type.
    for (auto [Caption, Value] : {std::pair{"Label8", "AnswerLab"}, {"Label9", "RequestLab"}, {"Label7", "ErrorLab"}}) {
        QVERIFY(At(Value).left() > At(Caption).right());
        QCOMPARE(At(Value).top(), At(Caption).top());
        // To the boxes' right edge.
        QCOMPARE(At(Value).right(), Dialog.width() - 9);
    }
    // OK in the middle, Next and Back after it.
    QVERIFY(qAbs(At("OKBut").center().x() - Dialog.width() / 2) <= 1);
    // Strictly greater, so the buttons neither overlap nor share a column of pixels.
    QVERIFY(At("NextBut").left() > At("OKBut").right());
    QVERIFY(At("BackBut").left() > At("NextBut").right());
}

void HitDetailFormTests::dialogFrame()
{
    THitDetailForm Dialog;
    QCOMPARE(Dialog.windowTitle(), QStringLiteral("Hit Detail"));
    // Resizable, down to a size that keeps every control and two lines
    // of each text box.
    QVERIFY(Dialog.minimumWidth() < 619 && Dialog.minimumHeight() < 582);
    // QWIDGETSIZE_MAX is Qt's value for a widget without an upper limit, so this says that nobody
    // has capped the size.
    QCOMPARE(Dialog.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    const Qt::WindowFlags Flags = Dialog.windowFlags();
    QVERIFY(!(Flags & Qt::MSWindowsFixedSizeDialogHint));
    QVERIFY(Flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(Flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(Flags & Qt::WindowMaximizeButtonHint));
    // family() gives the name that was asked for, not the font found for it, so this holds on a
    // machine where that font is not installed.
    QCOMPARE(Dialog.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(Dialog.font().pixelSize(), 11);
    QVERIFY(Child<QPushButton>(Dialog, "OKBut")->isDefault());

    // The design's size where the screen has room for it, centred in the
    // screen's available area.
    Dialog.move(3, 4);
    // The dialog was moved to a corner just before, so the centring checked below can only come
    // from showing it.
    Dialog.show();
    // A condition of the test rather than of the dialog: the full height of 773 can be expected
    // only where the screen has room for it.
    QVERIFY(Dialog.screen()->availableGeometry().height() >= 800);
    QCOMPARE(Dialog.size(), QSize(619, 773));
    const QPoint Offset = Dialog.frameGeometry().center() - Dialog.screen()->availableGeometry().center();
    // Two pixels of slack in all, because the centre of a rectangle with an even width or height
    // is rounded to a whole pixel.
    QVERIFY2(Offset.manhattanLength() <= 2, qPrintable(QString("off centre by %1, %2").arg(Offset.x()).arg(Offset.y())));
}

void HitDetailFormTests::tabOrder()
{
    THitDetailForm Dialog;
    QWidget* Start = Child<QWidget>(Dialog, "DataMemo");
    QStringList Order;
    // The focus chain is a ring, so the walk may start anywhere and ends when it is back at the
    // start. Starting at DataMemo makes that the first name and BackBut the last.
    QWidget* Widget = Start;
    do {
        // The tab bar's own parts are Qt's.
        if (Widget->focusPolicy() & Qt::TabFocus && !Widget->objectName().startsWith("qt_")
            && !Widget->objectName().startsWith("Scroll"))
            Order.append(Widget->objectName());
        Widget = Widget->nextInFocusChain();
    } while (Widget != Start);
    // The tabs with the answer's body, the request as it arrived and its
    // body come after the answer's head, each page's switch before its bytes.
    const QStringList Page{"TextBut", "HexBut", "PictureBut", "BytesMemo", "PictureArea"};
    // The page's five names come three times, once per tab. Visibility is not asked for, so the
    // two tabs behind the front one count as well, and 4 + 15 + 3 names are expected in all.
    QCOMPARE(Order, QStringList({"DataMemo", "HeaderMemo", "AnswerMemo", "ExchangeTabs"}) + Page + Page + Page
                        + QStringList({"OKBut", "NextBut", "BackBut"}));
}

void HitDetailFormTests::openingFocusesOkEachTime()
{
    HitListFixture List(3);
    List.Select(1);
    THitDetailForm Dialog;
    Dialog.HitList = &List.View;

    QList<QWidget*> FocusOnOpen;
    // The same dialog is shown twice, since a first showing alone could not tell a focus set on
    // each opening from one set at construction.
    for (int Showing = 0; Showing < 2; ++Showing) {
        QTimer::singleShot(0, &Dialog, [&] {
            // Only recorded here and compared after both showings, so a wrong widget cannot leave
            // the dialog's loop running.
            FocusOnOpen.append(Dialog.focusWidget());
            // Leave focus elsewhere; the next showing must still start on OK.
            Child<QPushButton>(Dialog, "NextBut")->setFocus();
            Click(Dialog, "OKBut");
        });
        Dialog.exec();
    }
    QWidget* OK = Child<QPushButton>(Dialog, "OKBut");
    QCOMPARE(FocusOnOpen, QList<QWidget*>({OK, OK}));
}

void HitDetailFormTests::noSelectionChangesNothing_data()
{
    QTest::addColumn<QString>("button");
    // An empty name stands for no click at all, so the plain showing is tested by the same code as
    // the two buttons.
    QTest::newRow("show only") << QString();
    QTest::newRow("Next") << "NextBut";
    QTest::newRow("Back") << "BackBut";
}

void HitDetailFormTests::noSelectionChangesNothing()
{
    QFETCH(QString, button);
    HitListFixture List(4);
    THitDetailForm Dialog;
    Dialog.HitList = &List.View;
    Dialog.show();
    if (!button.isEmpty())
        Click(Dialog, button);
    // With nothing selected, showing and paging must both leave the dialog unfilled. Paging must
    // not pick a row of its own either, although the list has four.
    QCOMPARE(Shown(Dialog), DesignTexts);
    QCOMPARE(List.SelectedRows(), QList<int>());
}

void HitDetailFormTests::paging_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("fromRow");
    QTest::addColumn<int>("expectedRow");
    QTest::newRow("Next from the third of ten") << "NextBut" << 2 << 3;
    // The two "stays" rows are the ends of the list: paging stops there and does not wrap around
    // from row 9 to row 0.
    QTest::newRow("Next on the last row stays") << "NextBut" << 9 << 9;
    QTest::newRow("Back from the sixth") << "BackBut" << 5 << 4;
    QTest::newRow("Back on the first row stays") << "BackBut" << 0 << 0;
}

void HitDetailFormTests::paging()
{
    QFETCH(QString, button);
    QFETCH(int, fromRow);
    QFETCH(int, expectedRow);
    HitListFixture List(10);
    List.Select(fromRow);
    THitDetailForm Dialog;
    Dialog.HitList = &List.View;
    Dialog.show();
    QCOMPARE(Shown(Dialog), AsShown(RowTexts(fromRow)));

    // New texts in the row to be reached prove that the dialog fills again, also when it stays.
    const QStringList Fresh{"2024/12/31 23:59:59", "77", "fresh", "fresh.htm", "f=1", "Fresh: 1", "fresh error"};
    // Written after the dialog has shown the starting row and before the click. For Next from row
    // 2 the new texts go into row 3; for Next on row 9 they go into row 9 itself, where a dialog
    // that skipped the refill would still show the old ones.
    for (int Column = 0; Column < 7; ++Column)
        List.Model.setData(List.Model.index(expectedRow, Column), Fresh[Column]);
    Click(Dialog, button);

    // The new texts contain no CRLF, so they are compared without AsShown.
    QCOMPARE(Shown(Dialog), Fresh);
    QCOMPARE(List.SelectedRows(), QList<int>({expectedRow}));
}

void HitDetailFormTests::nextThenOkLeavesNextRowSelected()
{
    HitListFixture List(10);
    List.Select(2);
    THitDetailForm Dialog;
    Dialog.HitList = &List.View;

    QStringList ShownAfterNext;
    QTimer::singleShot(0, &Dialog, [&] {
        Click(Dialog, "NextBut");
        ShownAfterNext = Shown(Dialog);
        // Return in a memo goes to the default button.
        QWidget* DataMemo = Child<QPlainTextEdit>(Dialog, "DataMemo");
        DataMemo->setFocus();
        QTest::keyClick(DataMemo, Qt::Key_Return);
        // If Return did not reach the OK button, the dialog is closed here as rejected. The test
        // then fails on the result below instead of waiting in exec() without end.
        if (Dialog.isVisible())
            Dialog.reject();
    });
    const int Result = Dialog.exec();

    QCOMPARE(Result, int(QDialog::Accepted));
    QCOMPARE(ShownAfterNext, AsShown(RowTexts(3)));
    // The move made with Next outlasts the dialog: the list keeps row 3 and does not return to row
    // 2.
    QCOMPARE(List.SelectedRows(), QList<int>({3}));
}

void HitDetailFormTests::pagingDoesNotScrollList_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("expectedRow");
    // Row 20 is at the bottom of the visible rows, so its neighbours lie on both sides of the view.
    QTest::newRow("Next below the view") << "NextBut" << 21;
    QTest::newRow("Back above the view") << "BackBut" << 19;
}

void HitDetailFormTests::pagingDoesNotScrollList()
{
    QFETCH(QString, button);
    QFETCH(int, expectedRow);
    HitListFixture List(60);
    // Small on purpose, so that 60 rows and seven columns do not fit and both scroll bars have a
    // range.
    List.View.resize(300, 150);
    List.View.show();
    List.Select(20);
    QScrollBar* Vertical = List.View.verticalScrollBar();
    QScrollBar* Horizontal = List.View.horizontalScrollBar();
    // Put row 20 just out of view in the direction of the move.
    const int RowHeight = List.View.rowHeight(0);
    // How many rows fit whole. The division rounds down, so a row cut off at the bottom edge is
    // not counted.
    const int Visible = List.View.viewport()->height() / RowHeight;
    // The table scrolls by rows, so the value is the number of the top row. With room for 4 rows,
    // Next sets 17: rows 17 to 20 are whole and row 21 lies below. For Back the top row is 20,
    // which leaves row 19 just above the view.
    Vertical->setValue(button == "NextBut" ? 21 - Visible : 20);
    // Moved away from the left end, so that a jump back to the first column would show in the
    // value compared later.
    Horizontal->setValue(Horizontal->maximum());
    const int VerticalBefore = Vertical->value();
    const int HorizontalBefore = Horizontal->value();
    const int TargetY = List.View.rowViewportPosition(expectedRow);
    // Guards the test itself: if the target were already in view, selecting it would scroll
    // nothing and the checks below would pass for no reason. A row cut off at the bottom counts as
    // out of view.
    QVERIFY2(TargetY < 0 || TargetY + RowHeight > List.View.viewport()->height(), "the target row must be out of view");

    THitDetailForm Dialog;
    Dialog.HitList = &List.View;
    Dialog.show();
    Click(Dialog, button);

    QCOMPARE(List.SelectedRows(), QList<int>({expectedRow}));
    QCOMPARE(Vertical->value(), VerticalBefore);
    QCOMPARE(Horizontal->value(), HorizontalBefore);
    // Auto scroll is what makes a view follow its current row. If paging switches it off to hold
    // the list still, it has to be on again afterwards.
    QVERIFY(List.View.hasAutoScroll());
}

void HitDetailFormTests::headerLinesShowAsLines()
{
    HitListFixture List(0);
    List.AddRow({"2024/03/05 10:11:12", "5", "client5", "index.htm", "",
                 "Host: server\r\nAccept: */*\r\nUser-Agent: probe", ""});
    List.Select(0);
    THitDetailForm Dialog;
    Dialog.HitList = &List.View;
    Dialog.show();

    // Goes through the document's blocks rather than its plain text, because each line has to be a
    // block of its own, with no stray CR or empty block between them.
    const QTextDocument* Document = Child<QPlainTextEdit>(Dialog, "HeaderMemo")->document();
    QStringList Lines;
    for (QTextBlock Block = Document->begin(); Block.isValid(); Block = Block.next())
        Lines.append(Block.text());
    QCOMPARE(Lines, QStringList({"Host: server", "Accept: */*", "User-Agent: probe"}));
}

void HitDetailFormTests::startupRow()
{
    HitListFixture List(0);
    List.AddRow({"2024/03/05 10:11:12", "0", "", "Startup", "", "", ""});
    List.Select(0);
    THitDetailForm Dialog;
    Dialog.HitList = &List.View;
    Dialog.show();
    // Empty texts must replace the labels' own names too: without that, the remote host would
    // still read "RemoteLab" and the error "ErrorLab".
    QCOMPARE(Shown(Dialog), QStringList({"2024/03/05 10:11:12", "0", "", "Startup", "", "", ""}));
}

void HitDetailFormTests::valueLabelsFitTheirText_data()
{
    QTest::addColumn<QString>("remoteHost");
    QTest::newRow("long") << "a-rather-long-host-name.with.many.parts.example.internal";
    QTest::newRow("short") << "h";
}

void HitDetailFormTests::valueLabelsFitTheirText()
{
    QFETCH(QString, remoteHost);
    HitListFixture List(0);
    List.AddRow({"2024/03/05 10:11:12", "1", remoteHost, "a.htm", "", "", ""});
    List.Select(0);
    THitDetailForm Dialog;
    Dialog.HitList = &List.View;
    Dialog.show();

    const QLabel* RemoteLab = Child<QLabel>(Dialog, "RemoteLab");
    // In its place: under Hit's value, from the same edge.
    const QRect Above = InDialog(Dialog, Child<QLabel>(Dialog, "HitLab"));
    QCOMPARE(InDialog(Dialog, RemoteLab).left(), Above.left());
    QVERIFY(InDialog(Dialog, RemoteLab).top() > Above.bottom());
    // Equal in both directions: the long name must widen the label and the short one must shrink
    // it below the width of its design text.
    QCOMPARE(RemoteLab->size(), RemoteLab->sizeHint());
    QVERIFY(RemoteLab->width() >= RemoteLab->fontMetrics().horizontalAdvance(remoteHost));
}

void HitDetailFormTests::rowAddedWhileOpenIsReachedWithNext()
{
    HitListFixture List(3);
    List.Select(2);
    THitDetailForm Dialog;
    Dialog.HitList = &List.View;

    QStringList AfterFirstNext, AfterSecondNext;
    QTimer::singleShot(0, &Dialog, [&] {
        // Row 2 is the last one, so this click has nowhere to go. It must neither leave the
        // selection nor stop the next click from seeing the row added after it.
        Click(Dialog, "NextBut");
        AfterFirstNext = Shown(Dialog);
        List.AddRow(RowTexts(3));
        Click(Dialog, "NextBut");
        AfterSecondNext = Shown(Dialog);
        Click(Dialog, "OKBut");
    });
    Dialog.exec();

    QCOMPARE(AfterFirstNext, AsShown(RowTexts(2)));
    QCOMPARE(AfterSecondNext, AsShown(RowTexts(3)));
    QCOMPARE(List.SelectedRows(), QList<int>({3}));
}

void HitDetailFormTests::emptiedListChangesNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Next") << "NextBut";
    QTest::newRow("Back") << "BackBut";
}

void HitDetailFormTests::emptiedListChangesNothing()
{
    QFETCH(QString, button);
    HitListFixture List(5);
    List.Select(3);
    THitDetailForm Dialog;
    Dialog.HitList = &List.View;
    Dialog.show();

    // Takes the selected row away and then adds another, so the list is not empty but has no
    // selection. Paging must not take the new row 0 as its target.
    List.Model.removeRows(0, List.Model.rowCount());
    List.AddRow(RowTexts(0));
    Click(Dialog, button);

    // The dialog goes on showing the row that is gone, as filled before the list was emptied.
    QCOMPARE(Shown(Dialog), AsShown(RowTexts(3)));
    QCOMPARE(List.SelectedRows(), QList<int>());
}

void HitDetailFormTests::applicationQuitClosesDialog()
{
    HitListFixture List(3);
    List.Select(1);
    THitDetailForm Dialog;
    Dialog.HitList = &List.View;

    // The three starting values are all ones that fail the checks below, so a timer that never ran
    // cannot pass for success.
    bool OpenWhenQuitAsked = false;
    bool VisibleAfterExec = true;
    int Result = -1;
    // Two timers, one inside the other. The outer runs in the application's loop and opens the
    // dialog, which blocks it; the inner can then fire only in the dialog's loop, so the quit
    // arrives while both loops are running.
    QTimer::singleShot(0, &Dialog, [&] {
        QTimer::singleShot(0, &Dialog, [&] {
            OpenWhenQuitAsked = Dialog.isVisible();
            QCoreApplication::quit();
        });
        Result = Dialog.exec();
        VisibleAfterExec = Dialog.isVisible();
    });
    // Returns once the quit has ended the dialog's loop, then the outer timer's function and at
    // last this loop.
    const int ExitCode = QApplication::exec();
    // The dialog closed by the quit posts one more quit request; left
    // queued, it would end the next event loop that any later test runs.
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);

    QVERIFY(OpenWhenQuitAsked);
    // Closed by the quit, the dialog must not report that it was accepted.
    QCOMPARE(Result, int(QDialog::Rejected));
    QVERIFY(!VisibleAfterExec);
    QCOMPARE(ExitCode, 0);
}

void HitDetailFormTests::mainWindowWithoutSelectionOpensNothing()
{
    MainWindowFixture Main;
    // Makes sure that the double-click meets a list without a selection, whatever the window
    // selected at its start.
    dorvel::test::Widget<QTableView>(*Main.Form, "ListView1")->clearSelection();
    QVERIFY(!Main.Open([] {}));
    QCOMPARE(Shown(*Main.Dialog), DesignTexts);
}

void HitDetailFormTests::mainWindowStartupRow()
{
    MainWindowFixture Main;
    Main.Select(0);
    QStringList Seen;
    QVERIFY(Main.Open([&] { Seen = Shown(*Main.Dialog); }));
    // The time stamp cannot be known beforehand, so it is left out here and compared with the
    // model's own text on the next line.
    QCOMPARE(Seen.mid(1), QStringList({"0", "", "Startup", "", "", ""}));
    QCOMPARE(Seen[0], Main.Row(0)[0]);
}

void HitDetailFormTests::mainWindowRowAddedWhileOpenIsReachedWithNext()
{
    MainWindowFixture Main;
    Main.Form->show();
    // Row 0 is the startup row, so the hit numbers and the row numbers agree: hit 3 is row 3, the
    // last one.
    for (int Hit = 1; Hit <= 3; ++Hit)
        AddHit(*Main.Form, Hit, "client", "a.htm", "", "Host: server", "");
    Main.Select(3);

    QStringList AtLastRow, AfterNext;
    QVERIFY(Main.Open([&] {
        Click(*Main.Dialog, "NextBut");
        AtLastRow = Shown(*Main.Dialog);
        // Added from within the dialog's loop, after a Next that had to stay. It becomes row 4,
        // which the following Next must reach.
        AddHit(*Main.Form, 4, "client4", "new.htm", "n=1", "Host: server\r\nX-New: 1", "");
        Click(*Main.Dialog, "NextBut");
        AfterNext = Shown(*Main.Dialog);
    }));

    QCOMPARE(AtLastRow, Main.Row(3));
    QCOMPARE(AfterNext, Main.Row(4));
    QCOMPARE(AfterNext[3], QStringLiteral("new.htm"));
    QCOMPARE(Main.SelectedRows(), QList<int>({4}));
}

void HitDetailFormTests::mainWindowEmptiedListChangesNothing_data()
{
    QTest::addColumn<bool>("byCap");
    QTest::newRow("Clear Log") << false;
    QTest::newRow("the row cap") << true;
}

void HitDetailFormTests::mainWindowEmptiedListChangesNothing()
{
    QFETCH(bool, byCap);
    MainWindowFixture Main;
    AddHit(*Main.Form, 1, "client1", "one.htm", "", "Host: one", "");
    AddHit(*Main.Form, 2, "client2", "two.htm", "", "Host: two", "");
    Main.Select(1);
    // Taken now, since the row will be gone from the model by the time of the comparison.
    const QStringList Before = Main.Row(1);

    QStringList AfterPaging;
    QVERIFY(Main.Open([&] {
        if (byCap) {
            // Starts at the present row count and includes the cap itself. From 3 rows, the
            // startup row and two hits, it adds kMaxHitRows - 2 hits, one more than the list may
            // hold, and that makes it empty itself.
            for (int Hit = Main.Form->Feed().Rows()->rowCount(); Hit <= THitFeed::kMaxHitRows; ++Hit)
                AddHit(*Main.Form, Hit, "client", "a.htm", "", "", "");
        } else {
            dorvel::test::Widget<QAction>(*Main.Form, "ClearLog1")->trigger();
        }
        AddHit(*Main.Form, 9, "client9", "nine.htm", "", "", "");
        Click(*Main.Dialog, "NextBut");
        Click(*Main.Dialog, "BackBut");
        AfterPaging = Shown(*Main.Dialog);
    }));

    // Only hit 9 is left. The startup row went with the others, so this also proves that the list
    // really was emptied, by either way.
    QCOMPARE(Main.Form->Feed().Rows()->rowCount(), 1);
    QCOMPARE(AfterPaging, Before);
    // The selection went with its row, and neither Next nor Back may have chosen hit 9 instead.
    QCOMPARE(Main.SelectedRows(), QList<int>());
}

void HitDetailFormTests::mainWindowQuitWhileOpenEndsProgram()
{
    MainWindowFixture Main;
    Main.Form->show();
    Main.Select(0);

    bool OpenWhenQuitAsked = false;
    bool VisibleAfterExec = true;
    // Nested as in applicationQuitClosesDialog, but the dialog is opened by the window's own
    // double-click handler, which blocks until the quit has closed it.
    QTimer::singleShot(0, Main.Dialog, [&] {
        QTimer::singleShot(0, Main.Dialog, [&] {
            OpenWhenQuitAsked = Main.Dialog->isVisible();
            QCoreApplication::quit();
        });
        Main.Form->ListView1DblClick();
        VisibleAfterExec = Main.Dialog->isVisible();
    });
    const int ExitCode = QApplication::exec();

    QVERIFY(OpenWhenQuitAsked);
    QVERIFY(!VisibleAfterExec);
    QCOMPARE(ExitCode, 0);
}

void HitDetailFormTests::everyMnemonicIsUniqueInItsWindow()
{
    MainWindowFixture Main;
    Main.Form->show();
    // MnemonicsShown counts visible widgets only, so the window has to be on screen before its
    // keys are collected.
    QVERIFY(QTest::qWaitForWindowExposed(Main.Form.get()));
    // The hint of new rows shows a key of its own too.
    for (int Hit = 1; Hit <= 2; ++Hit)
        AddHit(*Main.Form, Hit, "client", "a.htm", "", "", "");
    const QStringList InMainWindow = MnemonicsShown(*Main.Form);
    // A list without entries has no clashes either, so the lower bound keeps the next check from
    // passing on nothing.
    QVERIFY(InMainWindow.size() >= 6);
    QVERIFY2(Clashes(InMainWindow).isEmpty(), qPrintable(Clashes(InMainWindow).join("; ")));
    // Each menu is a window of its own while it is open.
    const QList<QMenu*> Menus = Main.Form->findChildren<QMenu*>();
    QVERIFY(Menus.size() >= 3);
    for (const QMenu* Menu : Menus) {
        QStringList InMenu;
        // A closed menu is not visible and its entries are not widgets, so MnemonicsShown cannot
        // be used; the texts are read from the actions.
        for (const QAction* Action : Menu->actions())
            if (const QKeySequence Key = QKeySequence::mnemonic(Action->text()); !Key.isEmpty() && Action->isVisible())
                InMenu << Key.toString() + QStringLiteral(": ") + Action->text();
        QVERIFY2(Clashes(InMenu).isEmpty(), qPrintable(Clashes(InMenu).join("; ")));
    }
    // The dialog, with each of its tabs in front.
    Main.Select(1);
    QStringList Seen;
    QVERIFY(Main.Open([&] {
        auto* Tabs = Child<QTabWidget>(*Main.Dialog, "ExchangeTabs");
        // Each page has buttons with the same names and keys. Only the page in front is visible,
        // so they do not clash, but every tab has to be brought forward to check its page against
        // the dialog's own keys.
        for (int Tab = 0; Tab < Tabs->count(); ++Tab) {
            Tabs->setCurrentIndex(Tab);
            const QStringList InDialog = MnemonicsShown(*Main.Dialog);
            Seen += InDialog;
            // Inside the lambda a failed check leaves the lambda only. Open then closes the
            // dialog, and the test function goes on with the failure recorded.
            QVERIFY2(Clashes(InDialog).isEmpty(), qPrintable(Clashes(InDialog).join("; ")));
        }
    }));
    // Next, Back, the three tabs and the body view's switch.
    QVERIFY2(Seen.filter(QStringLiteral("NextBut")).size() == 3 && Seen.filter(QStringLiteral("BackBut")).size() == 3,
             qPrintable(Seen.join("; ")));
    // Three in all, one for each tab: the buttons on the pages behind are not counted, and the one
    // in front must be there each time.
    QVERIFY2(Seen.filter(QStringLiteral("TextBut")).size() == 3, qPrintable(Seen.join("; ")));
    // And Alt+B steps back.
    Main.Select(2);
    int ShownHit = -1;
    QVERIFY(Main.Open([&] {
        // A key combination reaches a button only in the active window, so the dialog is activated
        // and waited for before the key is sent.
        QApplication::setActiveWindow(Main.Dialog);
        QVERIFY(QTest::qWaitForWindowActive(Main.Dialog));
        QTest::keyClick(Main.Dialog, Qt::Key_B, Qt::AltModifier);
        // A button's key clicks it as the mouse would, a moment later.
        QTRY_COMPARE(Child<QLabel>(*Main.Dialog, "HitLab")->text(), QStringLiteral("1"));
        // Reached only after the label has changed from hit 2 to hit 1. If the wait fails, the
        // value stays -1 and the check below fails as well.
        ShownHit = Child<QLabel>(*Main.Dialog, "HitLab")->text().toInt();
    }));
    QCOMPARE(ShownHit, 1);
}

void HitDetailFormTests::requestBodyShowsAsTheAnswersBodyDoes()
{
    MainWindowFixture Main;
    const QByteArray Png = PictureBytes("png");
    const std::string Head = "POST /upload.dll HTTP/1.0\r\nContent-Type: image/png\r\nContent-Length: "
        + std::to_string(Png.size()) + "\r\n\r\n";
    // The request as it would arrive: head, empty line, body. The conversion goes by length, so
    // zero bytes inside the picture are kept and Content-Length stays right.
    const std::string Raw = Head + Png.toStdString();
    Main.Form->Feed().AddHit(ClientHit(1, "client", "upload.dll", Png.toStdString(), "Content-Type: image/png", "", 0, Raw));
    Main.Select(1);
    int Mode = -1;
    QString Note;
    QSize Size;
    QString AsReceived;
    QVERIFY(Main.Open([&] {
        auto* Body = Child<TBodyView>(*Main.Dialog, "RequestBodyView");
        // The picture is decoded apart from filling the dialog, so its mode, note and size are
        // read only when that has finished. They are copied out because closing the dialog clears
        // the views.
        QTRY_VERIFY(!Body->Decoding());
        Mode = int(Body->Shown());
        Note = Body->Note();
        Size = Body->Picture().size();
        AsReceived = Child<TBodyView>(*Main.Dialog, "RequestView")->Note();
    }));
    // A posted picture previews as one; the request as received stays bytes.
    QCOMPARE(Mode, int(TBodyView::Mode::Picture));
    QCOMPARE(Size, QSize(64, 48));
    QCOMPARE(Note, QStringLiteral("%1 bytes; PNG picture, 64 x 48").arg(Main.Form->Locale().FormatBytes(Png.size())));
    // Counts head and picture together, and names no picture: the same bytes show as a picture
    // only in the view that gets the body alone.
    QCOMPARE(AsReceived, QStringLiteral("%1 bytes").arg(Main.Form->Locale().FormatBytes(Raw.size())));

    // Text and a request without a body read as text and as nothing.
    const std::string Form = "POST /form.dll HTTP/1.0\r\nContent-Length: 7\r\n\r\na=1&b=2";
    Main.Form->Feed().AddHit(ClientHit(2, "client", "form.dll", "a=1&b=2", "Content-Length: 7", "", 0, Form));
    // Ends with the empty line and nothing after it, so the body is empty while the request itself
    // is not.
    const std::string Get = "GET /a.htm HTTP/1.0\r\n\r\n";
    Main.Form->Feed().AddHit(ClientHit(3, "client", "a.htm", "", "", "", 0, Get));
    Main.Select(2);
    QStringList Texts;
    QVERIFY(Main.Open([&] {
        auto* Body = Child<TBodyView>(*Main.Dialog, "RequestBodyView");
        Texts << Body->Note() << Body->ShownText();
        // Goes from the form's row to the GET's row in the same view, so the text of the first
        // body must be cleared and not merely left unfilled.
        Click(*Main.Dialog, "NextBut");
        Texts << Body->Note() << Body->ShownText();
    }));
    QCOMPARE(Texts, QStringList({"7 bytes", "a=1&b=2", "No bytes", ""}));
}

void HitDetailFormTests::roomGoesToWhatHasContentAndTheOperatorMovesIt()
{
    MainWindowFixture Main;
    // No data, no headers, a long answer: the bodies' tabs take the room.
    AddHit(*Main.Form, 1, "client", "a.htm", "", "", "");
    AddHit(*Main.Form, 2, "client", "b.htm", "q=1", "Host: h\r\nAccept: */*\r\nX-A: 1\r\nX-B: 2\r\nX-C: 3", "");
    Main.Select(1);
    QVERIFY(Main.Open([&] {
        // Const, because the test only looks controls up through it; the controls themselves are
        // still found as non-const.
        const THitDetailForm& Dialog = *Main.Dialog;
        auto* Data = Child<QPlainTextEdit>(Dialog, "DataMemo");
        auto* Headers = Child<QPlainTextEdit>(Dialog, "HeaderMemo");
        auto* Tabs = Child<QTabWidget>(Dialog, "ExchangeTabs");
        auto* Parts = Child<QSplitter>(Dialog, "PartsSplitter");
        // The measure for an empty box: its visible part must hold two lines but stay under four,
        // so it neither vanishes nor keeps room it has no use for.
        const int TwoLines = 2 * Data->fontMetrics().lineSpacing();
        // The empty boxes keep two lines; the tabs have most of the height.
        QVERIFY(Data->viewport()->height() >= TwoLines && Data->viewport()->height() < 2 * TwoLines);
        QVERIFY(Headers->viewport()->height() >= TwoLines && Headers->viewport()->height() < 2 * TwoLines);
        QVERIFY2(Tabs->height() > Dialog.height() / 2, qPrintable(QString::number(Tabs->height())));
        // The next row's five header lines show whole.
        Click(Dialog, "NextBut");
        QVERIFY(Headers->viewport()->height() >= 5 * Headers->fontMetrics().lineSpacing());
        // A scroll bar with a maximum of 0 has nothing to scroll, so the five lines fit together
        // with the memo's own margins.
        QCOMPARE(Headers->verticalScrollBar()->maximum(), 0);
        // The operator drags the border under Data down: Data takes the room
        // and keeps it on the next rows.
        QSplitterHandle* Border = Parts->handle(1);
        // The middle of the border, so that the press lands on it whatever its thickness. Handle 1
        // is the one between the first two parts of the splitter.
        const QPoint Grip(Border->width() / 2, Border->height() / 2);
        const int Before = Data->height();
        QTest::mousePress(Border, Qt::LeftButton, {}, Grip);
        QTest::mouseMove(Border, Grip + QPoint(0, 60));
        QTest::mouseRelease(Border, Qt::LeftButton, {}, Grip + QPoint(0, 60));
        // The drag is 60 pixels, and 40 is enough here: the border need not follow the mouse to
        // the pixel, but it must clearly have moved.
        QTRY_VERIFY(Data->height() >= Before + 40);
        const QList<int> Moved = Parts->sizes();
        Click(Dialog, "BackBut");
        // Back leads to the row with no data and no headers, for which the dialog shared out the
        // height differently at first. After a drag the sizes must stay exactly as the operator
        // left them.
        QCOMPARE(Parts->sizes(), Moved);
    }));
}

void HitDetailFormTests::closingLetsGoOfTheBodiesAndPictures()
{
    MainWindowFixture Main;
    const QByteArray Png = PictureBytes("png", QSize(400, 300));
    const std::string Raw = "PUT /p.png HTTP/1.0\r\nContent-Length: " + std::to_string(Png.size()) + "\r\n\r\n"
        + Png.toStdString();
    // Data and headers are empty, so the picture can come only from the raw request.
    Main.Form->Feed().AddHit(ClientHit(1, "client", "p.png", "", "", "", 0, Raw));
    Main.Select(1);
    bool Pictured = false;
    QVERIFY(Main.Open([&] {
        auto* Body = Child<TBodyView>(*Main.Dialog, "RequestBodyView");
        QTRY_VERIFY(!Body->Decoding());
        Pictured = !Body->Picture().isNull();
    }));
    // Shows that there was a picture to let go of; without it the checks after closing would also
    // pass on a view that had never been filled.
    QVERIFY(Pictured);
    // By now Open has closed the dialog, while the window and its hit still exist. All three views
    // must be empty with no decoding under way, so the bytes are not held until the next opening.
    for (const char* Name : {"AnswerBodyView", "RequestView", "RequestBodyView"}) {
        const auto* View = Child<TBodyView>(*Main.Dialog, Name);
        QVERIFY2(View->Picture().isNull() && !View->Decoding(), Name);
        QVERIFY2(View->Note() == QStringLiteral("No bytes"), Name);
    }
}

// Provides main(), creates the application object and runs the slots of the class. The .moc file
// is included after it because a class with Q_OBJECT that is declared in a .cpp file needs its
// generated code in the same file.
QTEST_MAIN(HitDetailFormTests)
#include "HitDetailFormTests.moc"

