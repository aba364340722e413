// The main window and the hit detail dialog read whole at the font size the
// desktop gives (CTest runs this at 96 and at 144 dots per inch, the size
// QT_FONT_DPI=144 gives on an X desktop): no label or
// field clipped or covered, the panel whole at the smallest window size, the
// list and the main page field growing with the window, long values cut
// with "..." and whole in their tooltips. On a 1366 x 768 screen (CTest
// runs that at both sizes too) every column of the list shows whole as
// opened; a wider list gives its room to Headers and Error; numbers are
// never cut.
#include "WindowFixture.h"
#include "ElidedLabel.h"
#include "HitColumns.h"
#include "HitDetailForm.h"
#include "HitFilterBar.h"
#include "HitTools.h"
#include "Loopback.h"
#include "MainForm.h"
#include "QtDispatcher.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QScreen>
#include <QStyleOption>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QtMath>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <algorithm>

using dorvel::test::AddHit;
using dorvel::test::AnswerWith;
using dorvel::test::ClientHit;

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
        for (QWidget* w : dorvel::test::Widget<QFrame>(form, "Panel1")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                list.append(w);
        return list;
    }();
    QVERIFY(shown.size() >= 14);
    const QRect panel(QPoint(0, 0), dorvel::test::Widget<QFrame>(form, "Panel1")->size());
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
    QVERIFY(ShowsWholeText(dorvel::test::Widget<QLineEdit>(form, "EdHttpPort")));
    // The panel is whole in the window, above the list.
    const QRect client(QPoint(0, 0), dorvel::test::Widget<QWidget>(form, "ClientArea")->size());
    QVERIFY(client.contains(dorvel::test::Widget<QFrame>(form, "Panel1")->geometry()));
    QVERIFY(dorvel::test::Widget<QFrame>(form, "Panel1")->height() >= dorvel::test::Widget<QFrame>(form, "Panel1")->minimumSizeHint().height());
    QVERIFY(dorvel::test::Widget<QTableView>(form, "ListView1")->y() >= dorvel::test::Widget<QFrame>(form, "Panel1")->geometry().bottom());
}

// The width a header section needs for its caption, as the style measures
// it: with room for the sort arrow only where the arrow shows.
int CaptionNeeds(QHeaderView* header, int column)
{
    QStyleOptionHeader option;
    option.initFrom(header);
    option.orientation = Qt::Horizontal;
    option.text = header->model()->headerData(column, Qt::Horizontal).toString();
    option.sortIndicator = header->isSortIndicatorShown() && header->sortIndicatorSection() == column
        ? QStyleOptionHeader::SortDown
        : QStyleOptionHeader::None;
    return header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
}

// The columns whose caption is cut or out of sight, as "Bytes 61 < 70 at
// 640..701 of 680" (width < needed at left..right of the list's width).
QStringList CutHeaders(QTableView* view)
{
    QHeaderView* header = view->horizontalHeader();
    QStringList cut;
    for (int column = 0; column < header->count(); ++column) {
        const int left = header->sectionViewportPosition(column);
        const int width = header->sectionSize(column);
        const int needed = CaptionNeeds(header, column);
        if (width < needed || left < 0 || left + width > header->viewport()->width())
            cut << QStringLiteral("%1 %2 < %3 at %4..%5 of %6")
                       .arg(view->model()->headerData(column, Qt::Horizontal).toString())
                       .arg(width)
                       .arg(needed)
                       .arg(left)
                       .arg(left + width)
                       .arg(header->viewport()->width());
    }
    return cut;
}

// CutHeaders, but for Headers' and Error's once Data has given all its room
// (the list is then too narrow for every caption, and theirs go first).
QStringList CutCaptions(QTableView* view)
{
    QHeaderView* header = view->horizontalHeader();
    QStringList cut = CutHeaders(view);
    if (header->sectionSize(THitListModel::kDataColumn) == CaptionNeeds(header, THitListModel::kDataColumn))
        cut.removeIf([](const QString& c) { return c.startsWith("Headers ") || c.startsWith("Error "); });
    return cut;
}

