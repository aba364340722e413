// Two hits side by side: a table of pairs through the compare dialog checking
// what it marks in each head and body, the bound that keeps two unlike
// bodies from holding the window, and the dialog reached through the real
// window's row menu with hits from a live server.
#include "WindowFixture.h"
#include "HitCompareForm.h"
#include "HitDiff.h"
#include "HitRowMenu.h"
#include "HitTools.h"
#include "Loopback.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <random>

using dorvel::test::AnswerWith;
using dorvel::test::ClientHit;

namespace {

// A hit of a request as it arrived and, unless status is empty, an answer
// with this head and body.
dorvel::THit HitOf(int32_t number, const std::string& request, const std::string& head, const std::string& body)
{
    dorvel::THit hit = ClientHit(number, request.empty() ? "Unknown" : "client", request.empty() ? "" : "a.htm", "", "", "",
                                    1765800000000, request);
    if (!head.empty()) {
        hit.Answer = AnswerWith(head.substr(0, head.find("\r\n")));
        hit.Answer->Head = head;
        hit.Answer->Body = body;
        hit.Answer->BodySize = body.size();
        hit.Answer->Bytes = head.size() + 4 + body.size();
    }
    return hit;
}

// What a pane marks, a row each: "~left>right" for a changed row (its marked
// parts, hex pairs alone for a hex row), "-line" for a line of the left
// alone, "+line" of the right alone.
QStringList Marked(const TDiffView& view)
{
    QStringList marked;
    for (const TDiffRow& row : view.Rows) {
        const auto parts = [](const QString& text, const QList<std::pair<int, int>>& marks) {
            QStringList found;
            for (const auto& [start, length] : marks)
                if (length > 1 || text.size() < 60 || start < 58)
                    found << text.mid(start, length);
            return found.join(u' ');
        };
        switch (row.State) {
        case TDiffRun::Same:
            break;
        case TDiffRun::Changed:
            marked << u'~' + parts(row.Left, row.LeftMarks) + u'>' + parts(row.Right, row.RightMarks);
            break;
        case TDiffRun::LeftOnly:
            marked << u'-' + row.Left.trimmed();
            break;
        case TDiffRun::RightOnly:
            marked << u'+' + row.Right.trimmed();
            break;
        }
    }
    return marked;
}

// The lines an edit shows on a tint.
int Tinted(const QPlainTextEdit& edit)
{
    int tinted = 0;
    for (QTextBlock block = edit.document()->firstBlock(); block.isValid(); block = block.next())
        tinted += block.blockFormat().background().style() != Qt::NoBrush ? 1 : 0;
    return tinted;
}

// The texts with a mnemonic that a window shows now, as "Alt+T".
QStringList Mnemonics(const QWidget& window)
{
    QStringList keys;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->window() != &window || !widget->isVisible())
            continue;
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            keys << QKeySequence::mnemonic(button->text()).toString();
        else if (const auto* bar = qobject_cast<const QTabBar*>(widget))
            for (int tab = 0; tab < bar->count(); ++tab)
                keys << QKeySequence::mnemonic(bar->tabText(tab)).toString();
    }
    keys.removeAll(QString());
    return keys;
}

const std::string kGet = "GET /a.htm HTTP/1.1\r\nHost: h\r\nAccept: text/html\r\n\r\n";
const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 26";
const std::string kPage = "line one\nline two\nline 3\n";

} // namespace

class HitCompareTests : public QObject, private dorvel::test::WindowFixture {
    Q_OBJECT
private slots:
    void init() { InitWindow(); }
    void cleanup() { CleanupWindow(); }

    void MarksWhatDiffers_data();
    void MarksWhatDiffers();
    void UnlikeBodiesArePairedByPositionAndSaySo();
    void RowMenuComparesTwoHitsOfTheServer();
};

