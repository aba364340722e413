// The hit detail dialog on a 1366 x 768 screen, at 96 dots per inch and at
// 144 with the desktop's scaling (as QT_FONT_DPI=144 gives on an X desktop:
// 911 x 512 to lay out in): it opens inside the screen's available area, no
// larger and never above or left of it, every control whole and uncovered,
// OK, Next and Back in reach; the operator can make it larger or smaller and
// the text boxes take the room. The Edit and Resend dialog the same, its
// Alt keys each once.
#include "WindowFixture.h"
#include "HitCompareForm.h"
#include "HitDetailForm.h"
#include "HitTools.h"
#include "Loopback.h"
#include "MainForm.h"
#include "QtDispatcher.h"
#include "ResendDialog.h"
#include "HitTools.h"

#include <QAbstractButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

using dorvel::test::AddHit;
using dorvel::test::AnswerWith;
using dorvel::test::ClientHit;

namespace {

// The dialog's own controls, each with where it lies in the dialog.
QList<std::pair<QWidget*, QRect>> Shown(const QWidget& dialog)
{
    QList<std::pair<QWidget*, QRect>> list;
    for (const char* name : { "Label1", "TimeLab", "Label3", "HitLab", "Label2", "RemoteLab", "Label4", "FileLab",
                              "Label5", "DataMemo", "Label6", "HeaderMemo", "Label8", "AnswerLab", "AnswerMemo",
                              "ExchangeTabs", "Label9", "RequestLab", "Label7", "ErrorLab", "OKBut", "NextBut",
                              "BackBut" })
        if (auto* w = dialog.findChild<QWidget*>(name); w && w->isVisible())
            list.append({ w, QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size()) });
    return list;
}

// Every control inside the dialog and uncovered; the buttons whole; the text
// boxes with two lines at least and their scroll bars.
void CheckControls(const QWidget& dialog)
{
    const QRect inside(QPoint(0, 0), dialog.size());
    const QList<std::pair<QWidget*, QRect>> shown = Shown(dialog);
    QCOMPARE(shown.size(), 23);
    for (const auto& [w, place] : shown) {
        const QByteArray name = w->objectName().toLatin1();
        QVERIFY2(inside.contains(place), name);
        for (const auto& [other, otherPlace] : shown)
            if (other != w)
                QVERIFY2(!place.intersects(otherPlace), name + " covers " + other->objectName().toLatin1());
    }
    for (const char* name : { "OKBut", "NextBut", "BackBut" }) {
        auto* button = dialog.findChild<QPushButton*>(name);
        QVERIFY2(button && button->isVisible() && button->size() == QSize(75, 25), name);
    }
    for (const char* name : { "DataMemo", "HeaderMemo", "AnswerMemo" }) {
        auto* memo = dialog.findChild<QPlainTextEdit*>(name);
        QVERIFY2(memo->viewport()->height() >= 2 * memo->fontMetrics().lineSpacing(), name);
        QVERIFY2(memo->verticalScrollBar()->isVisible(), name);
    }
    QVERIFY(dialog.findChild<QTabWidget*>("ExchangeTabs")->currentWidget()->height() > 0);
}

// The Edit and Resend dialog's controls inside it, uncovered, and none cut:
// each as large as its text needs.
void CheckResendControls(const QWidget& dialog)
{
    const QRect inside(QPoint(0, 0), dialog.size());
    QList<QWidget*> shown;
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible())
            shown << w;
    QVERIFY(shown.size() >= 14);
    for (QWidget* w : shown) {
        const QByteArray name = w->metaObject()->className() + QByteArray(" ") + w->objectName().toLatin1();
        QVERIFY2(inside.contains(w->geometry()), name);
        for (QWidget* other : shown)
            if (other != w)
                QVERIFY2(!w->geometry().intersects(other->geometry()), name + " covers " + other->objectName().toLatin1());
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w))
            QVERIFY2(w->width() >= w->sizeHint().width() && w->height() >= w->minimumSizeHint().height(), name);
    }
    for (auto* memo : dialog.findChildren<QPlainTextEdit*>())
        QVERIFY2(memo->viewport()->height() >= 3 * memo->fontMetrics().lineSpacing(), memo->objectName().toLatin1());
}

} // namespace

class DialogFitTests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void ScreenIsTheLaptops();
    void OpensInsideTheAvailableArea();
    void ResizesAndTheTextBoxesTakeTheRoom();
    void ResendDialogFitsWithEachAltKeyOnce();
    void CompareDialogFitsAndResizes();

private:
    // Opens the dialog on the selected row; inside runs while it is open.
    void Open(const std::function<void(THitDetailForm&)>& inside);

    std::unique_ptr<dorvel::test::TempFolder> folder_;
    std::unique_ptr<TQtDispatcher> dispatcher_;
    std::unique_ptr<TMainForm> form_;
};