// Whether the screen is the 1366 x 768 one (or larger) a run names, in the
// device's pixels: under Qt's own scaling (QT_SCALE_FACTOR=1.5) the window
// lays out in 911 x 512 of its own.
bool LaptopScreenOrLarger(const QWidget& window)
{
    const QSize screen = window.screen()->size();
    const qreal ratio = window.screen()->devicePixelRatio();
    return qRound(screen.width() * ratio) >= 1366 && qRound(screen.height() * ratio) >= 768;
}

QList<int> SectionWidths(const QHeaderView* header)
{
    QList<int> list;
    for (int column = 0; column < header->count(); ++column)
        list << header->sectionSize(column);
    return list;
}

// The columns whose texts of the usual sizes would be cut, as "Method 60 <
// 71", and any part of the list out of sight: every column but those cut
// with "..." anyway (Headers, Error, Data, Message) at its opening width at
// least, those with their captions whole (or half of Headers' and Error's
// once Data is at its caption), all within the list.
QStringList CutColumns(const TMainForm& form)
{
    QTableView* list = dorvel::test::Widget<QTableView>(form, "ListView1");
    QHeaderView* header = list->horizontalHeader();
    QStringList cut;
    // Headers and Error cut their captions only once Data has given all it
    // can; Message gives last, down to its caption.
    const bool squeezed = header->sectionSize(THitListModel::kDataColumn) == CaptionNeeds(header, THitListModel::kDataColumn);
    for (int column = 0; column < header->count(); ++column) {
        const bool elided = column == THitListModel::kHeadersColumn || column == THitListModel::kErrorColumn;
        const bool givesRoom = elided || column == THitListModel::kDataColumn || column == THitListModel::kMessageColumn;
        const int needed = !givesRoom ? form.HitColumns()->OpeningWidth(column)
            : elided && squeezed      ? std::max(CaptionNeeds(header, column) / 2, header->minimumSectionSize())
                                      : CaptionNeeds(header, column);
        if (header->sectionSize(column) < needed)
            cut << QStringLiteral("%1 %2 < %3")
                       .arg(header->model()->headerData(column, Qt::Horizontal).toString())
                       .arg(header->sectionSize(column))
                       .arg(needed);
    }
    if (header->length() > list->viewport()->width())
        cut << QStringLiteral("list %1 > %2").arg(header->length()).arg(list->viewport()->width());
    return cut;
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
    void EveryColumnHeaderIsWholeAsOpened();
    void WiderListGoesToHeadersAndError();
    void NumbersAreNeverCut_data();
    void NumbersAreNeverCut();
    void SortArrowTakesRoomOnlyWhileShown();
    void MethodFitsTheCommonOnesAndWidensForALongerOne();
    void HomeAndEndSelectTheFirstAndLastRow();

private:
    std::unique_ptr<dorvel::test::TempFolder> folder_;
    std::unique_ptr<TQtDispatcher> dispatcher_;
    std::unique_ptr<TMainForm> form_;
};

void WindowFitTests::init()
{
    folder_ = std::make_unique<dorvel::test::TempFolder>();
    // A free port: CTest runs this binary at several sizes at once, and a
    // port taken by another run stops the start with a box.
    folder_->Write("HttpPort.txt", std::to_string(dorvel::test::FreePort()) + "\r\n");
    dispatcher_ = std::make_unique<TQtDispatcher>();
    form_ = std::make_unique<TMainForm>(std::vector<std::string> {}, *dispatcher_);
    // The widest port there is, as the operator may type it.
    dorvel::test::Widget<QLineEdit>(*form_, "EdHttpPort")->setText(QStringLiteral("65535"));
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
    QCOMPARE(QFontInfo(dorvel::test::Widget<QFrame>(*form_, "Panel1")->font()).pixelSize(), qRound(10.0 * dpi / 72.0));
}

void WindowFitTests::PanelTextsFitAsOpened()
{
    QCOMPARE(dorvel::test::Widget<QLineEdit>(*form_, "EdHttpPort")->text(), QStringLiteral("65535"));
    // The layout's size at least, larger as the font is, and all that the
    // panel needs.
    const double scale = form_->logicalDpiY() / 96.0;
    QVERIFY(dorvel::test::Widget<QWidget>(*form_, "ClientArea")->width() >= qRound(711 * scale));
    QVERIFY(dorvel::test::Widget<QWidget>(*form_, "ClientArea")->height() >= qRound(430 * scale));
    CheckPanel(*form_);
}

