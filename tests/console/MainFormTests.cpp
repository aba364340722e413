// The real main window on Qt's offscreen platform: start-up, the counter, the
// hit list and log file, the controls, in a temp folder with a live server.
#include "WindowFixture.h"
#include "ErrorBox.h"
#include "Exception.h"
#include "HitDetailForm.h"
#include "HitListModel.h"
#include "Interfaces.h"
#include "Loopback.h"
#include "ModalAnswer.h"
#include "MainForm.h"
#include "OneLineDelegate.h"
#include "QtDispatcher.h"
#include "Sockets.h"
#include "TestSeams.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <atomic>
#include <future>
#include <thread>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using dorvel::test::AddHit;
using dorvel::test::AnswerWith;
using dorvel::test::ClientHit;

using dorvel::test::ModalAnswer;
using dorvel::test::ReadFile;
using dorvel::test::TempFolder;

namespace {

// Reads the whole file as raw bytes, so that comparisons cover the \r\n line ends as well, and as
// a type that QCOMPARE prints when a test fails.
QByteArray FileBytes(const std::string& path)
{
    return QByteArray::fromStdString(ReadFile(path));
}

// Closes the next message box and keeps its caption and text.
class BoxCatcher : public ModalAnswer<QMessageBox> {
public:
    // The handler writes members that are constructed after the base class, so it may run only
    // once the constructor is done, from the event loop. A catcher has to exist before the step
    // that opens the box, because that step does not return until the box is closed.
    BoxCatcher()
        : ModalAnswer<QMessageBox>([this](QMessageBox* box) {
              // Everything is read before the click, since the click closes the box.
              Caption = box->windowTitle();
              Text = box->text();
              Critical = box->icon() == QMessageBox::Critical;
              // QMessageBox::button returns null for a button the box does not have, so this class
              // fits only boxes with an Ok button.
              box->button(QMessageBox::Ok)->click();
          })
    {
    }
    QString Caption;
    QString Text;
    bool Critical = false;
};

// Receives what QDesktopServices::openUrl is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Urls;
public slots:
    // Must stay a slot taking a QUrl: QDesktopServices finds the handler by the name "Open" at run
    // time, and the compiler does not check that name.
    void Open(const QUrl& url) { Urls.append(url); }
};

} // namespace

// Qt Test runs init() before and cleanup() after each test function, and once per row where a
// function has a _data table. The window, the temp folder and the dispatcher come from the fixture
// as form_, folder_ and dispatcher_. QObject has to stay the first base, as moc requires.
class MainFormTests : public QObject, private dorvel::test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void StartUpShowsZeroAndLogsStartupFirst();
    void LogFileIsAppendedNeverTruncated();
    void CounterUsesThousandSeparator();
    void ListHoldsAtMost5000Rows();
    void NewRowIsScrolledIntoView();
    void AStreamOfHitsIsDrawnAtMostTenTimesASecond();
    void ATickDrawsWhatChangedOnly();
    void ClearLogKeepsFileAndCounter();
    void CopyLogPutsTheListOnTheClipboard();
    void UnwritableLogFailsAddHitButKeepsTheRow();
    void UnwritableLogLeavesTheHitListWorking();
    void DeletedLogFileIsCreatedAgain();
    void SaveWritesPortFileAndKeepsRunningPort_data();
    void SaveWritesPortFileAndKeepsRunningPort();
    void SaveFailureIsShown();
    void SaveRefusesATextThatNamesNoPort_data();
    void SaveRefusesATextThatNamesNoPort();
    void ServerAddressDoubleClickCopiesIt();
    void ServerAddressIsOneOtherMachinesUse();
    void ChooserSetsMainPageAndCurrentFolder();
    void PrivateFilesAreTheLogsAndThePortFile();
    void RowKeepsTheHeadOfALongTextAndTheLogEveryByte_data();
    void RowKeepsTheHeadOfALongTextAndTheLogEveryByte();
    void CellDrawsABoundedPrefixOnOneLine();
    void CancelledChooserChangesNothing();
    void MainPageFileReadableFromAnotherThread();
    void BrowserOpensOnceWithParameter();
    void NoBrowserWithoutParameter();
    void NoBrowserAfterAFailedStart();
    void BindFailureShowsErrorAndStillLogsStartup();
    void StartupLogFailureCutsStartUpShort();
    void HandOffsWaitForTheLoopAndRunInsideBoxes();
    void OnlyTheListTakesTabFocus();
    void DoubleClickOnARowShowsItsDetail();
    void ReturnOnARowShowsItsDetail_data();
    void ReturnOnARowShowsItsDetail();
    void WithoutWaitingBoxesAFailedStartGoesOnAtOnce();
    void StopAfterAFailedStartReportsOnlyNewFailures_data();
    void StopAfterAFailedStartReportsOnlyNewFailures();
    void LastRunsFatalFaultIsShownOnce();

private:
    // The log in the folder the test starts in. After the file chooser has moved the current
    // folder, the log is written elsewhere and tests build that path themselves.
    std::string LogPath() const { return folder_->Path() + "/VOZAZAVED.TXT"; }

};

void MainFormTests::init()
{
    InitWindow();
}

void MainFormTests::cleanup()
{
    CleanupWindow();
}


// Checks the state right after a start in an empty folder: hit number 0 is the start-up record,
// which takes a row and a log line but does not raise the counter.
void MainFormTests::StartUpShowsZeroAndLogsStartupFirst()
{
    StartForm();
    // The count and the rows are exact at once; label and view follow at
    // the drawing tick.
    QCOMPARE(form_->Feed().HitCount(), 0);
    // Count() includes rows the view has not been told of, while rowCount() is what the view
    // knows. Hence Count() is compared directly and rowCount() with QTRY_COMPARE, which keeps the
    // event loop running until the value fits or the time is up.
    QCOMPARE(form_->Feed().Rows()->Count(), 1);
    QTRY_COMPARE(dorvel::test::Widget<QLabel>(*form_, "NumHits")->text(), QStringLiteral("0"));
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 1);
    // Column 1 holds the hit number and column 3 the file, as in the checks of the other tests.
    const QModelIndex hit = form_->Feed().Rows()->index(0, 1);
    QCOMPARE(hit.data().toString(), QStringLiteral("0"));
    QCOMPARE(form_->Feed().Rows()->index(0, 3).data().toString(), QStringLiteral("Startup"));
    // A log record has six fields in the order AddHit takes them: hit, client, file, data, header,
    // error. With all but two empty, five commas remain.
    QCOMPARE(FileBytes(LogPath()), QByteArray("0,,Startup,,,\r\n"));
    QVERIFY(dorvel::test::Widget<QLabel>(*form_, "ServerName")->text() != QStringLiteral("<Not Set>"));
    QVERIFY(form_->ServerPort() != 0);
    QCOMPARE(dorvel::test::Widget<TElidedLabel>(*form_, "ErrorLab")->text(), QStringLiteral("<Not Set>"));
}