void HitCompareTests::MarksWhatDiffers_data()
{
    QTest::addColumn<QByteArray>("leftRequest");
    QTest::addColumn<QByteArray>("leftHead");
    QTest::addColumn<QByteArray>("leftBody");
    QTest::addColumn<QByteArray>("rightRequest");
    QTest::addColumn<QByteArray>("rightHead");
    QTest::addColumn<QByteArray>("rightBody");
    QTest::addColumn<QStringList>("requestHead");
    QTest::addColumn<QStringList>("answerHead");
    QTest::addColumn<QString>("bodyMode");
    QTest::addColumn<QStringList>("answerBody");
    QTest::addColumn<QString>("note");
    const auto b = [](const std::string& text) { return QByteArray::fromStdString(text); };
    const QStringList none;
    QTest::newRow("same") << b(kGet) << b(kOk) << b(kPage) << b(kGet) << b(kOk) << b(kPage) << none << none << "text"
                          << none << "Body, line by line: the same";
    QTest::newRow("head changed: a value, a line more") << b(kGet) << b(kOk) << b(kPage)
        << b("GET /a.htm HTTP/1.1\r\nHost: h\r\nAccept: image/png\r\nX-Extra: 1\r\n\r\n")
        << b("HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 26") << b(kPage)
        << QStringList { "~text/html>image/png", "+X-Extra: 1" } << QStringList { "~200 OK>404 Not Found" } << "text"
        << none << "Body, line by line: the same";
    QTest::newRow("body changed: a line, a line less") << b(kGet) << b(kOk) << b(kPage) << b(kGet) << b(kOk)
        << b("line one\nline 2\n") << none << none << "text" << QStringList { "~two>2", "-line 3" }
        << "Body, line by line: 1 difference";
    // A byte more on the right is one inserted pair, the rest aligned after it.
    QTest::newRow("binary body") << b(kGet) << b(kOk) << QByteArray("\x89PNG\x00\x01\x02\x03", 8) << b(kGet) << b(kOk)
        << QByteArray("\x89PNG\x00\xaa\x01\x02\x03", 9) << none << none << "hex" << QStringList { "~>aa" }
        << "Body, byte by byte: 1 difference";
    QTest::newRow("binary against text") << b(kGet) << b(kOk) << b("line one\n") << b(kGet) << b(kOk)
        << QByteArray("line\x00one\n", 9) << none << none << "hex" << QStringList { "~20>00" }
        << "Body, byte by byte: 1 difference";
    QTest::newRow("one side empty") << b(kGet) << b(kOk) << b("ab\n") << QByteArray() << QByteArray() << QByteArray()
        << QStringList { "-GET /a.htm HTTP/1.1", "-Host: h", "-Accept: text/html" }
        << QStringList { "-HTTP/1.0 200 OK", "-Content-Type: text/html", "-Content-Length: 26" } << "text"
        << QStringList { "-ab" } << "Body, line by line: 1 difference";
}

void HitCompareTests::MarksWhatDiffers()
{
    QFETCH(QByteArray, leftRequest);
    QFETCH(QByteArray, leftHead);
    QFETCH(QByteArray, leftBody);
    QFETCH(QByteArray, rightRequest);
    QFETCH(QByteArray, rightHead);
    QFETCH(QByteArray, rightBody);
    QFETCH(QStringList, requestHead);
    QFETCH(QStringList, answerHead);
    QFETCH(QString, bodyMode);
    QFETCH(QStringList, answerBody);
    QFETCH(QString, note);
    THitCompareForm form;
    form.Compare(HitOf(1, leftRequest.toStdString(), leftHead.toStdString(), leftBody.toStdString()),
                 QStringLiteral("Hit 1"),
                 HitOf(2, rightRequest.toStdString(), rightHead.toStdString(), rightBody.toStdString()),
                 QStringLiteral("Hit 2"));
    QCOMPARE(Marked(form.HeadPanes[THitCompareForm::Request]->View()), requestHead);
    QCOMPARE(Marked(form.HeadPanes[THitCompareForm::Answer]->View()), answerHead);
    QCOMPARE(form.BodiesShownAs(THitCompareForm::Answer) == THitCompareForm::BodyMode::Text ? "text" : "hex", bodyMode);
    QCOMPARE(Marked(form.BodyPanes[THitCompareForm::Answer]->View()), answerBody);
    QCOMPARE(form.BodyNote(THitCompareForm::Answer), note);
    // The rows line up: each side shows one line per row, a gap where it
    // has none.
    for (TDiffPane* pane : { form.HeadPanes[0], form.HeadPanes[1], form.BodyPanes[0], form.BodyPanes[1] }) {
        const int rows = static_cast<int>(pane->View().Rows.size());
        QCOMPARE(pane->LeftEdit->blockCount(), std::max(rows, 1));
        QCOMPARE(pane->RightEdit->blockCount(), std::max(rows, 1));
        // Each row that differs is tinted on both sides, no other.
        const int differs = static_cast<int>(std::count_if(pane->View().Rows.begin(), pane->View().Rows.end(),
                                                           [](const TDiffRow& row) { return row.State != TDiffRun::Same; }));
        QCOMPARE(Tinted(*pane->LeftEdit), differs);
        QCOMPARE(Tinted(*pane->RightEdit), differs);
    }
    // Text and hex both show the same bytes, whichever was chosen first.
    const auto other = form.BodiesShownAs(THitCompareForm::Answer) == THitCompareForm::BodyMode::Text
                           ? THitCompareForm::BodyMode::Hex
                           : THitCompareForm::BodyMode::Text;
    form.ShowBodiesAs(THitCompareForm::Answer, other);
    QCOMPARE(form.BodiesShownAs(THitCompareForm::Answer), other);
    QCOMPARE(Marked(form.BodyPanes[THitCompareForm::Answer]->View()).isEmpty(), leftBody == rightBody);
    // The summary: the status of each side, the one without an answer says so.
    QCOMPARE(form.SummaryLabs[2][0]->FullText(), leftHead.isEmpty() ? QStringLiteral("(no answer)")
                                                                     : QString::fromLatin1(leftHead.left(leftHead.indexOf('\r'))));
    QCOMPARE(form.SummaryLabs[2][1]->FullText(), rightHead.isEmpty() ? QStringLiteral("(no answer)")
                                                                       : QString::fromLatin1(rightHead.left(rightHead.indexOf('\r'))));
    QCOMPARE(form.SummaryLabs[2][0]->font().bold(), leftHead.left(20) != rightHead.left(20));
}