void WindowFitTests::WindowGrowsTheListAndTheMainPageField()
{
    const QSize list = dorvel::test::Widget<QTableView>(*form_, "ListView1")->size();
    const int field = dorvel::test::Widget<QLineEdit>(*form_, "EdMainPageFile")->width();
    const int panelHeight = dorvel::test::Widget<QFrame>(*form_, "Panel1")->height();
    form_->resize(form_->size() + QSize(200, 150));
    QTRY_COMPARE(dorvel::test::Widget<QTableView>(*form_, "ListView1")->size(), list + QSize(200, 150));
    QCOMPARE(dorvel::test::Widget<QLineEdit>(*form_, "EdMainPageFile")->width(), field + 200);
    QCOMPARE(dorvel::test::Widget<QFrame>(*form_, "Panel1")->height(), panelHeight);
    CheckPanel(*form_);
}

void WindowFitTests::SmallestWindowKeepsThePanelWhole()
{
    form_->resize(50, 50);
    QTRY_VERIFY(form_->size() == form_->minimumSize() || form_->size() == form_->minimumSizeHint());
    QVERIFY(form_->width() > 50);
    QVERIFY(dorvel::test::Widget<QTableView>(*form_, "ListView1")->height() > 0);
    CheckPanel(*form_);
}

void WindowFitTests::LongErrorStatusIsCutAndWholeInItsTooltip()
{
    const QString error = QStringLiteral("Cannot open file \"/srv/site/%1<b>x</b>.htm\". No such file or directory --> Data Thread")
                              .arg(QString(300, u'a'));
    form_->Feed().SetErrorStatus(error.toStdString());
    QTRY_VERIFY(dorvel::test::Widget<TElidedLabel>(*form_, "ErrorLab")->Elided());
    auto* status = dorvel::test::Widget<TElidedLabel>(*form_, "ErrorLab");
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
    form_->Feed().SetErrorStatus("Bad request --> Data Thread");
    QTRY_COMPARE(status->text(), QStringLiteral("Bad request --> Data Thread"));
}