void MainFormTests::LogFileIsAppendedNeverTruncated()
{
    // Written before the start, so the start-up record has to land behind an existing line.
    folder_->Write("VOZAZAVED.TXT", "1,old,a.htm,,,\r\n");
    StartForm();
    QCOMPARE(FileBytes(LogPath()), QByteArray("1,old,a.htm,,,\r\n0,,Startup,,,\r\n"));
}

void MainFormTests::CounterUsesThousandSeparator()
{
    // The test runs under an English locale (LC_ALL=en_US.UTF-8).
    QCOMPARE(QLocale::system().groupSeparator(), QStringLiteral(","));
    StartForm();
    // 999 is the largest number without a separator, so the next hit is the one that brings it in.
    for (int i = 0; i < 999; ++i)
        form_->Feed().IncHits();
    QCOMPARE(form_->Feed().HitCount(), 999);
    QTRY_COMPARE(dorvel::test::Widget<QLabel>(*form_, "NumHits")->text(), QStringLiteral("999"));
    form_->Feed().IncHits();
    QCOMPARE(form_->Feed().HitCount(), 1000);
    QTRY_COMPARE(dorvel::test::Widget<QLabel>(*form_, "NumHits")->text(), QStringLiteral("1,000"));
    // The label grows with its text.
    QVERIFY(dorvel::test::Widget<QLabel>(*form_, "NumHits")->width() >= dorvel::test::Widget<QLabel>(*form_, "NumHits")->sizeHint().width());
}

// Fills the list to its limit and one beyond. The row past the limit empties the list and is not
// kept itself, and the hit after it starts a new list.
void MainFormTests::ListHoldsAtMost5000Rows()
{
    StartForm();
    // Starts at 1 and stops one short of the limit because the Startup row already counts: 1 +
    // 4999 = 5000.
    for (int hit = 1; hit < THitFeed::kMaxHitRows; ++hit)
        AddHit(*form_, hit, "client", "a.htm", "", "", "");
    QCOMPARE(form_->Feed().Rows()->Count(), 5000);
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 5000);
    AddHit(*form_, 5000, "client", "b.htm", "", "", "");
    QCOMPARE(form_->Feed().Rows()->Count(), 0);
    // Compared without waiting: emptying the list reaches the view at once, unlike new rows, which
    // wait for the tick.
    QCOMPARE(form_->Feed().Rows()->rowCount(), 0);
    AddHit(*form_, 5001, "client", "c.htm", "", "", "");
    QCOMPARE(form_->Feed().Rows()->Count(), 1);
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 1);
    QCOMPARE(form_->Feed().Rows()->index(0, 1).data().toString(), QStringLiteral("5001"));
    QCOMPARE(form_->Feed().Rows()->index(0, 3).data().toString(), QStringLiteral("c.htm"));
    // Every record reached the file, the ones the list dropped too.
    const std::string log = ReadFile(LogPath());
    // One Startup line and the hits 1 to 5001 make 5002 lines.
    QCOMPARE(std::count(log.begin(), log.end(), '\n'), 5002);
    QVERIFY(log.ends_with("5000,client,b.htm,,,\r\n5001,client,c.htm,,,\r\n"));
}

// Adds far more rows than the window can show and expects the newest to be in sight without any
// scrolling by the test.
void MainFormTests::NewRowIsScrolledIntoView()
{
    StartForm();
    form_->show();
    // Geometry such as visualRect means something only for a window that is really laid out, so
    // the test waits until it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    for (int hit = 1; hit <= 200; ++hit)
        AddHit(*form_, hit, "client", "a.htm", "", "", "");
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 201);
    // The list shows the rows through its filter, in hit order.
    const QModelIndex last = dorvel::test::Widget<QTableView>(*form_, "ListView1")->model()->index(form_->Feed().Rows()->rowCount() - 1, 0);
    // The whole cell must lie inside the viewport; a row cut off at the bottom edge does not pass.
    QTRY_VERIFY(dorvel::test::Widget<QTableView>(*form_, "ListView1")->viewport()->rect().contains(dorvel::test::Widget<QTableView>(*form_, "ListView1")->visualRect(last)));
}

// Feeds hits much faster than the drawing tick and counts how often the model announces rows. One
// announcement may cover many hits, so their number stands for the number of ticks.
void MainFormTests::AStreamOfHitsIsDrawnAtMostTenTimesASecond()
{
    StartForm();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 1);
    // Lets the drawing of the start-up settle, so that the spy made next counts ticks of the
    // stream alone.
    QTest::qWait(200);
    // The list learns of its new rows once per drawing tick.
    QSignalSpy ticks(form_->Feed().Rows(), &QAbstractItemModel::rowsInserted);
    QElapsedTimer streaming;
    streaming.start();
    int hits = 0;
    while (streaming.elapsed() < 1500) {
        form_->Feed().IncHits();
        AddHit(*form_, ++hits, "client", "a.htm", "", "", "");
        // Runs the event loop between hits; without it the tick's timer could not fire and the
        // test would prove nothing.
        QTest::qWait(5);
    }
    // Taken before the waits below. A tick that fires during those waits is not covered by this
    // time, which is why the limit further down allows a little more than the plain quotient.
    const qint64 elapsed = streaming.elapsed();
    // One row more than hits, for the Startup row.
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), hits + 1);
    // QString::number sets no thousand separator, so this holds only below 1000 hits. A wait of at
    // least 5 ms per hit allows about 300 in 1500 ms.
    QTRY_COMPARE(dorvel::test::Widget<QLabel>(*form_, "NumHits")->text(), QString::number(hits));
    // Never more often than once per kBusyRefreshMs, one tick more for the
    // last hits.
    QVERIFY2(ticks.count() <= elapsed / THitFeed::kBusyRefreshMs + 2,
             qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks.count()).arg(elapsed)));
}

// Counts the paint events a widget gets.
class TPaintCount : public QObject {
public:
    // Counting starts with construction, so a counter is made only after the window has settled.
    // Qt drops the filter by itself when this object is destroyed.
    explicit TPaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Count;
        // False passes the event on; returning true would swallow it and the widget would never be
        // painted.
        return false;
    }
};

