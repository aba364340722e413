// The hit detail dialog against a real hit list view, on the offscreen platform.
#include "WindowFixture.h"
#include "HitDetailForm.h"
#include "Loopback.h"
#include "MainForm.h"
#include "QtDispatcher.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <functional>
#include <memory>

using dorvel::test::AddHit;
using dorvel::test::AnswerWith;
using dorvel::test::ClientHit;

namespace {

// The seven texts of one hit list row: the time stamp, then Hit, Remote Host, Message, Data,
// Headers and Error.
QStringList RowTexts(int Row)
{
    const QString N = QString::number(Row);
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
        View.selectionModel()->setCurrentIndex(Model.index(Row, 0), QItemSelectionModel::ClearAndSelect
                                                                        | QItemSelectionModel::Rows);
    }

    QList<int> SelectedRows() const
    {
        QList<int> Rows;
        for (const QModelIndex& Index : View.selectionModel()->selectedRows())
            Rows.append(Index.row());
        return Rows;
    }
};

template <class T> T* Child(const QWidget& Parent, const char* Name)
{
    return Parent.findChild<T*>(QLatin1String(Name));
}

// What the dialog shows, in row order; the memos give their lines joined by LF.
QStringList Shown(const THitDetailForm& Dialog)
{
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
    Texts[4].replace("\r\n", "\n");
    Texts[5].replace("\r\n", "\n");
    return Texts;
}

// How a control's size relates to its design size.
enum class Sizing { Fixed, FitsText, GrowsToText };

// The real main window, started in a temp folder on any free port, with its dialog wired as
// the program entry wires it.
struct MainWindowFixture {
    dorvel::test::TempFolder Folder;
    TQtDispatcher Dispatcher;
    std::unique_ptr<TMainForm> Form;
    THitDetailForm* Dialog = nullptr;

    MainWindowFixture()
    {
        Folder.Write("HttpPort.txt", std::to_string(dorvel::test::FreePort()) + "\r\n");
        Form = std::make_unique<TMainForm>(std::vector<std::string>{}, Dispatcher);
        Dialog = Form->HitDetailForm();
        Dispatcher.SetRunning(true);
    }
    ~MainWindowFixture()
    {
        Form.reset();
        Dispatcher.SetRunning(false);
    }

    void Select(int Row)
    {
        // The view learns of new rows at the drawing tick.
        QVERIFY(QTest::qWaitFor([&] { return Row < Form->Feed().Rows()->rowCount(); }));
        dorvel::test::Widget<QTableView>(*Form, "ListView1")->selectionModel()->setCurrentIndex(
            Form->Feed().Rows()->index(Row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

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
        bool Opened = false;
        QTimer::singleShot(0, Dialog, [&] {
            Opened = Dialog->isVisible();
            Inside();
            if (Dialog->isVisible())
                Dialog->accept();
        });
        Form->ListView1DblClick();
        return Opened;
    }
};

const QStringList DesignTexts{"TimeLab", "HitLab", "RemoteLab", "FileLab", "", "", "ErrorLab"};

void Click(const THitDetailForm& Dialog, const QString& Button)
{
    Child<QPushButton>(Dialog, Button.toLatin1().constData())->click();
}

} // namespace

class HitDetailFormTests : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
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
};