void WindowFitTests::LongDetailValuesAreCutAndWholeInTheirTooltips()
{
    const QString file = QStringLiteral("deep\\") + QString(400, u'f') + QStringLiteral(".htm");
    const QString error = QStringLiteral("Cannot open file \"%1\". No such file or directory --> Data Thread").arg(file);
    AddHit(*form_, 1, "client", file.toStdString(), "", "", error.toStdString());
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 2);
    dorvel::test::Widget<QTableView>(*form_, "ListView1")->selectionModel()->setCurrentIndex(dorvel::test::Widget<QTableView>(*form_, "ListView1")->model()->index(1, 0),
                                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    THitDetailForm* dialog = form_->HitDetailForm();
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
    THitFilterBar* bar = form_->HitList()->Bar();
    // With the hint of new rows and a count of thousands at its widest.
    bar->SetCounts(5000, 5000);
    bar->SetNewRows(4999);
    QTRY_VERIFY(bar->NewRowsHint->isVisible());
    QTRY_VERIFY(bar->width() >= bar->minimumSizeHint().width());
    QVERIFY(bar->TextEdit->width() >= bar->TextEdit->minimumWidth());
    QVERIFY(InWindow(bar).top() >= InWindow(dorvel::test::Widget<QFrame>(*form_, "Panel1")).bottom());
    QVERIFY(InWindow(bar).bottom() < InWindow(dorvel::test::Widget<QTableView>(*form_, "ListView1")).top());
    QVERIFY(InWindow(bar).right() < form_->width());
    // The bar asks for no more than the layout's width.
    const double scale = form_->logicalDpiY() / 96.0;
    QVERIFY(form_->minimumSizeHint().width() <= qRound(711 * scale));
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

void WindowFitTests::EveryColumnHeaderIsWholeAsOpened()
{
    const QRect screen = form_->screen()->availableGeometry();
    const double scale = form_->logicalDpiY() / 96.0;
    // Never narrower than the layout's size, nor wider than the screen.
    QVERIFY(form_->width() >= std::min(qRound(711 * scale), screen.width()));
    QVERIFY(form_->width() <= screen.width());
    // Also in the device's pixels, which Qt's own scaling rounds: 911 scaled
    // pixels of a 1366 pixel screen would take 1367.
    const qreal ratio = form_->screen()->devicePixelRatio();
    QVERIFY2(qCeil(form_->frameGeometry().width() * ratio) <= qFloor(screen.width() * ratio),
             qPrintable(QStringLiteral("%1 x %2").arg(form_->frameGeometry().width()).arg(ratio)));
    const QStringList cut = CutCaptions(dorvel::test::Widget<QTableView>(*form_, "ListView1"));
    if (LaptopScreenOrLarger(*form_)) {
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        // Every column whole, none past the list's edge.
        const QStringList cutColumns = CutColumns(*form_);
        QVERIFY2(cutColumns.isEmpty(), qPrintable(cutColumns.join(QStringLiteral("; "))));
        // With room for the scroll bar that many rows bring.
        AddHit(*form_, 5000, "203.0.113.254", "index.htm", "", "Host: 192.0.2.2", "");
        for (int hit = 0; hit < 60; ++hit)
            AddHit(*form_, hit, "client", "index.htm", "", "", "");
        QTRY_VERIFY(dorvel::test::Widget<QTableView>(*form_, "ListView1")->verticalScrollBar()->isVisible());
        // Where the scroll bar leaves too little room (Qt's own 1.5 scaling)
        // only Headers' and Error's captions are cut.
        const QStringList cutWithBar = CutCaptions(dorvel::test::Widget<QTableView>(*form_, "ListView1"));
        QVERIFY2(cutWithBar.isEmpty(), qPrintable(cutWithBar.join(QStringLiteral("; "))));
        const QStringList cutColumnsWithBar = CutColumns(*form_);
        QVERIFY2(cutColumnsWithBar.isEmpty(), qPrintable(cutColumnsWithBar.join(QStringLiteral("; "))));
        // The sorted column keeps its caption whole beside the arrow.
        QHeaderView* header = dorvel::test::Widget<QTableView>(*form_, "ListView1")->horizontalHeader();
        for (const int column : { THitListModel::kMethodColumn, THitListModel::kHitColumn }) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
            QTRY_COMPARE(header->sortIndicatorSection(), column);
            QVERIFY(header->sectionSize(column) >= CaptionNeeds(header, column));
        }
    } else {
        // A smaller screen: as wide as it allows.
        QVERIFY2(!cut.isEmpty() || form_->width() < form_->HitColumns()->WholeWidth(), qPrintable(cut.join("; ")));
        QCOMPARE(form_->frameGeometry().width(), qFloor(qFloor(screen.width() * ratio) / ratio));
    }
}