// Counts paint events per widget while hits and error texts stream in. The list, the counter and
// the error status may be drawn about once per tick, and the widgets around them not at all.
void MainFormTests::ATickDrawsWhatChangedOnly()
{
    StartForm();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // Enough rows for the scroll bar, numbers as wide as those that follow:
    // no column needs to change.
    for (int hit = 10; hit < 70; ++hit)
        AddHit(*form_, hit, "client", "a.htm", "", "", "");
    // The hits 10 to 69 are 60 rows, and Startup makes 61.
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 61);
    // Paints still due from the filling must be over before the counters are installed, or they
    // would be counted as the stream's.
    QTest::qWait(300);
    auto* list = dorvel::test::Widget<QTableView>(*form_, "ListView1");
    // A table view paints its cells on its viewport, so a filter on the view itself would miss
    // them. The header below is watched the same way.
    TPaintCount rows(list->viewport());
    TPaintCount counter(dorvel::test::Widget<QLabel>(*form_, "NumHits"));
    TPaintCount button(dorvel::test::Widget<QPushButton>(*form_, "BitBtn1"));
    TPaintCount caption(dorvel::test::Widget<QLabel>(*form_, "Label1"));
    TPaintCount header(list->horizontalHeader()->viewport());
    TPaintCount error(dorvel::test::Widget<QLabel>(*form_, "ErrorLab"));
    QSignalSpy ticks(form_->Feed().Rows(), &QAbstractItemModel::rowsInserted);
    // Ends at 98 so that the numbers keep two digits and the column its width. A third digit could
    // widen the column and so redraw the captions, which must stay at zero paints.
    for (int hit = 70; hit < 99; ++hit) {
        form_->Feed().IncHits();
        AddHit(*form_, hit, "client", "a.htm", "", "", "");
        form_->Feed().SetErrorStatus("Failure " + std::to_string(hit));
        QTest::qWait(20);
    }
    // 61 rows and the 29 hits from 70 to 98 make 90.
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 90);
    // Gives the paints of the last tick time to arrive before they are compared.
    QTest::qWait(300);
    // What changes is drawn once per tick, however many hits came.
    QVERIFY(rows.Count > 0 && counter.Count > 0 && error.Count > 0);
    // The one paint beyond the tick count leaves room for a paint that no new row caused.
    QVERIFY2(rows.Count <= ticks.count() + 1 && error.Count <= ticks.count() + 1,
             qPrintable(QStringLiteral("%1 ticks: list drawn %2 times, error status %3")
                            .arg(ticks.count())
                            .arg(rows.Count)
                            .arg(error.Count)));
    // The panel and the column captions are as they were: a tick that drew
    // them again cost a busy window a tenth of its time.
    QCOMPARE(button.Count, 0);
    QCOMPARE(caption.Count, 0);
    QCOMPARE(header.Count, 0);
}

// Clearing empties the list alone. IncHits and AddHit are separate calls, the first for the
// counter and the second for row and log, so the test makes both to have something in all three.
void MainFormTests::ClearLogKeepsFileAndCounter()
{
    StartForm();
    form_->Feed().IncHits();
    AddHit(*form_, 1, "client", "a.htm", "", "", "");
    const QByteArray log = FileBytes(LogPath());
    dorvel::test::Widget<QAction>(*form_, "ClearLog1")->trigger();
    QCOMPARE(form_->Feed().Rows()->Count(), 0);
    // Checked without waiting: the view is emptied within the action.
    QCOMPARE(form_->Feed().Rows()->rowCount(), 0);
    QCOMPARE(FileBytes(LogPath()), log);
    QCOMPARE(form_->Feed().HitCount(), 1);
    QTRY_COMPARE(dorvel::test::Widget<QLabel>(*form_, "NumHits")->text(), QStringLiteral("1"));
    // A row that came before the clear and was not yet shown goes too.
    AddHit(*form_, 2, "client", "b.htm", "", "", "");
    // Triggered before the event loop runs again, so hit 2 is still waiting for its tick. If
    // clearing dropped only the shown rows, hit 2 would turn up later.
    dorvel::test::Widget<QAction>(*form_, "ClearLog1")->trigger();
    QCOMPARE(form_->Feed().Rows()->Count(), 0);
    AddHit(*form_, 3, "client", "c.htm", "", "", "");
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 1);
    QCOMPARE(form_->Feed().Rows()->index(0, 1).data().toString(), QStringLiteral("3"));
}

// Checks the copied text field by field: a time first, then the six fields of the log, with one
// line per row and no line end after the last.
void MainFormTests::CopyLogPutsTheListOnTheClipboard()
{
    StartForm();
    // Holds a line break inside a field. The expected text has \n there as two characters, a
    // backslash and an n, so that a row stays on one line.
    AddHit(*form_, 12, "client7", "index.htm", "", "Host: server\r\nAccept: */*", "");
    // Covers the quoting: a space or a comma puts the field in quotes, and inner quotes are
    // doubled, so q="x" becomes "q=""x""". The plain field 13 stays bare.
    AddHit(*form_, 13, "client 8", "a,b.htm", "q=\"x\"", "", "Oops --> Data Thread");
    dorvel::test::Widget<QAction>(*form_, "CopyLogtoClipboard1")->trigger();
    // Copied at once, before the view has learned of the new rows.
    auto time = [this](int row) { return form_->Feed().Rows()->Row(row).Time; };
    // The times come from the clock, so they are read back from the rows instead of being spelled
    // out.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             time(0) + ",0,,Startup,,,\n" + time(1) + ",12,client7,index.htm,,\"Host: server\\nAccept: */*\",\n"
                 + time(2) + ",13,\"client 8\",\"a,b.htm\",\"q=\"\"x\"\"\",,\"Oops --> Data Thread\"");

    dorvel::test::Widget<QAction>(*form_, "ClearLog1")->trigger();
    dorvel::test::Widget<QAction>(*form_, "CopyLogtoClipboard1")->trigger();
    // An empty list replaces the clipboard's content with an empty text; the earlier copy must not
    // survive.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

// AddHit is called directly on this thread, so the log's failure arrives here as an exception. The
// row must have been added all the same, and the exception carries its key.
void MainFormTests::UnwritableLogFailsAddHitButKeepsTheRow()
{
    StartForm();
    // Root ignores permission bits; a folder in the file's place refuses
    // every writer.
    std::filesystem::remove(LogPath());
    // Done after the start, so the Startup record was still written and only the next record
    // fails.
    std::filesystem::create_directory(LogPath());
    try {
        AddHit(*form_, 1, "client", "a.htm", "", "", "");
        // Reached only if AddHit returned normally; QFAIL records the failure and leaves the test.
        QFAIL("no failure raised");
    } catch (const dorvel::ELogFailed& e) {
        QCOMPARE(QString::fromStdString(e.Message()),
                 QStringLiteral("Cannot create file \"%1\". Is a directory").arg(QString::fromStdString(LogPath())));
        // The row is in the list, and its key takes the answer.
        QVERIFY(e.Key != 0);
        // Row 0 is Startup, so the hit is row 1.
        QCOMPARE(form_->Feed().Rows()->Row(1).Key, e.Key);
    }
    QCOMPARE(form_->Feed().Rows()->Count(), 2);
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 2);
    QCOMPARE(form_->Feed().Rows()->index(1, 3).data().toString(), QStringLiteral("a.htm"));
}