void HitCompareTests::UnlikeBodiesArePairedByPositionAndSaySo()
{
    std::mt19937 random(3);
    std::string left(64 * 1024, '\0'), right(64 * 1024, '\0');
    for (char& byte : left)
        byte = static_cast<char>(random());
    for (char& byte : right)
        byte = static_cast<char>(random());
    // A common start and end stay aligned; the middle is paired by position.
    left.replace(0, 4, "\xff\xd8\xff\xe0");
    right.replace(0, 4, "\xff\xd8\xff\xe0");
    THitCompareForm form;
    form.Compare(HitOf(1, kGet, kOk, left), QStringLiteral("Hit 1"), HitOf(2, kGet, kOk, right), QStringLiteral("Hit 2"));
    const TDiffView& view = form.BodyPanes[THitCompareForm::Answer]->View();
    QVERIFY(!view.Aligned);
    QVERIFY2(form.BodyNote(THitCompareForm::Answer).contains(QStringLiteral("too unlike to align")),
             qPrintable(form.BodyNote(THitCompareForm::Answer)));
    QCOMPARE(view.Rows.size(), 4096);
    QVERIFY(view.Rows[0].Left.startsWith(QStringLiteral("00000000  ff d8 ff e0")));
    int unlike = 0;
    for (int at = 0; at < 16; ++at)
        unlike += left[at] != right[at] ? 1 : 0;
    // A pair and a character marked for each byte that differs.
    QCOMPARE(view.Rows[0].LeftMarks.size(), 2 * unlike);
    // Byte for byte at the same offsets: every row holds the same offsets.
    for (const TDiffRow& row : view.Rows)
        QCOMPARE(row.Left.left(8), row.Right.left(8));
    // One byte apart, the same size: aligned, one difference, marked where it is.
    right = left;
    right[40000] = static_cast<char>(~right[40000]);
    const TDiffView close = CompareHex(left, right);
    QVERIFY(close.Aligned);
    QCOMPARE(close.Differences, 1);
    QCOMPARE(close.Rows[40000 / 16].LeftMarks.size(), 2);
    // A kept part says how much of the whole it is.
    dorvel::THit cut = HitOf(2, kGet, kOk, right);
    cut.Answer->BodySize = 1 << 20;
    form.Compare(HitOf(1, kGet, kOk, left), QStringLiteral("Hit 1"), cut, QStringLiteral("Hit 2"));
    QVERIFY2(form.BodyNote(THitCompareForm::Answer).contains(QStringLiteral("right has the first 65,536 of 1,048,576 bytes")),
             qPrintable(form.BodyNote(THitCompareForm::Answer)));
}