void WindowFitTests::WiderListGoesToHeadersAndError()
{
    QHeaderView* header = dorvel::test::Widget<QTableView>(*form_, "ListView1")->horizontalHeader();
    const auto widths = [header] {
        QList<int> list;
        for (int column = 0; column < header->count(); ++column)
            list << header->sectionSize(column);
        return list;
    };
    // As opened the columns fill the list where the screen has room.
    if (LaptopScreenOrLarger(*form_))
        QCOMPARE(header->length(), dorvel::test::Widget<QTableView>(*form_, "ListView1")->viewport()->width());
    // From a window that holds every column, whatever the screen.
    form_->resize(form_->HitColumns()->WholeWidth() + 40, form_->height());
    QTRY_COMPARE(form_->width(), form_->HitColumns()->WholeWidth() + 40);
    QTRY_COMPARE(header->length(), dorvel::test::Widget<QTableView>(*form_, "ListView1")->viewport()->width());
    const QList<int> opened = widths();
    const int list = dorvel::test::Widget<QTableView>(*form_, "ListView1")->viewport()->width();
    const int h = THitListModel::kHeadersColumn;
    const int e = THitListModel::kErrorColumn;
    for (const int extra : { 300, 301 }) {
        form_->resize(form_->size() + QSize(extra, 0));
        QTRY_COMPARE(dorvel::test::Widget<QTableView>(*form_, "ListView1")->viewport()->width(), list + extra);
        QList<int> wider = widths();
        QCOMPARE(header->length(), list + extra);
        QVERIFY(std::abs(wider[h] - opened[h] - extra / 2) <= 1);
        QCOMPARE(wider[h] + wider[e], opened[h] + opened[e] + extra);
        wider[h] = opened[h];
        wider[e] = opened[e];
        QCOMPARE(wider, opened);
        // Narrower again: the room is taken back, down to the opening widths.
        form_->resize(form_->size() - QSize(extra, 0));
        QTRY_COMPARE(dorvel::test::Widget<QTableView>(*form_, "ListView1")->viewport()->width(), list);
        QCOMPARE(widths(), opened);
    }
    // Maximised the window takes the screen's width, the columns all of the
    // list's where the screen has room.
    form_->showMaximized();
    // (Under Qt's own scaling, within the pixel the rounding of its scaled
    // size takes.)
    const qreal ratio = form_->screen()->devicePixelRatio();
    QTRY_VERIFY(std::abs(form_->frameGeometry().width() - form_->screen()->availableGeometry().width()) <= (ratio == std::floor(ratio) ? 0 : 1));
    if (LaptopScreenOrLarger(*form_) && ratio != 1.0) {
        // Under Qt's own scaling the window opened as wide as the screen.
        QTRY_VERIFY(CutColumns(*form_).isEmpty());
    } else if (LaptopScreenOrLarger(*form_)) {
        QTRY_COMPARE(header->length(), dorvel::test::Widget<QTableView>(*form_, "ListView1")->viewport()->width());
        QVERIFY(header->sectionSize(h) > form_->HitColumns()->OpeningWidth(h));
        QVERIFY(header->sectionSize(e) > form_->HitColumns()->OpeningWidth(e));
        QVERIFY(CutHeaders(dorvel::test::Widget<QTableView>(*form_, "ListView1")).isEmpty());
    }
    // The smallest window: Data and Message give up room down to their
    // captions, Headers and Error to half theirs; the list scrolls.
    form_->showNormal();
    form_->resize(50, 50);
    QTRY_VERIFY(dorvel::test::Widget<QTableView>(*form_, "ListView1")->viewport()->width() < list);
    for (const int column : { THitListModel::kDataColumn, THitListModel::kMessageColumn })
        QCOMPARE(header->sectionSize(column), CaptionNeeds(header, column));
    for (const int column : { h, e })
        QCOMPARE(header->sectionSize(column), std::max(CaptionNeeds(header, column) / 2, header->minimumSectionSize()));
}

void WindowFitTests::NumbersAreNeverCut_data()
{
    QTest::addColumn<int>("hit");
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<qlonglong>("nanoseconds");
    QTest::addColumn<bool>("sendFailed");
    // Whether numbers of this size fit the widths the list opens with.
    QTest::addColumn<bool>("usual");
    QTest::newRow("hit 5000, 3,919,000 bytes, 9,876.5 ms")
        << 5000 << 3'919'000ULL << 9'876'500'000LL << false << true;
    QTest::newRow("hit 99999, 999,999,999 bytes, 99,999.9 ms")
        << 99'999 << 999'999'999ULL << 99'999'900'000LL << false << false;
    QTest::newRow("the largest of each")
        << std::numeric_limits<int32_t>::max() << qulonglong(std::numeric_limits<uint64_t>::max())
        << std::numeric_limits<qlonglong>::max() << false << false;
    // The count whole, the note after it cut.
    QTest::newRow("send failed") << 5000 << 3'919'000ULL << 1'500'000LL << true << false;
}