void DialogFitTests::init()
{
    folder_ = std::make_unique<dorvel::test::TempFolder>();
    folder_->Write("HttpPort.txt", std::to_string(dorvel::test::FreePort()) + "\r\n");
    dispatcher_ = std::make_unique<TQtDispatcher>();
    form_ = std::make_unique<TMainForm>(std::vector<std::string> {}, *dispatcher_);
    dispatcher_->SetRunning(true);
    QString headers;
    for (int line = 0; line < 60; ++line)
        headers += QStringLiteral("X-Line-%1: %2\r\n").arg(line).arg(QString(120, u'h'));
    AddHit(*form_, 1, "client", "page.htm", "q=1", headers.toStdString(), "");
    form_->Feed().Rows()->ShowNewRows();
    dorvel::test::Widget<QTableView>(*form_, "ListView1")->selectionModel()->setCurrentIndex(form_->Feed().Rows()->index(1, 0),
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void DialogFitTests::cleanup()
{
    form_.reset();
    dispatcher_->SetRunning(false);
    dispatcher_.reset();
    folder_.reset();
}

void DialogFitTests::Open(const std::function<void(THitDetailForm&)>& inside)
{
    THitDetailForm* dialog = form_->HitDetailForm();
    bool opened = false;
    QTimer::singleShot(0, dialog, [&] {
        opened = dialog->isVisible();
        inside(*dialog);
        dialog->accept();
    });
    form_->ListView1DblClick();
    QVERIFY(opened);
}

void DialogFitTests::ScreenIsTheLaptops()
{
    // What the runs are meant to lay out in.
    const QScreen* screen = form_->screen();
    const double scale = qEnvironmentVariableIsSet("DORVEL_TEST_DPI") ? qEnvironmentVariableIntValue("DORVEL_TEST_DPI") / 96.0 : 1.0;
    QCOMPARE(screen->devicePixelRatio(), scale);
    QCOMPARE(screen->geometry().size(), QSize(qRound(1366 / scale), qRound(768 / scale)));
}

void DialogFitTests::OpensInsideTheAvailableArea()
{
    Open([](THitDetailForm& dialog) {
        const QRect room = dialog.screen()->availableGeometry();
        QVERIFY2(room.contains(dialog.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(dialog.frameGeometry().x()).arg(dialog.frameGeometry().y())
                                .arg(dialog.frameGeometry().width()).arg(dialog.frameGeometry().height())));
        // The design's width, and as much of its height as the screen has.
        QCOMPARE(dialog.width(), 619);
        const int frame = dialog.frameGeometry().height() - dialog.height();
        QCOMPARE(dialog.height(), std::min(773, room.height() - frame));
        CheckControls(dialog);
    });
    // Opened again after the main window moved to the screen's corner: the
    // same, never above or left of the area.
    form_->move(-50, -50);
    Open([](THitDetailForm& dialog) {
        const QRect room = dialog.screen()->availableGeometry();
        QVERIFY(room.contains(dialog.frameGeometry()));
    });
}

void DialogFitTests::ResizesAndTheTextBoxesTakeTheRoom()
{
    Open([](THitDetailForm& dialog) {
        auto* data = dialog.findChild<QPlainTextEdit*>("DataMemo");
        auto* headers = dialog.findChild<QPlainTextEdit*>("HeaderMemo");
        auto* tabs = dialog.findChild<QTabWidget*>("ExchangeTabs");
        auto* ok = dialog.findChild<QPushButton*>("OKBut");
        // Smallest: everything still whole and reachable.
        dialog.resize(10, 10);
        QTRY_COMPARE(dialog.size(), dialog.minimumSize());
        CheckControls(dialog);
        const QSize small = data->size();
        const QSize smallHeaders = headers->size();
        const QSize smallTabs = tabs->size();
        // Larger by 200 x 100: the text boxes take the width; the height
        // goes to what has content (the 60 header lines, the tabs), while
        // the one line of Data keeps its box; the buttons stay centred.
        dialog.resize(dialog.minimumSize() + QSize(200, 100));
        QTRY_COMPARE(data->width(), small.width() + 200);
        QCOMPARE(headers->width(), smallHeaders.width() + 200);
        QVERIFY(headers->height() > smallHeaders.height());
        QVERIFY(data->height() >= small.height());
        QVERIFY(tabs->height() > smallTabs.height());
        QVERIFY(qAbs(ok->geometry().center().x() - dialog.width() / 2) <= 1);
        CheckControls(dialog);
        // Room for a desktop panel at 144 dots per inch.
        QVERIFY(dialog.minimumHeight() <= 512 - 40);
    });
}

void DialogFitTests::ResendDialogFitsWithEachAltKeyOnce()
{
    QString head;
    for (int line = 0; line < 60; ++line)
        head += QStringLiteral("X-Line-%1: %2\r\n").arg(line).arg(QString(120, u'h'));
    dorvel::THit hit = ClientHit(1, "client", "echo.dll", "", "", "", 0,
                                 "POST /echo.dll HTTP/1.0\r\n" + head.toStdString() + "Content-Length: 12345\r\n\r\n"
                                     + std::string(12345, 'b'));
    TResendDialog* dialog = form_->HitList()->ResendDialog();
    bool checked = false;
    QTimer::singleShot(0, dialog, [&] {
        // Closed however the checks end.
        const auto close = qScopeGuard([&] { dialog->reject(); });
        const QRect room = dialog->screen()->availableGeometry();
        QVERIFY(room.contains(dialog->frameGeometry()));
        CheckResendControls(*dialog);
        // Smallest: everything still whole, with room for a desktop panel at
        // 144 dots per inch.
        dialog->resize(10, 10);
        QTRY_COMPARE(dialog->size(), dialog->minimumSize().expandedTo(dialog->minimumSizeHint()));
        CheckResendControls(*dialog);
        QVERIFY(dialog->height() <= 512 - 40);
        QVERIFY(dialog->width() <= 911);
        // A refusal's line takes its room from the text boxes.
        dialog->LineEdit->clear();
        dialog->Send();
        QVERIFY(dialog->ProblemLab->isVisible());
        CheckResendControls(*dialog);
        // Each Alt key once; every caption's key reaches its control.
        QSet<QChar> keys;
        const QRegularExpression key(QStringLiteral("&([^&])"));
        for (QWidget* w : dialog->findChildren<QWidget*>()) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(w)) {
                text = label->text();
                if (text.contains(key))
                    QVERIFY2(label->buddy(), qPrintable(text));
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                text = button->text();
            }
            const QRegularExpressionMatch found = key.match(text);
            if (!found.hasMatch())
                continue;
            const QChar letter = found.captured(1).at(0).toLower();
            QVERIFY2(!keys.contains(letter), qPrintable(QStringLiteral("Alt+%1 twice: %2").arg(letter).arg(text)));
            keys.insert(letter);
        }
        QCOMPARE(keys.size(), 10);
        checked = true;
    });
    QVERIFY(!dialog->Edit(hit));
    QVERIFY(checked);
}