void HitCompareTests::RowMenuComparesTwoHitsOfTheServer()
{
    folder_->Write("page.htm", "<p>one</p>\n<p>two</p>\n");
    StartForm();
    QVERIFY(ShowForm());
    const uint16_t port = form_->ServerPort();
    for (const char* accept : { "text/html", "image/png" }) {
        auto reply = std::async(std::launch::async, [port, accept] {
            return dorvel::test::Exchange(port, std::string("GET /page.htm HTTP/1.0\r\nHost: h\r\nAccept: ") + accept + "\r\n\r\n");
        });
        QTRY_VERIFY_WITH_TIMEOUT(reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 30000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(Rows().rowCount() == 3 && Rows().Row(1).Hit.Answer && Rows().Row(2).Hit.Answer, 20000);
    QTableView* view = dorvel::test::Widget<QTableView>(*form_, "ListView1");
    THitRowMenu* menu = form_->HitList()->RowMenu();
    // One row: the entry is there, off, and says why.
    view->selectRow(1);
    QTest::keyClick(view, Qt::Key_Menu);
    QTRY_VERIFY(menu->Menu()->isVisible());
    QVERIFY(menu->Menu()->actions().contains(menu->CompareAction()));
    QVERIFY(!menu->CompareAction()->isEnabled());
    QVERIFY(menu->CompareAction()->toolTip().contains(QStringLiteral("exactly two")));
    QCOMPARE(QKeySequence::mnemonic(menu->CompareAction()->text()), QKeySequence(Qt::ALT | Qt::Key_M));
    menu->Menu()->close();
    // Two rows: on, and the dialog shows them, the earlier row on the left.
    view->selectionModel()->select(view->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(view, Qt::Key_Menu);
    QTRY_VERIFY(menu->Menu()->isVisible());
    QVERIFY(menu->CompareAction()->isEnabled());
    THitCompareForm* dialog = form_->HitList()->CompareForm();
    bool opened = false;
    QTimer::singleShot(0, dialog, [&] {
        opened = dialog->isVisible();
        [&] {
            QCOMPARE(dialog->SummaryLabs[0][0]->FullText().left(6), QStringLiteral("Hit 1,"));
            QCOMPARE(dialog->SummaryLabs[0][1]->FullText().left(6), QStringLiteral("Hit 2,"));
            QCOMPARE(Marked(dialog->HeadPanes[THitCompareForm::Request]->View()), QStringList { "~text/html>image/png" });
            QCOMPARE(Marked(dialog->HeadPanes[THitCompareForm::Answer]->View()), QStringList {});
            QCOMPARE(dialog->BodyNote(THitCompareForm::Answer), QStringLiteral("Body, line by line: the same"));
            QCOMPARE(dialog->HeadPanes[THitCompareForm::Request]->LeftEdit->toPlainText(),
                     QStringLiteral("GET /page.htm HTTP/1.0\nHost: h\nAccept: text/html"));
            // Each key once, on each tab; Alt+X turns the bodies to hex.
            for (int tab = 0; tab < 2; ++tab) {
                dialog->Tabs->setCurrentIndex(tab);
                QStringList keys = Mnemonics(*dialog);
                QCOMPARE(keys.size(), 5);
                keys.removeDuplicates();
                QCOMPARE(keys.size(), 5);
            }
            QApplication::setActiveWindow(dialog);
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            QTest::keyClick(dialog, Qt::Key_X, Qt::AltModifier);
            QTRY_COMPARE(dialog->BodiesShownAs(THitCompareForm::Answer), THitCompareForm::BodyMode::Hex);
            QVERIFY(dialog->BodyPanes[THitCompareForm::Answer]->LeftEdit->toPlainText().startsWith(
                QStringLiteral("00000000  3c 70 3e 6f 6e 65")));
            if (qEnvironmentVariableIsSet("DORVEL_SCREENSHOT_COMPARE")) {
                dialog->ShowBodiesAs(THitCompareForm::Answer, THitCompareForm::BodyMode::Text);
                dialog->Tabs->setCurrentIndex(0);
                QVERIFY(dialog->grab().save(qEnvironmentVariable("DORVEL_SCREENSHOT_COMPARE")));
            }
        }();
        dialog->accept();
    });
    menu->CompareAction()->trigger();
    menu->Menu()->close();
    QVERIFY(opened);
    // Closed, it holds neither hit's bytes.
    QVERIFY(dialog->HeadPanes[THitCompareForm::Request]->View().Rows.isEmpty());
    QVERIFY(dialog->BodyPanes[THitCompareForm::Answer]->LeftEdit->document()->isEmpty());
}

QTEST_MAIN(HitCompareTests)
#include "HitCompareTests.moc"