// Served through the real worker: every hit gets its row and its answer,
// and the error status names the log's failure.
void MainFormTests::UnwritableLogLeavesTheHitListWorking()
{
    StartForm();
    const uint16_t port = form_->ServerPort();
    folder_->Write("a.htm", "<p>a</p>");
    std::filesystem::remove(LogPath());
    std::filesystem::create_directory(LogPath());
    for (const char* path : { "/a.htm", "/missing.htm", "/a.htm" }) {
        const std::string request = std::string("GET ") + path + " HTTP/1.0\r\n\r\n";
        // Takes copies of port and request, so the thread depends on nothing that changes in the
        // loop.
        auto reply = std::async(std::launch::async, [port, request] { return dorvel::test::Exchange(port, request); });
        // Asks the future with a zero wait, over and over, while events are served. A plain get()
        // here would block the main thread and the request might never be finished.
        QTRY_VERIFY_WITH_TIMEOUT(reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 20000);
        // Checks just the start of the reply, so the same line serves the request for a file that
        // does not exist.
        QVERIFY(reply.get().starts_with("HTTP/1.0 "));
    }
    // Startup and three requests make four rows; the failing log costs none of them.
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 4);
    QCOMPARE(form_->Feed().Rows()->index(1, 3).data().toString(), QStringLiteral("a.htm"));
    QCOMPARE(form_->Feed().Rows()->index(2, 3).data().toString(), QStringLiteral("missing.htm"));
    QCOMPARE(form_->Feed().Rows()->index(3, 3).data().toString(), QStringLiteral("a.htm"));
    // The missing file's row keeps its own error; the served ones none.
    QVERIFY(form_->Feed().Rows()->Row(2).Hit.Error.starts_with("Cannot open file"));
    QCOMPARE(form_->Feed().Rows()->Row(3).Hit.Error, std::string());
    // The answer is filled in after the row has been added, so it may come a moment later than the
    // row.
    QTRY_VERIFY(form_->Feed().Rows()->Row(3).Hit.Answer.has_value());
    QCOMPARE(QString::fromStdString(form_->Feed().Rows()->Row(3).Hit.Answer->StatusLine), QStringLiteral("HTTP/1.0 200 OK"));
    // FullText, not text(): the label may shorten what it displays, and the path in the message is
    // long. The ending "--> Data Thread" marks a failure reported from serving a request.
    QTRY_COMPARE(dorvel::test::Widget<TElidedLabel>(*form_, "ErrorLab")->FullText(),
                 QStringLiteral("Cannot create file \"%1\". Is a directory --> Data Thread").arg(QString::fromStdString(LogPath())));
}

// A writer that kept the file open would go on writing to the removed file, and nothing would
// appear under the name. The new file holds hit 7 alone, so the Startup line is not written again.
void MainFormTests::DeletedLogFileIsCreatedAgain()
{
    StartForm();
    std::filesystem::remove(LogPath());
    AddHit(*form_, 7, "client", "a.htm", "", "", "");
    QCOMPARE(FileBytes(LogPath()), QByteArray("7,client,a.htm,,,\r\n"));
}

void MainFormTests::SaveWritesPortFileAndKeepsRunningPort_data()
{
    // The column names here must match the QFETCH names in the test that follows.
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("8080") << QStringLiteral("8080") << QByteArray("8080\r\n");
    // An empty field is saved as a bare line end, not refused.
    QTest::newRow("empty") << QString() << QByteArray("\r\n");
    // What a start accepts is written as typed.
    QTest::newRow("blank") << QStringLiteral("   ") << QByteArray("   \r\n");
    QTest::newRow("blanks at both ends") << QStringLiteral(" 8080 ") << QByteArray(" 8080 \r\n");
    // Hexadecimal 1F90 is 8080 (4096 + 3840 + 144); the file keeps the text and not the number.
    QTest::newRow("hex") << QStringLiteral("$1F90") << QByteArray("$1F90\r\n");
    QTest::newRow("plus") << QStringLiteral("+8080") << QByteArray("+8080\r\n");
}

// Saving writes the field's text to the port file for a later start. The running server keeps its
// port, which a real request proves.
void MainFormTests::SaveWritesPortFileAndKeepsRunningPort()
{
    QFETCH(QString, portText);
    QFETCH(QByteArray, expected);
    StartForm();
    // Read before the field is changed, so the request below goes to the port the server was
    // started on.
    const uint16_t port = form_->ServerPort();
    folder_->Write("a.htm", "<p>a</p>");
    dorvel::test::Widget<QLineEdit>(*form_, "EdHttpPort")->setText(portText);
    QTest::mouseClick(dorvel::test::Widget<QPushButton>(*form_, "BitBtn1"), Qt::LeftButton);
    QCOMPARE(FileBytes(folder_->Path() + "/HttpPort.txt"), expected);

    // Still served on the port it started with. The exchange runs off the
    // main thread, which must stay free to run the server's hand-offs.
    auto reply = std::async(std::launch::async, [port] { return dorvel::test::Exchange(port, "GET /a.htm HTTP/1.0\r\n\r\n"); });
    QTRY_VERIFY_WITH_TIMEOUT(reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 20000);
    // The whole reply is compared; the body <p>a</p> is 8 bytes, as Content-Length says.
    QCOMPARE(QByteArray::fromStdString(reply.get()),
             QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 8\r\nContent:\r\n\r\n<p>a</p>"));
    QTRY_COMPARE(dorvel::test::Widget<QLabel>(*form_, "NumHits")->text(), QStringLiteral("1"));
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 2);
    QCOMPARE(form_->Feed().Rows()->index(1, 3).data().toString(), QStringLiteral("a.htm"));
}

void MainFormTests::SaveFailureIsShown()
{
    StartForm();
    std::filesystem::remove(folder_->Path() + "/HttpPort.txt");
    // A folder under the file's name makes the write fail whatever rights the test runs with.
    std::filesystem::create_directory(folder_->Path() + "/HttpPort.txt");
    BoxCatcher box;
    QTest::mouseClick(dorvel::test::Widget<QPushButton>(*form_, "BitBtn1"), Qt::LeftButton);
    QVERIFY(box.Seen());
    QCOMPARE(box.Caption, QStringLiteral("Dorvel Server"));
    QVERIFY(box.Critical);
    QCOMPARE(box.Text, QStringLiteral("Cannot create file \"%1/HttpPort.txt\". Is a directory.")
                           .arg(QString::fromStdString(folder_->Path())));
    // After the failure the field still shows the port in use.
    QCOMPARE(dorvel::test::Widget<QLineEdit>(*form_, "EdHttpPort")->text(), QString::number(form_->ServerPort()));
}

// One text for each way to miss a port: digits followed by letters, numbers above 65535, zero, a
// negative number, letters alone, a group separator, and a blank between digits. Blanks at the
// ends are accepted, as the table for saving shows.
void MainFormTests::SaveRefusesATextThatNamesNoPort_data()
{
    QTest::addColumn<QString>("portText");
    for (const char* text : { "99999abc", "99999", "70000", "0", "-1", "abc", "18,404", "80 80" })
        QTest::newRow(text) << QString::fromLatin1(text);
}

// A refused text leads to an error box that quotes it, and the port file stays byte for byte as it
// was.
void MainFormTests::SaveRefusesATextThatNamesNoPort()
{
    QFETCH(QString, portText);
    StartForm();
    const QByteArray before = FileBytes(folder_->Path() + "/HttpPort.txt");
    dorvel::test::Widget<QLineEdit>(*form_, "EdHttpPort")->setText(portText);
    BoxCatcher box;
    QTest::mouseClick(dorvel::test::Widget<QPushButton>(*form_, "BitBtn1"), Qt::LeftButton);
    QVERIFY(box.Seen());
    QVERIFY(box.Critical);
    QCOMPARE(box.Text, QStringLiteral("The port text \"%1\" names no port: a port is a number from 1 to 65535 (or "
                                      "hexadecimal after \"$\" or \"0x\"). Nothing was saved.").arg(portText));
    QCOMPARE(FileBytes(folder_->Path() + "/HttpPort.txt"), before);
    // The refused text stays in the field, so the user can correct it.
    QCOMPARE(dorvel::test::Widget<QLineEdit>(*form_, "EdHttpPort")->text(), portText);
}

