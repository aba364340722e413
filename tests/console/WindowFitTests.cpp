// The main window and the hit detail dialog read whole at the font size the
// desktop gives (CTest runs this at 96 and at 144 dots per inch, the size
// QT_FONT_DPI=144 gives on an X desktop): no label or
// field clipped or covered, the panel whole at the smallest window size, the
// list and the main page field growing with the window, long values cut
// with "..." and whole in their tooltips.
#include "ElidedLabel.h"
#include "HitDetailForm.h"
#include "HitFilterBar.h"
#include "HitListControls.h"
#include "Loopback.h"
#include "MainForm.h"
#include "QtDispatcher.h"

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

// Where a widget lies in its window.
QRect InWindow(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// Whether a line edit shows its whole text: with the cursor at either end,
// an edit that must scroll shows less than the text's width between them.
bool ShowsWholeText(QLineEdit* edit)
{
    edit->setCursorPosition(0);
    const int start = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
    edit->setCursorPosition(static_cast<int>(edit->text().size()));
    const int end = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
    return end - start >= edit->fontMetrics().horizontalAdvance(edit->text())
        && end < edit->contentsRect().right();
}

// Every text of the panel whole, nothing covering anything, all inside it.
void CheckPanel(TMainForm& form)
{
    const QList<QWidget*> shown = [&] {
        QList<QWidget*> list;
        for (QWidget* w : form.Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                list.append(w);
        return list;
    }();
    QVERIFY(shown.size() >= 14);
    const QRect panel(QPoint(0, 0), form.Panel1->size());
    for (QWidget* w : shown) {
        const QByteArray name = w->objectName().toLatin1();
        QVERIFY2(panel.contains(w->geometry()), name);
        if (auto* label = qobject_cast<QLabel*>(w); label && !qobject_cast<TElidedLabel*>(w)) {
            QVERIFY2(label->width() >= label->sizeHint().width(), name);
            QVERIFY2(label->height() >= label->fontMetrics().height(), name);
        }
        for (QWidget* other : shown)
            if (other != w)
                QVERIFY2(!w->geometry().intersects(other->geometry()), name + " covers " + other->objectName().toLatin1());
    }
    QVERIFY(ShowsWholeText(form.EdHttpPort));
    // The panel is whole in the window, above the list.
    const QRect client(QPoint(0, 0), form.ClientArea->size());
    QVERIFY(client.contains(form.Panel1->geometry()));
    QVERIFY(form.Panel1->height() >= form.Panel1->minimumSizeHint().height());
    QVERIFY(form.ListView1->y() >= form.Panel1->geometry().bottom());
}

} // namespace

class WindowFitTests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void FontFollowsTheDesktopDpi();
    void PanelTextsFitAsOpened();
    void WindowGrowsTheListAndTheMainPageField();
    void SmallestWindowKeepsThePanelWhole();
    void LongErrorStatusIsCutAndWholeInItsTooltip();
    void LongDetailValuesAreCutAndWholeInTheirTooltips();
    void FilterBarFitsBetweenPanelAndList();

private:
    std::unique_ptr<dorvel::test::TempFolder> folder_;
    std::unique_ptr<TQtDispatcher> dispatcher_;
    std::unique_ptr<TMainForm> form_;
};