void HitDetailFormTests::layout_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<Sizing>("sizing");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("rightAligned");

    const Sizing Fixed = Sizing::Fixed, Fits = Sizing::FitsText, Grows = Sizing::GrowsToText;
    QTest::newRow("Label1") << QRect(57, 8, 32, 13) << Grows << "Time:" << true << true;
    QTest::newRow("TimeLab") << QRect(104, 8, 41, 13) << Fits << "TimeLab" << false << false;
    QTest::newRow("Label3") << QRect(68, 24, 21, 13) << Grows << "Hit:" << true << true;
    QTest::newRow("HitLab") << QRect(104, 24, 31, 13) << Fits << "HitLab" << false << false;
    QTest::newRow("Label2") << QRect(11, 40, 78, 13) << Grows << "Remote Host:" << true << true;
    QTest::newRow("RemoteLab") << QRect(104, 40, 55, 13) << Fits << "RemoteLab" << false << false;
    QTest::newRow("Label4") << QRect(64, 56, 25, 13) << Grows << "File:" << true << true;
    QTest::newRow("FileLab") << QRect(104, 56, 34, 13) << Fits << "FileLab" << false << false;
    QTest::newRow("Label5") << QRect(8, 80, 32, 13) << Grows << "Data:" << true << false;
    QTest::newRow("DataMemo") << QRect(8, 96, 601, 121) << Fixed << "" << false << false;
    QTest::newRow("Label6") << QRect(8, 232, 52, 13) << Grows << "Headers:" << true << false;
    QTest::newRow("HeaderMemo") << QRect(8, 248, 601, 121) << Fixed << "" << false << false;
    // What the client got, under Headers; everything below moves down by its height.
    QTest::newRow("Label8") << QRect(8, 384, 46, 13) << Grows << "Answer:" << true << false;
    QTest::newRow("AnswerLab") << QRect(64, 384, 52, 13) << Fits << "AnswerLab" << false << false;
    QTest::newRow("AnswerMemo") << QRect(8, 400, 601, 121) << Fixed << "" << false << false;
    // The answer's body and the request as it arrived in tabs, then the
    // request's line; everything below moves down by their height.
    QTest::newRow("ExchangeTabs") << QRect(8, 536, 601, 160) << Fixed << "" << false << false;
    QTest::newRow("Label9") << QRect(8, 711, 52, 13) << Grows << "Request:" << true << false;
    QTest::newRow("RequestLab") << QRect(72, 711, 60, 13) << Fits << "RequestLab" << false << false;
    QTest::newRow("Label7") << QRect(8, 727, 32, 13) << Grows << "Error:" << true << false;
    QTest::newRow("ErrorLab") << QRect(48, 727, 40, 13) << Fits << "ErrorLab" << false << false;
    QTest::newRow("OKBut") << QRect(272, 743, 75, 25) << Fixed << "OK" << false << false;
    QTest::newRow("NextBut") << QRect(376, 743, 75, 25) << Fixed << "&Next" << false << false;
    QTest::newRow("BackBut") << QRect(464, 743, 75, 25) << Fixed << "&Back" << false << false;
}