void MainFormTests::ServerAddressDoubleClickCopiesIt()
{
    StartForm();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // Puts a known text on the clipboard, so that a double click that copies nothing is noticed.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseDClick(dorvel::test::Widget<QLabel>(*form_, "ServerAddress"), Qt::LeftButton);
    // Rules out a false pass: a double click copies the placeholder too, and then both sides below
    // would be equal without any address.
    QVERIFY(dorvel::test::Widget<QLabel>(*form_, "ServerAddress")->text() != QStringLiteral("<Not Set>"));
    QCOMPARE(QGuiApplication::clipboard()->text(), dorvel::test::Widget<QLabel>(*form_, "ServerAddress")->text());
}

// Uses the machine's own address list as the measure, so the test holds on machines with different
// networks.
void MainFormTests::ServerAddressIsOneOtherMachinesUse()
{
    StartForm();
    // The machine's own list decides what to expect: a machine with only
    // loopback shows the resolved loopback address.
    const std::vector<dorvel::TLocalAddress> local = dorvel::LocalIPv4Addresses();
    const auto other = std::find_if(local.begin(), local.end(), [](const dorvel::TLocalAddress& a) { return !a.Loopback; });
    const QString shown = dorvel::test::Widget<QLabel>(*form_, "ServerAddress")->text();
    // With a loopback address alone there is nothing better to show, and just the tooltip is
    // checked.
    if (other != local.end()) {
        QVERIFY2(!dorvel::IsLoopbackAddress(shown.toStdString()), qPrintable(shown));
        // Not being loopback is not enough; the shown text must be one of this machine's
        // addresses.
        QVERIFY(std::any_of(local.begin(), local.end(), [&](const dorvel::TLocalAddress& a) { return QString::fromStdString(a.Dotted) == shown; }));
    }
    // Every address the server is reachable on is in the tooltip.
    for (const dorvel::TLocalAddress& address : local)
        QVERIFY2(dorvel::test::Widget<QLabel>(*form_, "ServerAddress")->toolTip().contains(QString::fromStdString(address.Dotted)),
                 qPrintable(dorvel::test::Widget<QLabel>(*form_, "ServerAddress")->toolTip()));
}

// Choosing a page has several effects at once: the field, the page served, the process's current
// folder, the caption and the place of the log all change together, while BaseDir stays.
void MainFormTests::ChooserSetsMainPageAndCurrentFolder()
{
    StartForm();
    // The caption names the folder served, and follows the chooser.
    QCOMPARE(form_->windowTitle(), QStringLiteral("Quillet v 1.0 - %1").arg(QString::fromStdString(folder_->Path())));
    const std::string page = folder_->Write("site/index.htm", "<p>i</p>");
    ModalAnswer<QFileDialog> chooser([&](QFileDialog* dialog) {
        dialog->selectFile(QString::fromStdString(page));
        // QFileDialog declares accept() protected, but QDialog has it public and virtual. The cast
        // gets past the access check, and the call still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, as the Open button runs it
    });
    QTest::mouseClick(dorvel::test::Widget<QToolButton>(*form_, "SpeedButton1"), Qt::LeftButton);
    QVERIFY(chooser.Seen());
    QCOMPARE(dorvel::test::Widget<QLineEdit>(*form_, "EdMainPageFile")->text(), QString::fromStdString(page));
    QCOMPARE(QString::fromStdString(form_->Feed().MainPageFile()), QString::fromStdString(page));
    QCOMPARE(QDir::currentPath(), QString::fromStdString(folder_->Path() + "/site"));
    QCOMPARE(form_->windowTitle(), QStringLiteral("Quillet v 1.0 - %1/site").arg(QString::fromStdString(folder_->Path())));
    // The log follows the current folder; the port file stays in BaseDir.
    AddHit(*form_, 1, "client", "", "", "", "");
    // The new folder's log starts with this record; the Startup line stays in the log of the first
    // folder.
    QCOMPARE(FileBytes(folder_->Path() + "/site/VOZAZAVED.TXT"), QByteArray("1,client,,,,\r\n"));
    QCOMPARE(form_->BaseDir(), folder_->Path() + "/");
}