void DialogFitTests::CompareDialogFitsAndResizes()
{
    AddHit(*form_, 2, "client", "page.htm", "q=2", "X-Line: 1\r\n", "");
    form_->Feed().Rows()->ShowNewRows();
    QTableView* view = dorvel::test::Widget<QTableView>(*form_, "ListView1");
    view->selectionModel()->select(view->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    THitCompareForm* dialog = form_->HitList()->CompareForm();
    const auto check = [dialog] {
        const QRect inside(QPoint(0, 0), dialog->size());
        QList<std::pair<QWidget*, QRect>> shown;
        for (const char* name : { "CompareTextBut", "CompareHexBut", "CloseBut", "RequestHeadLeft", "RequestHeadRight",
                                  "RequestBodyLeft", "RequestBodyRight", "RequestBodyLab" }) {
            auto* w = dialog->findChild<QWidget*>(name);
            QVERIFY2(w && w->isVisible(), name);
            shown.append({ w, QRect(w->mapTo(dialog, QPoint(0, 0)), w->size()) });
        }
        for (const auto& [w, place] : shown) {
            QVERIFY2(inside.contains(place), qPrintable(w->objectName()));
            for (const auto& [other, otherPlace] : shown)
                if (other != w)
                    QVERIFY2(!place.intersects(otherPlace), qPrintable(w->objectName() + " covers " + other->objectName()));
        }
        for (const char* name : { "RequestHeadLeft", "RequestBodyLeft" }) {
            auto* memo = dialog->findChild<QPlainTextEdit*>(name);
            QVERIFY2(memo->viewport()->height() >= 2 * memo->fontMetrics().lineSpacing(), name);
        }
    };
    bool opened = false;
    QTimer::singleShot(0, dialog, [&] {
        opened = dialog->isVisible();
        const QRect room = dialog->screen()->availableGeometry();
        QVERIFY(room.contains(dialog->frameGeometry()));
        check();
        // Smallest: everything still whole, with room for a desktop panel.
        dialog->resize(10, 10);
        QTRY_COMPARE(dialog->size(), dialog->minimumSize().expandedTo(dialog->minimumSizeHint()));
        check();
        QVERIFY(dialog->height() <= 512 - 40);
        QVERIFY(dialog->width() <= 911);
        dialog->accept();
    });
    form_->HitList()->CompareSelected();
    QVERIFY(opened);
}

QTEST_MAIN(DialogFitTests)
#include "DialogFitTests.moc"