void WindowFitTests::NumbersAreNeverCut()
{
    QFETCH(int, hit);
    QFETCH(qulonglong, bytes);
    QFETCH(qlonglong, nanoseconds);
    QFETCH(bool, sendFailed);
    QFETCH(bool, usual);
    QTableView* view = dorvel::test::Widget<QTableView>(*form_, "ListView1");
    QHeaderView* header = view->horizontalHeader();
    const int openedLength = header->length();
    dorvel::HitAnswer answer = AnswerWith("HTTP/1.0 200 OK");
    answer.Bytes = bytes;
    answer.Time = std::chrono::nanoseconds(nanoseconds);
    answer.SendFailed = sendFailed;
    if (sendFailed)
        answer.SendFailure = "send paused over 60 s";
    // A failed row: its time stamp has the error icon before it.
    const dorvel::HitKey key = AddHit(*form_, hit, "255.255.255.255", "missing.htm", "", "Host: 192.0.2.2",
                                             "Cannot open file \"/srv/missing.htm\". No such file or directory");
    form_->Feed().PostHitAnswer(key, answer);
    QTRY_VERIFY(!form_->Feed().Rows()->index(1, THitListModel::kTimeColumn).data().toString().isEmpty());
    QCOMPARE(form_->Feed().Rows()->index(1, THitListModel::kHitColumn).data().toString(), QString::number(hit));
    for (const int column : { 0, THitListModel::kHitColumn, THitListModel::kRemoteHostColumn,
                              THitListModel::kStatusColumn, THitListModel::kBytesColumn, THitListModel::kTimeColumn }) {
        const QString cell = form_->Feed().Rows()->index(1, column).data().toString();
        const QString number = cell.section(QStringLiteral(" ("), 0, 0);
        // What the view draws in the column: the number whole.
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const QString drawn = view->fontMetrics().elidedText(cell, view->textElideMode(),
                                                             header->sectionSize(column) - 2 * margin);
        QVERIFY2(drawn.startsWith(number), qPrintable(QStringLiteral("%1 drawn as %2").arg(cell, drawn)));
        // A note after the number is cut rather than widening the column.
        if (number != cell) {
            QVERIFY2(header->sectionSize(column) < view->fontMetrics().horizontalAdvance(cell), qPrintable(cell));
            continue;
        }
        // What the view's own delegate asks for the row's text.
        const int needed = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column);
        QVERIFY2(needed > view->fontMetrics().horizontalAdvance(cell), qPrintable(cell));
        QVERIFY2(header->sectionSize(column) >= needed,
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(cell).arg(header->sectionSize(column)).arg(needed)));
    }
    if (usual) {
        QCOMPARE(header->length(), openedLength);
        if (LaptopScreenOrLarger(*form_))
            QVERIFY(CutCaptions(view).isEmpty());
    }
}