// Asks which full paths the server must keep to itself after the folder has moved: the present
// log, the earlier log and the port file in the start folder.
void MainFormTests::PrivateFilesAreTheLogsAndThePortFile()
{
    StartForm();
    const std::string start = folder_->Path();
    const std::string page = folder_->Write("site/index.htm", "<p>i</p>");
    ModalAnswer<QFileDialog> chooser([&](QFileDialog* dialog) {
        dialog->selectFile(QString::fromStdString(page));
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(dorvel::test::Widget<QToolButton>(*form_, "SpeedButton1"), Qt::LeftButton);
    QVERIFY(chooser.Seen());
    // Upper and lower case do not matter, but the whole path must fit. A longer name, a subfolder,
    // or a port file in the served folder instead of the start folder is an ordinary file.
    const struct {
        std::string fullPath;
        bool isPrivate;
    } cases[] = {
        { start + "/site/VOZAZAVED.TXT", true },
        { start + "/site/vozazaved.txt", true },
        // The log the run wrote before the chooser moved it, below the new folder's reach or not.
        { start + "/VOZAZAVED.TXT", true },
        { start + "/HttpPort.txt", true },
        { start + "/HTTPPORT.TXT", true },
        { start + "/site/HttpPort.txt", false },
        { start + "/site/index.htm", false },
        { start + "/site/VOZAZAVED.TXT.bak", false },
        { start + "/site/sub/VOZAZAVED.TXT", false },
    };
    for (const auto& c : cases)
        QVERIFY2(form_->Feed().IsPrivateFile(c.fullPath, dorvel::CurrentFolder()) == c.isPrivate, c.fullPath.c_str());
    // Workers ask on their own threads.
    auto asked = std::async(std::launch::async,
                            [&] { return form_->Feed().IsPrivateFile(start + "/site/VOZAZAVED.TXT", dorvel::CurrentFolder()); });
    // get() blocks the main thread until the answer comes, so IsPrivateFile may not depend on the
    // main event loop; if it did, the test would hang here.
    QVERIFY(asked.get());
}

// The marker is part of the expected text, with the full byte count in the English grouping.
void MainFormTests::RowKeepsTheHeadOfALongTextAndTheLogEveryByte_data()
{
    QTest::addColumn<std::string>("data");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("marker");
    // The limit is 64 KiB, that is 65,536 bytes. A text of exactly this size is kept whole, and
    // one byte more is cut.
    const size_t max = THitListModel::kMaxTextBytes;
    QTest::newRow("64 KiB whole") << std::string(max, 'a') << false << QString();
    QTest::newRow("one byte more") << std::string(max + 1, 'a') << true
                                   << QStringLiteral(" [... 65,537 bytes in all; whole in the log file]");
    QTest::newRow("16 MiB") << std::string(16 * 1024 * 1024, 'b') << true
                            << QStringLiteral(" [... 16,777,216 bytes in all; whole in the log file]");
    // Each round adds one two-byte character, so the loop ends at 65,538 bytes. The marker takes
    // 49 bytes, which leaves 65,487 for the head. That is an odd number, so the cut must step back
    // to 65,486 to avoid splitting a character.
    std::string accented;
    while (accented.size() <= max)
        accented += "\xC3\xA9";
    QTest::newRow("never inside a UTF-8 character") << accented << true
                                                    << QStringLiteral(" [... 65,538 bytes in all; whole in the log file]");
}

void MainFormTests::RowKeepsTheHeadOfALongTextAndTheLogEveryByte()
{
    QFETCH(std::string, data);
    QFETCH(bool, cut);
    QFETCH(QString, marker);
    StartForm();
    AddHit(*form_, 1, "client", "a.htm", data, "", "");
    const std::string& kept = form_->Feed().Rows()->Row(1).Hit.Data;
    // The limit covers head and marker together, not the head alone.
    QVERIFY(kept.size() <= THitListModel::kMaxTextBytes);
    if (!cut) {
        QVERIFY(kept == data);
    } else {
        QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 2);
        // EditRole returns the row's complete text with the marker, while the default role used
        // further down returns a shorter start meant for drawing.
        const QString shown = form_->Feed().Rows()->index(1, 4).data(Qt::EditRole).toString();
        QVERIFY(shown.endsWith(marker));
        // Drawing gets only the start.
        QVERIFY(form_->Feed().Rows()->index(1, 4).data().toString().toUtf8().size() <= qsizetype(THitListModel::kMaxCellBytes));
        // Qt puts this character in place of broken UTF-8, so it would appear if a character had
        // been cut in two.
        QVERIFY(!shown.contains(QChar::ReplacementCharacter));
        // Takes the marker off the end; what is left must be the unchanged start of the text sent.
        QVERIFY(data.starts_with(kept.substr(0, kept.size() - static_cast<size_t>(marker.toUtf8().size()))));
        // Looks at the memory behind the text and not its length. A string cut in place could
        // still hold the 16 MiB it came with, once per row.
        QVERIFY(kept.capacity() < 2 * THitListModel::kMaxTextBytes);
    }
    // The log has every byte.
    QVERIFY(ReadFile(LogPath()).ends_with("1,client,a.htm," + data + ",,\r\n"));
}

// The delegate is tested without a window. A line break becomes one blank per character, so \r\n
// gives two blanks and \n gives one.
void MainFormTests::CellDrawsABoundedPrefixOnOneLine()
{
    const TOneLineDelegate delegate;
    const QString text = QStringLiteral("Host: a\r\nAccept: */*\n") + QString(100000, u'x');
    const QString drawn = delegate.displayText(text, QLocale());
    // The text is far longer than the limit, so the result must fill it exactly.
    QCOMPARE(drawn.size(), TOneLineDelegate::kMaxCellChars);
    QVERIFY(drawn.startsWith(QStringLiteral("Host: a  Accept: */* xxx")));
}

// Puts a page into the field first, so that a chooser that cleared it on cancel would be caught.
void MainFormTests::CancelledChooserChangesNothing()
{
    StartForm();
    dorvel::test::Widget<QLineEdit>(*form_, "EdMainPageFile")->setText(QStringLiteral("index.htm"));
    ModalAnswer<QFileDialog> chooser([](QFileDialog* dialog) { dialog->reject(); });
    QTest::mouseClick(dorvel::test::Widget<QToolButton>(*form_, "SpeedButton1"), Qt::LeftButton);
    QVERIFY(chooser.Seen());
    QCOMPARE(dorvel::test::Widget<QLineEdit>(*form_, "EdMainPageFile")->text(), QStringLiteral("index.htm"));
    QCOMPARE(QDir::currentPath(), QString::fromStdString(folder_->Path()));
}

// The page is asked for from another thread while the main thread waits in get(). MainPageFile
// must therefore answer without the main event loop, and must already know the last keystroke.
void MainFormTests::MainPageFileReadableFromAnotherThread()
{
    // The two arguments are joined with a blank, so a page name that was split at its blank comes
    // out whole.
    StartForm({ "My", "Page.htm" });
    QCOMPARE(std::async(std::launch::async, [this] { return form_->Feed().MainPageFile(); }).get(), std::string("My Page.htm"));
    QTest::keyClicks(dorvel::test::Widget<QLineEdit>(*form_, "EdMainPageFile"), QStringLiteral("x"));
    QCOMPARE(std::async(std::launch::async, [this] { return form_->Feed().MainPageFile(); }).get(),
             std::string("My Page.htmx"));
}

// A handler for http takes the address in place of a real browser.
void MainFormTests::BrowserOpensOnceWithParameter()
{
    UrlCatcher browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
    StartForm({ "index.htm" });
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // Hiding and showing again must not open the page a second time; without this pair the test
    // could not tell once from every time.
    form_->hide();
    form_->show();
    // Taken off before the comparisons: one that fails returns at once and would leave Qt with a
    // handler that no longer exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(browser.Urls.size(), 1);
    // The address uses the port really bound, not the text of the port file.
    QCOMPARE(browser.Urls.first().toString(), QStringLiteral("http://127.0.0.1:%1/").arg(form_->ServerPort()));
}

// The counterpart of BrowserOpensOnceWithParameter, with the same steps but no argument. That test
// shows the catcher works, which gives the zero here its meaning.
void MainFormTests::NoBrowserWithoutParameter()
{
    UrlCatcher browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
    StartForm();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(browser.Urls.size(), 0);
}

void MainFormTests::NoBrowserAfterAFailedStart()
{
    // The port belongs to another program (another copy, say): a browser
    // there would show its pages as if they were this server's.
    const dorvel::test::TakenPort taken;
    folder_->Write("HttpPort.txt", std::to_string(taken.Port()) + "\r\n");
    UrlCatcher browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
    // Made before StartForm, because the box is shown during the start and would otherwise wait
    // for an answer.
    BoxCatcher box;
    // The argument would normally open the browser, so the failed start is what holds it back.
    StartForm({ "index.htm" });
    QVERIFY(box.Seen());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(browser.Urls.size(), 0);
}

// The port is taken before the window starts. The start must explain this in one box and still
// write its Startup record and row.
void MainFormTests::BindFailureShowsErrorAndStillLogsStartup()
{
    const dorvel::test::TakenPort taken;
    folder_->Write("HttpPort.txt", std::to_string(taken.Port()) + "\r\n");
    BoxCatcher box;
    StartForm();
    QVERIFY(box.Seen());
    QCOMPARE(box.Caption, QStringLiteral("Error"));
    QVERIFY(box.Critical);
    // Today's words, then the port, the system's reason and what to do.
    QCOMPARE(box.Text, QStringLiteral("FATAL ERROR: Unable to bind to Server Socket!\nShutting Down!\n\n"
                                      "Cannot bind port %1: Address already in use.\n"
                                      "Another program listens on this port; it may be another copy of this program "
                                      "(look for its window). Close it, or put another port in %2/HttpPort.txt (or type "
                                      "it in the Port field of a running window and press Save), then start again.")
                           .arg(taken.Port())
                           .arg(QString::fromStdString(folder_->Path())));
    QCOMPARE(FileBytes(LogPath()), QByteArray("0,,Startup,,,\r\n"));
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 1);
    QCOMPARE(dorvel::test::Widget<QLabel>(*form_, "ServerAddress")->text(), QStringLiteral("<Not Set>"));
    QTest::mouseDClick(dorvel::test::Widget<QLabel>(*form_, "ServerAddress"), Qt::LeftButton);
    // A double click copies the label as it stands, so here it is the placeholder.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("<Not Set>"));
}