void WindowFitTests::init()
{
    folder_ = std::make_unique<dorvel::test::TempFolder>();
    // The widest port there is, as the operator may type it.
    folder_->Write("HttpPort.txt", "65535\r\n");
    dispatcher_ = std::make_unique<TQtDispatcher>();
    form_ = std::make_unique<TMainForm>(std::vector<std::string> {}, *dispatcher_);
    form_->HitDetailForm = new THitDetailForm(form_.get());
    dispatcher_->SetRunning(true);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void WindowFitTests::cleanup()
{
    form_.reset();
    dispatcher_->SetRunning(false);
    dispatcher_.reset();
    folder_.reset();
}

void WindowFitTests::FontFollowsTheDesktopDpi()
{
    // So that the run at 144 really tests larger text: 10 points at the
    // desktop's DPI, which the run names.
    const int dpi = qEnvironmentVariableIsSet("DORVEL_TEST_DPI") ? qEnvironmentVariableIntValue("DORVEL_TEST_DPI") : 96;
    QCOMPARE(form_->logicalDpiY(), dpi);
    QCOMPARE(QFontInfo(form_->Panel1->font()).pixelSize(), qRound(10.0 * dpi / 72.0));
}

void WindowFitTests::PanelTextsFitAsOpened()
{
    QCOMPARE(form_->EdHttpPort->text(), QStringLiteral("65535"));
    // The layout's size at least, larger as the font is, and all that the
    // panel needs.
    const double scale = form_->logicalDpiY() / 96.0;
    QVERIFY(form_->ClientArea->width() >= qRound(711 * scale));
    QVERIFY(form_->ClientArea->height() >= qRound(430 * scale));
    CheckPanel(*form_);
}

void WindowFitTests::WindowGrowsTheListAndTheMainPageField()
{
    const QSize list = form_->ListView1->size();
    const int field = form_->EdMainPageFile->width();
    const int panelHeight = form_->Panel1->height();
    form_->resize(form_->size() + QSize(200, 150));
    QTRY_COMPARE(form_->ListView1->size(), list + QSize(200, 150));
    QCOMPARE(form_->EdMainPageFile->width(), field + 200);
    QCOMPARE(form_->Panel1->height(), panelHeight);
    CheckPanel(*form_);
}

void WindowFitTests::SmallestWindowKeepsThePanelWhole()
{
    form_->resize(50, 50);
    QTRY_VERIFY(form_->size() == form_->minimumSize() || form_->size() == form_->minimumSizeHint());
    QVERIFY(form_->width() > 50);
    QVERIFY(form_->ListView1->height() > 0);
    CheckPanel(*form_);
}

void WindowFitTests::LongErrorStatusIsCutAndWholeInItsTooltip()
{
    const QString error = QStringLiteral("Cannot open file \"/srv/site/%1<b>x</b>.htm\". No such file or directory --> Data Thread")
                              .arg(QString(300, u'a'));
    form_->SetErrorStatus(error.toStdString());
    QTRY_VERIFY(form_->ErrorLab->Elided());
    auto* status = form_->ErrorLab;
    QVERIFY(status->text().endsWith(QChar(0x2026)));
    // As much as fits: the text's start, then the ellipsis.
    QVERIFY(status->text().size() > 20);
    QVERIFY(error.startsWith(status->text().chopped(1)));
    QVERIFY(status->fontMetrics().horizontalAdvance(status->text()) <= status->contentsRect().width());
    QVERIFY(InWindow(status).right() < form_->width());
    QCOMPARE(status->FullText(), error);
    // The tooltip shows the text, never its markup.
    QVERIFY(status->toolTip().contains(error.toHtmlEscaped()));
    QVERIFY(status->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Copy takes the whole text.
    status->setFocus();
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(status, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), error);
    CheckPanel(*form_);

    // A short text shows whole.
    form_->SetErrorStatus("Bad request --> Data Thread");
    QTRY_COMPARE(status->text(), QStringLiteral("Bad request --> Data Thread"));
}

void WindowFitTests::LongDetailValuesAreCutAndWholeInTheirTooltips()
{
    const QString file = QStringLiteral("deep\\") + QString(400, u'f') + QStringLiteral(".htm");
    const QString error = QStringLiteral("Cannot open file \"%1\". No such file or directory --> Data Thread").arg(file);
    form_->AddHit(1, "client", file.toStdString(), "", "", error.toStdString());
    QTRY_COMPARE(form_->HitRows->rowCount(), 2);
    form_->ListView1->selectionModel()->setCurrentIndex(form_->ListView1->model()->index(1, 0),
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    THitDetailForm* dialog = form_->HitDetailForm;
    bool checked = false;
    QTimer::singleShot(0, dialog, [&] {
        const QRect inside(QPoint(0, 0), dialog->size());
        for (const char* name : { "FileLab", "ErrorLab" }) {
            auto* label = dialog->findChild<TElidedLabel*>(name);
            QVERIFY2(label, name);
            QVERIFY2(inside.contains(label->geometry()), name);
            QVERIFY2(label->Elided(), name);
            QVERIFY2(label->toolTip().contains(label->FullText().toHtmlEscaped()), name);
            QVERIFY2(label->textInteractionFlags() & Qt::TextSelectableByMouse, name);
        }
        QCOMPARE(dialog->findChild<TElidedLabel*>("FileLab")->FullText(), file);
        QCOMPARE(dialog->findChild<TElidedLabel*>("ErrorLab")->FullText(), error);
        checked = true;
        dialog->accept();
    });
    form_->ListView1DblClick();
    QVERIFY(checked);
}

void WindowFitTests::FilterBarFitsBetweenPanelAndList()
{
    THitFilterBar* bar = form_->HitList->Bar;
    // With the hint of new rows and a count of thousands at its widest.
    bar->SetCounts(5000, 5000);
    bar->SetNewRows(4999);
    QTRY_VERIFY(bar->NewRowsHint->isVisible());
    QTRY_VERIFY(bar->width() >= bar->minimumSizeHint().width());
    QVERIFY(bar->TextEdit->width() >= bar->TextEdit->minimumWidth());
    QVERIFY(InWindow(bar).top() >= InWindow(form_->Panel1).bottom());
    QVERIFY(InWindow(bar).bottom() < InWindow(form_->ListView1).top());
    QVERIFY(InWindow(bar).right() < form_->width());
    // The window opens at the layout's width: the bar asks for no more.
    const double scale = form_->logicalDpiY() / 96.0;
    QCOMPARE(form_->width(), qRound(711 * scale));
    QList<QWidget*> shown;
    for (QWidget* widget : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (widget->isVisible())
            shown.append(widget);
    QCOMPARE(shown.size(), 7);
    const QRect inside(QPoint(0, 0), bar->size());
    for (QWidget* widget : shown) {
        const QByteArray name = widget->metaObject()->className() + QByteArray(" ") + widget->objectName().toLatin1();
        QVERIFY2(inside.contains(widget->geometry()), name);
        // Nothing squeezed below what its text needs.
        QVERIFY2(widget->width() >= widget->minimumSizeHint().width(), name);
        if (auto* label = qobject_cast<QLabel*>(widget))
            QVERIFY2(label->width() >= label->sizeHint().width(), name);
        if (auto* button = qobject_cast<QToolButton*>(widget))
            QVERIFY2(button->width() >= button->sizeHint().width(), name);
        for (QWidget* other : shown)
            if (other != widget)
                QVERIFY2(!widget->geometry().intersects(other->geometry()), name);
    }
    // The list keeps most of its room: the bar takes one line of it.
    QVERIFY(bar->height() <= 2 * bar->fontMetrics().height() + 12);
    CheckPanel(*form_);
}

QTEST_MAIN(WindowFitTests)
#include "WindowFitTests.moc"