void WindowFitTests::SortArrowTakesRoomOnlyWhileShown()
{
    QHeaderView* header = dorvel::test::Widget<QTableView>(*form_, "ListView1")->horizontalHeader();
    const QList<int> opened = SectionWidths(header);
    const auto click = [header](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    // Sorted by each number column in turn: the arrow has its room beside
    // the caption while it shows there.
    for (const int column : { THitListModel::kStatusColumn, THitListModel::kBytesColumn, THitListModel::kTimeColumn }) {
        click(column);
        QTRY_COMPARE(header->sortIndicatorSection(), column);
        QVERIFY(header->sectionSize(column) >= CaptionNeeds(header, column));
        // The column sorted before gives its arrow's room back.
        for (const int other : { THitListModel::kStatusColumn, THitListModel::kBytesColumn })
            if (other != column)
                QCOMPARE(header->sectionSize(other), opened[other]);
        // Where the list has room for it; where it has not (a laptop under
        // Qt's own 1.5 scaling, sorted by a number), only once every column
        // that can give room has given all of it.
        if (LaptopScreenOrLarger(*form_)) {
            const QStringList cut = CutColumns(*form_);
            if (!cut.isEmpty())
                for (const int giver : { THitListModel::kHeadersColumn, THitListModel::kErrorColumn })
                    QVERIFY2(header->sectionSize(giver) <= std::max(CaptionNeeds(header, giver) / 2, header->minimumSectionSize()),
                             qPrintable(cut.join(QStringLiteral("; "))));
        }
    }
    // Back in hit order (the third click on a caption): the list as opened.
    click(THitListModel::kTimeColumn);
    QTRY_COMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    click(THitListModel::kTimeColumn);
    QTRY_COMPARE(header->sortIndicatorSection(), -1);
    QCOMPARE(SectionWidths(header), opened);
    if (LaptopScreenOrLarger(*form_)) {
        const QStringList cut = CutColumns(*form_);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }
}

void WindowFitTests::MethodFitsTheCommonOnesAndWidensForALongerOne()
{
    QTableView* view = dorvel::test::Widget<QTableView>(*form_, "ListView1");
    QHeaderView* header = view->horizontalHeader();
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const auto drawn = [&](const QString& method) {
        return view->fontMetrics().elidedText(method, view->textElideMode(),
                                              header->sectionSize(THitListModel::kMethodColumn) - 2 * margin);
    };
    // As opened: the longest of the common methods whole.
    for (const QString& method : { QStringLiteral("OPTIONS"), QStringLiteral("DELETE"), QStringLiteral("PATCH") })
        QCOMPARE(drawn(method), method);
    const int opened = header->sectionSize(THitListModel::kMethodColumn);
    // A longer one widens the column when it comes, as a longer number does.
    const std::string request = "PROPPATCH /a.htm HTTP/1.1\r\nHost: h\r\n\r\n";
    dorvel::THit hit = ClientHit(1, "client", "a.htm", "", "Host: h", "");
    dorvel::SetHitRequest(hit, request, request.size());
    form_->Feed().AddHit(hit);
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 2);
    QCOMPARE(form_->Feed().Rows()->index(1, THitListModel::kMethodColumn).data().toString(), QStringLiteral("PROPPATCH"));
    QCOMPARE(drawn(QStringLiteral("PROPPATCH")), QStringLiteral("PROPPATCH"));
    QVERIFY(header->sectionSize(THitListModel::kMethodColumn) > opened);
    QVERIFY(header->sectionSize(THitListModel::kMethodColumn)
            >= static_cast<QAbstractItemView*>(view)->sizeHintForColumn(THitListModel::kMethodColumn));
}

void WindowFitTests::HomeAndEndSelectTheFirstAndLastRow()
{
    for (int hit = 1; hit <= 80; ++hit)
        AddHit(*form_, hit, "client", "page" + std::to_string(hit) + ".htm", "", "", "");
    QTRY_COMPARE(dorvel::test::Widget<QTableView>(*form_, "ListView1")->model()->rowCount(), 81);
    QTableView* view = dorvel::test::Widget<QTableView>(*form_, "ListView1");
    const auto selected = [view] {
        QList<int> rows;
        for (const QModelIndex& index : view->selectionModel()->selectedRows())
            rows << index.row();
        return rows;
    };
    view->setFocus();
    view->selectionModel()->setCurrentIndex(view->model()->index(5, THitListModel::kMessageColumn),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row;
    } steps[] = {
        { Qt::Key_End, Qt::NoModifier, 80 },
        { Qt::Key_Home, Qt::NoModifier, 0 },
        { Qt::Key_End, Qt::ControlModifier, 80 },
        { Qt::Key_Home, Qt::ControlModifier, 0 },
    };
    for (const auto& step : steps) {
        QTest::keyClick(view, step.key, step.modifiers);
        QCOMPARE(selected(), QList<int> { step.row });
        // The current row is the one selected, in the column it was in, and
        // in sight.
        QCOMPARE(view->currentIndex().row(), step.row);
        QCOMPARE(view->currentIndex().column(), int(THitListModel::kMessageColumn));
        QVERIFY(view->viewport()->rect().intersects(view->visualRect(view->currentIndex())));
    }
    // Shift+End selects from the current row to the last.
    view->selectionModel()->setCurrentIndex(view->model()->index(78, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(view, Qt::Key_End, Qt::ShiftModifier);
    QList<int> rows = selected();
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows, QList<int>({ 78, 79, 80 }));
    // End, then Return opens the last row.
    QTest::keyClick(view, Qt::Key_End);
    QString file;
    QTimer::singleShot(0, form_->HitDetailForm(), [&] {
        file = form_->HitDetailForm()->findChild<TElidedLabel*>("FileLab")->FullText();
        form_->HitDetailForm()->accept();
    });
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(file, QStringLiteral("page80.htm"));
}

QTEST_MAIN(WindowFitTests)
#include "WindowFitTests.moc"