// A folder stands in the log's place before the first record is written, so the start fails at the
// Startup record. The box gives the cause and the remedy, and the row is still listed.
void MainFormTests::StartupLogFailureCutsStartUpShort()
{
    std::filesystem::create_directory(LogPath());
    BoxCatcher box;
    StartForm();
    QVERIFY(box.Seen());
    QCOMPARE(box.Caption, QStringLiteral("Dorvel Server"));
    // Both paths go into one arg() call, which fills the two places in a single pass; a percent
    // sign in the first path cannot be taken for a place marker.
    QCOMPARE(box.Text,
             QStringLiteral("Cannot create file \"%1\". Is a directory.\n\nEvery hit is appended to the log file in "
                            "the folder served (%2): make the folder and the file writable, or start the program in a "
                            "folder you may write to, then start again. Until then the window lists the hits, but "
                            "none is logged.")
                 .arg(QString::fromStdString(LogPath()), QString::fromStdString(folder_->Path())));
    // The start-up record's row is in the list all the same.
    QCOMPARE(form_->Feed().Rows()->Count(), 1);
    QTRY_COMPARE(dorvel::test::Widget<QLabel>(*form_, "NumHits")->text(), QStringLiteral("0"));
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 1);
    QCOMPARE(form_->Feed().Rows()->index(0, 3).data().toString(), QStringLiteral("Startup"));
}

// Tests the dispatcher without the main window. A step handed over by another thread has to wait
// until the dispatcher is set running, and must then also run inside the event loop of an open
// box.
void MainFormTests::HandOffsWaitForTheLoopAndRunInsideBoxes()
{
    // Atomic because the step counts it up through the dispatcher while the main thread polls it.
    std::atomic<int> ran { 0 };
    // Starts a thread that hands one step to the dispatcher. The caller has to join the thread it
    // gets back, since destroying a joinable std::thread ends the program.
    auto handOff = [&] { return std::thread([&] { dispatcher_->Synchronize([&] { ++ran; }); }); };

    // Not yet running: events are served, the step is not.
    std::thread early = handOff();
    QTest::qWait(100);
    QCOMPARE(ran.load(), 0);
    dispatcher_->SetRunning(true);
    QTRY_COMPARE(ran.load(), 1);
    // Joined only after the step was seen to run. Joining earlier could block the main thread,
    // which has to run the step first.
    early.join();

    // A step handed off while a message box is open runs inside the box.
    std::thread inside;
    int looks = 0;
    ModalAnswer<QMessageBox> box([&](QMessageBox* shown) {
        inside = handOff();
        // The timer belongs to the box and goes with it, so it cannot fire later and touch a box
        // that is gone.
        auto* poll = new QTimer(shown);
        QObject::connect(poll, &QTimer::timeout, shown, [&, shown] {
            // Closes the box once the second step has run. After 2000 looks at 5 ms, about ten
            // seconds, it gives up, so a failure shows in the comparison below instead of as a
            // hang.
            if (ran.load() == 2 || ++looks > 2000)
                shown->button(QMessageBox::Ok)->click();
        });
        poll->start(5);
    });
    // Does not return until the box is closed; the step and the timer both run in the box's own
    // event loop.
    QMessageBox::information(nullptr, QStringLiteral("Box"), QStringLiteral("Open"));
    QVERIFY(box.Seen());
    QCOMPARE(ran.load(), 2);
    inside.join();
}

// Goes through all child widgets that are visible and enabled, so a control added later with tab
// focus fails this test.
void MainFormTests::OnlyTheListTakesTabFocus()
{
    StartForm();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QList<QWidget*> tabStops;
    // Needs the shown window, because isVisible() is false for the children of a hidden one.
    for (QWidget* widget : form_->findChildren<QWidget*>())
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            tabStops.append(widget);
    QCOMPARE(tabStops, QList<QWidget*> { dorvel::test::Widget<QTableView>(*form_, "ListView1") });
}

// Opens the detail by double click, once on a row and once in the empty space below the rows,
// where the selected row is used.
void MainFormTests::DoubleClickOnARowShowsItsDetail()
{
    StartForm();
    AddHit(*form_, 1, "client", "a.htm", "", "", "");
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 2);
    QTableView* shownList = nullptr;
    ModalAnswer<THitDetailForm> detail([&](THitDetailForm* dialog) {
        // Noted inside the handler, while the dialog certainly exists; the check follows after it
        // has closed.
        shownList = dialog->HitList;
        dialog->reject();
    });
    const QRect row = dorvel::test::Widget<QTableView>(*form_, "ListView1")->visualRect(dorvel::test::Widget<QTableView>(*form_, "ListView1")->model()->index(1, 3));
    // A real double click begins with a single one, and that is what selects the row.
    QTest::mouseClick(dorvel::test::Widget<QTableView>(*form_, "ListView1")->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(dorvel::test::Widget<QTableView>(*form_, "ListView1")->viewport(), Qt::LeftButton, {}, row.center());
    QVERIFY(detail.Seen());
    QCOMPARE(shownList, dorvel::test::Widget<QTableView>(*form_, "ListView1"));
    QCOMPARE(dorvel::test::Widget<QTableView>(*form_, "ListView1")->selectionModel()->selectedRows().constFirst().row(), 1);

    // Below the last row the selected row opens too.
    const QPoint below(row.center().x(), row.bottom() + 3 * row.height());
    QVERIFY(!dorvel::test::Widget<QTableView>(*form_, "ListView1")->indexAt(below).isValid());
    ModalAnswer<THitDetailForm> again([](THitDetailForm* dialog) { dialog->reject(); });
    QTest::mouseDClick(dorvel::test::Widget<QTableView>(*form_, "ListView1")->viewport(), Qt::LeftButton, {}, below);
    QVERIFY(again.Seen());
    QCOMPARE(dorvel::test::Widget<QTableView>(*form_, "ListView1")->selectionModel()->selectedRows().constFirst().row(), 1);
}

// Return and Enter are separate key codes in Qt and both must open the detail. Space is the
// counter-example on a selected row.
void MainFormTests::ReturnOnARowShowsItsDetail_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Return on a row") << int(Qt::Key_Return) << true << true;
    QTest::newRow("Enter on a row") << int(Qt::Key_Enter) << true << true;
    QTest::newRow("Return without a row") << int(Qt::Key_Return) << false << false;
    QTest::newRow("Space on a row") << int(Qt::Key_Space) << true << false;
}