void HitDetailFormTests::layout()
{
    QFETCH(QRect, geometry);
    QFETCH(Sizing, sizing);
    QFETCH(QString, text);
    QFETCH(bool, bold);
    QFETCH(bool, rightAligned);

    THitDetailForm Dialog;
    const QWidget* Control = Child<QWidget>(Dialog, QTest::currentDataTag());
    QVERIFY(Control);
    const QRect Actual = Control->geometry();
    switch (sizing) {
    case Sizing::Fixed:
        QCOMPARE(Actual, geometry);
        break;
    case Sizing::FitsText:
        QCOMPARE(Actual.topLeft(), geometry.topLeft());
        QCOMPARE(Actual.size(), Control->sizeHint());
        break;
    case Sizing::GrowsToText:
        // Laid out for MS Sans Serif: a wider substitute font widens it away from its aligned edge.
        QCOMPARE(Actual.top(), geometry.top());
        QCOMPARE(rightAligned ? Actual.right() : Actual.left(), rightAligned ? geometry.right() : geometry.left());
        QVERIFY(Actual.contains(geometry));
        QVERIFY(Actual.width() >= Control->sizeHint().width());
        QVERIFY(Actual.height() >= Control->sizeHint().height());
        break;
    }
    QCOMPARE(Control->font().bold(), bold);
    if (const auto* Label = qobject_cast<const QLabel*>(Control)) {
        QCOMPARE(Label->text(), text);
        QCOMPARE(bool(Label->alignment() & Qt::AlignRight), rightAligned);
    } else if (const auto* Button = qobject_cast<const QPushButton*>(Control)) {
        QCOMPARE(Button->text(), text);
    } else if (const auto* Tabs = qobject_cast<const QTabWidget*>(Control)) {
        QCOMPARE(Tabs->count(), 2);
        QCOMPARE(Tabs->tabText(0), QStringLiteral("Answer &body"));
        QCOMPARE(Tabs->tabText(1), QStringLiteral("&Request as received"));
        QCOMPARE(Tabs->currentIndex(), 0);
    } else {
        const auto* Memo = qobject_cast<const QPlainTextEdit*>(Control);
        QVERIFY(Memo);
        QVERIFY(Memo->isReadOnly());
        QCOMPARE(Memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(Memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
}

void HitDetailFormTests::dialogFrame()
{
    THitDetailForm Dialog;
    QCOMPARE(Dialog.windowTitle(), QStringLiteral("Hit Detail"));
    // Resizable, down to a size that keeps every control and two lines
    // of each text box.
    QVERIFY(Dialog.minimumWidth() < 619 && Dialog.minimumHeight() < 582);
    QCOMPARE(Dialog.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    const Qt::WindowFlags Flags = Dialog.windowFlags();
    QVERIFY(!(Flags & Qt::MSWindowsFixedSizeDialogHint));
    QVERIFY(Flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(Flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(Flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(Dialog.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(Dialog.font().pixelSize(), 11);
    QVERIFY(Child<QPushButton>(Dialog, "OKBut")->isDefault());

    // The design's size where the screen has room for it, centred in the
    // screen's available area.
    Dialog.move(3, 4);
    Dialog.show();
    QVERIFY(Dialog.screen()->availableGeometry().height() >= 800);
    QCOMPARE(Dialog.size(), QSize(619, 773));
    const QPoint Offset = Dialog.frameGeometry().center() - Dialog.screen()->availableGeometry().center();
    QVERIFY2(Offset.manhattanLength() <= 2, qPrintable(QString("off centre by %1, %2").arg(Offset.x()).arg(Offset.y())));
}

void HitDetailFormTests::tabOrder()
{
    THitDetailForm Dialog;
    QWidget* Start = Child<QWidget>(Dialog, "DataMemo");
    QStringList Order;
    QWidget* Widget = Start;
    do {
        // The tab bar's own parts are Qt's.
        if (Widget->focusPolicy() & Qt::TabFocus && !Widget->objectName().startsWith("qt_")
            && !Widget->objectName().startsWith("Scroll"))
            Order.append(Widget->objectName());
        Widget = Widget->nextInFocusChain();
    } while (Widget != Start);
    // The tabs with the answer's body and the request as it arrived come
    // after the answer's head, each page's switch before its bytes.
    const QStringList Page{"TextBut", "HexBut", "PictureBut", "BytesMemo", "PictureArea"};
    QCOMPARE(Order, QStringList({"DataMemo", "HeaderMemo", "AnswerMemo", "ExchangeTabs"}) + Page + Page
                        + QStringList({"OKBut", "NextBut", "BackBut"}));
}

void HitDetailFormTests::openingFocusesOkEachTime()
{
    HitListFixture List(3);
    List.Select(1);
    THitDetailForm Dialog;
    Dialog.HitList = &List.View;

    QList<QWidget*> FocusOnOpen;
    for (int Showing = 0; Showing < 2; ++Showing) {
        QTimer::singleShot(0, &Dialog, [&] {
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
    QCOMPARE(Shown(Dialog), DesignTexts);
    QCOMPARE(List.SelectedRows(), QList<int>());
}

void HitDetailFormTests::paging_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("fromRow");
    QTest::addColumn<int>("expectedRow");
    QTest::newRow("Next from the third of ten") << "NextBut" << 2 << 3;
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
    for (int Column = 0; Column < 7; ++Column)
        List.Model.setData(List.Model.index(expectedRow, Column), Fresh[Column]);
    Click(Dialog, button);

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
        if (Dialog.isVisible())
            Dialog.reject();
    });
    const int Result = Dialog.exec();

    QCOMPARE(Result, int(QDialog::Accepted));
    QCOMPARE(ShownAfterNext, AsShown(RowTexts(3)));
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
    List.View.resize(300, 150);
    List.View.show();
    List.Select(20);
    QScrollBar* Vertical = List.View.verticalScrollBar();
    QScrollBar* Horizontal = List.View.horizontalScrollBar();
    // Put row 20 just out of view in the direction of the move.
    const int RowHeight = List.View.rowHeight(0);
    const int Visible = List.View.viewport()->height() / RowHeight;
    Vertical->setValue(button == "NextBut" ? 21 - Visible : 20);
    Horizontal->setValue(Horizontal->maximum());
    const int VerticalBefore = Vertical->value();
    const int HorizontalBefore = Horizontal->value();
    const int TargetY = List.View.rowViewportPosition(expectedRow);
    QVERIFY2(TargetY < 0 || TargetY + RowHeight > List.View.viewport()->height(), "the target row must be out of view");

    THitDetailForm Dialog;
    Dialog.HitList = &List.View;
    Dialog.show();
    Click(Dialog, button);

    QCOMPARE(List.SelectedRows(), QList<int>({expectedRow}));
    QCOMPARE(Vertical->value(), VerticalBefore);
    QCOMPARE(Horizontal->value(), HorizontalBefore);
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
    QCOMPARE(RemoteLab->pos(), QPoint(104, 40));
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

    List.Model.removeRows(0, List.Model.rowCount());
    List.AddRow(RowTexts(0));
    Click(Dialog, button);

    QCOMPARE(Shown(Dialog), AsShown(RowTexts(3)));
    QCOMPARE(List.SelectedRows(), QList<int>());
}

void HitDetailFormTests::applicationQuitClosesDialog()
{
    HitListFixture List(3);
    List.Select(1);
    THitDetailForm Dialog;
    Dialog.HitList = &List.View;

    bool OpenWhenQuitAsked = false;
    bool VisibleAfterExec = true;
    int Result = -1;
    QTimer::singleShot(0, &Dialog, [&] {
        QTimer::singleShot(0, &Dialog, [&] {
            OpenWhenQuitAsked = Dialog.isVisible();
            QCoreApplication::quit();
        });
        Result = Dialog.exec();
        VisibleAfterExec = Dialog.isVisible();
    });
    const int ExitCode = QApplication::exec();
    // The dialog closed by the quit posts one more quit request; left
    // queued, it would end the next event loop that any later test runs.
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);

    QVERIFY(OpenWhenQuitAsked);
    QCOMPARE(Result, int(QDialog::Rejected));
    QVERIFY(!VisibleAfterExec);
    QCOMPARE(ExitCode, 0);
}

void HitDetailFormTests::mainWindowWithoutSelectionOpensNothing()
{
    MainWindowFixture Main;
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
    QCOMPARE(Seen.mid(1), QStringList({"0", "", "Startup", "", "", ""}));
    QCOMPARE(Seen[0], Main.Row(0)[0]);
}

void HitDetailFormTests::mainWindowRowAddedWhileOpenIsReachedWithNext()
{
    MainWindowFixture Main;
    Main.Form->show();
    for (int Hit = 1; Hit <= 3; ++Hit)
        AddHit(*Main.Form, Hit, "client", "a.htm", "", "Host: server", "");
    Main.Select(3);

    QStringList AtLastRow, AfterNext;
    QVERIFY(Main.Open([&] {
        Click(*Main.Dialog, "NextBut");
        AtLastRow = Shown(*Main.Dialog);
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
    const QStringList Before = Main.Row(1);

    QStringList AfterPaging;
    QVERIFY(Main.Open([&] {
        if (byCap) {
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

    QCOMPARE(Main.Form->Feed().Rows()->rowCount(), 1);
    QCOMPARE(AfterPaging, Before);
    QCOMPARE(Main.SelectedRows(), QList<int>());
}

void HitDetailFormTests::mainWindowQuitWhileOpenEndsProgram()
{
    MainWindowFixture Main;
    Main.Form->show();
    Main.Select(0);

    bool OpenWhenQuitAsked = false;
    bool VisibleAfterExec = true;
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

QTEST_MAIN(HitDetailFormTests)
#include "HitDetailFormTests.moc"