// When nothing should open, the catcher's handler does not run and shownFile stays empty, so the
// file is compared only in the opening cases.
void MainFormTests::ReturnOnARowShowsItsDetail()
{
    QFETCH(int, key);
    QFETCH(bool, selected);
    QFETCH(bool, opens);
    StartForm();
    AddHit(*form_, 1, "client", "a.htm", "", "", "");
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 2);
    dorvel::test::Widget<QTableView>(*form_, "ListView1")->setFocus();
    if (selected)
        dorvel::test::Widget<QTableView>(*form_, "ListView1")->selectionModel()->setCurrentIndex(
            form_->Feed().Rows()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        dorvel::test::Widget<QTableView>(*form_, "ListView1")->selectionModel()->clear();
    QString shownFile;
    ModalAnswer<THitDetailForm> detail([&](THitDetailForm* dialog) {
        // The file name proves that the dialog shows the chosen hit and not the Startup row.
        shownFile = dialog->findChild<QLabel*>("FileLab")->text();
        dialog->reject();
    });
    QTest::keyClick(dorvel::test::Widget<QTableView>(*form_, "ListView1"), static_cast<Qt::Key>(key));
    QCOMPARE(detail.Seen(), opens);
    if (opens)
        QCOMPARE(shownFile, QStringLiteral("a.htm"));
}

// With waiting boxes switched off, a failed start must neither show a box nor stop; it reports the
// failure through StartFailed() and still logs the start.
void MainFormTests::WithoutWaitingBoxesAFailedStartGoesOnAtOnce()
{
    // As the program entry sets it when there is no display.
    SetBoxesWait(false);
    const dorvel::test::TakenPort taken;
    folder_->Write("HttpPort.txt", std::to_string(taken.Port()) + "\r\n");
    // Expected to stay unused. If a box did open, it would be answered and seen, and the test
    // would fail instead of hanging.
    BoxCatcher box;
    StartForm();
    // Switched back before the checks, since one that fails leaves the test at once.
    SetBoxesWait(true);
    QVERIFY(!box.Seen());
    QVERIFY(form_->StartFailed());
    QCOMPARE(FileBytes(LogPath()), QByteArray("0,,Startup,,,\r\n"));
}

// Gives for each case the socket call that fails at the start, the one that fails at the stop, and
// the text of the box expected at the stop. An empty text means no box.
void MainFormTests::StopAfterAFailedStartReportsOnlyNewFailures_data()
{
    QTest::addColumn<int>("startFailure");
    QTest::addColumn<int>("stopFailure");
    QTest::addColumn<bool>("startFailed");
    QTest::addColumn<QString>("stopBox");
    // Stands for no failure; the test injects one only for values from 0 up, because the columns
    // hold the enum as int.
    const int none = -1;
    // No socket was made: the close check fails for the cause start-up showed.
    QTest::newRow("sockets never started") << int(dorvel::SockCall::Startup) << none << true << QString();
    QTest::newRow("no socket created") << int(dorvel::SockCall::Socket) << none << true << QString();
    // A socket that was made and cannot be closed is news.
    QTest::newRow("bound, close fails") << int(dorvel::SockCall::Listen) << int(dorvel::SockCall::Close) << true
                                        << QStringLiteral("Unable to Close LisSocket (Main, line 132)");
    QTest::newRow("running, close fails") << none << int(dorvel::SockCall::Close) << false
                                          << QStringLiteral("Unable to Close LisSocket (Main, line 132)");
    QTest::newRow("running, clean-up fails") << none << int(dorvel::SockCall::Cleanup) << false
                                             << QStringLiteral("Unable to Shutdown WinSock (Main, line 136)");
    QTest::newRow("running, stops cleanly") << none << none << false << QString();
}

// Injects failures into the socket layer around start and stop, and checks that the stop does not
// report again what the start has already shown.
void MainFormTests::StopAfterAFailedStartReportsOnlyNewFailures()
{
    QFETCH(int, startFailure);
    QFETCH(int, stopFailure);
    QFETCH(bool, startFailed);
    QFETCH(QString, stopBox);
    // Made only when the start is meant to fail, so that no second catcher is waiting in the other
    // cases.
    std::unique_ptr<BoxCatcher> startBox;
    if (startFailure >= 0) {
        dorvel::InjectSockFailure(static_cast<dorvel::SockCall>(startFailure));
        startBox = std::make_unique<BoxCatcher>();
    }
    StartForm();
    // Removes the failure meant for the start, so that it cannot also strike during the stop.
    dorvel::ClearSockFailures();
    if (startBox)
        QVERIFY(startBox->Seen());
    QCOMPARE(form_->StartFailed(), startFailed);
    if (stopFailure >= 0)
        dorvel::InjectSockFailure(static_cast<dorvel::SockCall>(stopFailure));
    BoxCatcher stop;
    // A box, if any, is shown and answered within the stop.
    form_->FormDestroy();
    // Cleared again so that no injected failure reaches the clean-up or the next row.
    dorvel::ClearSockFailures();
    QCOMPARE(stop.Seen(), !stopBox.isEmpty());
    if (!stopBox.isEmpty())
        QCOMPARE(stop.Text, stopBox);
}

// Puts a note from an earlier run in place and starts twice. The first start shows the note and
// deletes it, so the second finds none.
void MainFormTests::LastRunsFatalFaultIsShownOnce()
{
    // The note the fault handler left beside the port file.
    const std::string line = "Fatal fault in " + folder_->Path() + "/cgi/crash.dll while running extension cgi\\crash.dll";
    const std::string note = folder_->Write("HttpFault.txt", line);
    StartForm();
    const QString shown = QStringLiteral("The last run ended: ") + QString::fromStdString(line);
    // The expected text is the note's line with a fixed beginning, unshortened, which is why
    // FullText is used.
    QTRY_COMPARE(dorvel::test::Widget<TElidedLabel>(*form_, "ErrorLab")->FullText(), shown);
    QVERIFY(!std::filesystem::exists(note));
    // Said once, in the status alone: the list and the log have only Startup.
    QCOMPARE(form_->Feed().Rows()->Count(), 1);
    QCOMPARE(FileBytes(LogPath()), QByteArray("0,,Startup,,,\r\n"));
    // The next start from the same folder says nothing of it.
    form_.reset();
    StartForm();
    // Waits until a tick has brought the row to the view. Without this, the placeholder could be
    // seen before the status had any chance to change.
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 1);
    QCOMPARE(dorvel::test::Widget<TElidedLabel>(*form_, "ErrorLab")->text(), QStringLiteral("<Not Set>"));
    // A later error replaces it as any other.
    form_->Feed().SetErrorStatus("Bad request --> Data Thread");
    QTRY_COMPARE(dorvel::test::Widget<TElidedLabel>(*form_, "ErrorLab")->FullText(), QStringLiteral("Bad request --> Data Thread"));
}

// Supplies main() with the application object. The moc file is included below because the Q_OBJECT
// classes are defined in this source file and not in a header.
QTEST_MAIN(MainFormTests)
#include "MainFormTests.moc"

