// The hit list's rows and the bytes view of the hit detail dialog: the
// request's line and method, failed rows, the rows' memory budget, and how
// bytes show (text, hex, picture). Through the real main window where a row
// is concerned, on the offscreen platform.
#include "WindowFixture.h"
#include "BodyView.h"
#include "HitListModel.h"
#include "Loopback.h"
#include "MainForm.h"
#include "OneLineDelegate.h"
#include "QtDispatcher.h"

#include <QBuffer>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QtEndian>

#include <array>
#include <memory>

using dorvel::test::AddHit;
using dorvel::test::AnswerWith;
using dorvel::test::ClientHit;

namespace {

// A picture in one of the formats, as a file holds it.
QByteArray Picture(const char* format, QSize size = QSize(64, 48))
{
    if (QByteArray(format) == "gif") {
        // Qt reads GIF but does not write it: the smallest GIF there is, 1 x 1.
        return QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                          "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                          43);
    }
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), Qt::darkBlue);
    painter.fillRect(QRect(QPoint(4, 4), size / 2), Qt::yellow);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("cannot write %s", format);
    return bytes;
}

// 1 MB of picture noise that does not compress.
// A PNG's signature and header declaring width x height, with a few bytes
// of data that decode to nothing.
QByteArray PngDeclaring(quint32 width, quint32 height)
{
    const auto crc = [](const QByteArray& bytes) {
        quint32 c = 0xFFFFFFFFu;
        for (const char byte : bytes) {
            c ^= static_cast<quint8>(byte);
            for (int bit = 0; bit < 8; ++bit)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    const auto be32 = [](quint32 value) {
        QByteArray bytes(4, '\0');
        qToBigEndian(value, bytes.data());
        return bytes;
    };
    const auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray typed = QByteArray(type) + data;
        return be32(static_cast<quint32>(data.size())) + typed + be32(crc(typed));
    };
    QByteArray header = be32(width) + be32(height);
    header += QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray("\x78\x9c\x03\x00", 4))
        + chunk("IEND", {});
}

// A baseline JPEG's markers declaring width x height: tables, frame and scan
// heads, a few bytes of scan; about 120 bytes.
QByteArray JpegDeclaring(quint16 width, quint16 height)
{
    QByteArray bytes("\xFF\xD8", 2);
    bytes += QByteArray("\xFF\xDB\x00\x43\x00", 5) + QByteArray(64, '\x01');
    bytes += QByteArray("\xFF\xC0\x00\x11\x08", 5);
    bytes += char(height >> 8);
    bytes += char(height & 0xFF);
    bytes += char(width >> 8);
    bytes += char(width & 0xFF);
    bytes += QByteArray("\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00", 10);
    bytes += QByteArray("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
    bytes += QByteArray(16, '\0');
    bytes += QByteArray("\xFF\xD9", 2);
    return bytes;
}

QByteArray LargeJpeg()
{
    QImage image(1200, 900, QImage::Format_RGB32);
    uint32_t seed = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            image.setPixel(x, y, seed >> 8);
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg", 95);
    return bytes;
}

// The style's own drawing of the list's one-line texts: how every cell of
// the list must look, to the pixel.
class TStyleDrawnCells : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale& locale) const override
    {
        return oneLine_.displayText(value, locale);
    }

private:
    TOneLineDelegate oneLine_;
};

// The widget as drawn now, at this many device pixels to a pixel.
QImage Drawn(QWidget* widget, qreal ratio)
{
    QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::magenta);
    widget->render(&image);
    return image;
}

// Where two drawings first differ, or an empty text when they do not.
QString FirstDifference(const QImage& drawn, const QImage& expected)
{
    if (drawn.size() != expected.size())
        return QStringLiteral("sizes differ");
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (drawn.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("device pixel %1,%2: %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(drawn.pixel(x, y), 8, 16)
                    .arg(expected.pixel(x, y), 8, 16);
    return {};
}

} // namespace

class HitListTests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void RequestLineAndMethod_data();
    void RequestLineAndMethod();
    void FailedRowsStandOut();
    void CellsLookAsTheStyleDrawsThem_data();
    void CellsLookAsTheStyleDrawsThem();
    void RowsKeepToTheMemoryBudget();
    void KeepHeadCutsFurtherAndKeepsTheWholeSize();
    void BytesShowAsTheyReadBest_data();
    void BytesShowAsTheyReadBest();
    void SwitchBetweenViews();
    void PicturesDecodeOffTheWindowThreadWithinABudget_data();
    void PicturesDecodeOffTheWindowThreadWithinABudget();
    void HexDumpLines();

private:
    THitRow& AddRow(const std::string& request, uint64_t size, const std::string& error = {});

    std::unique_ptr<dorvel::test::TempFolder> folder_;
    std::unique_ptr<TQtDispatcher> dispatcher_;
    std::unique_ptr<TMainForm> form_;
};

void HitListTests::init()
{
    folder_ = std::make_unique<dorvel::test::TempFolder>();
    folder_->Write("HttpPort.txt", std::to_string(dorvel::test::FreePort()) + "\r\n");
    dispatcher_ = std::make_unique<TQtDispatcher>();
    form_ = std::make_unique<TMainForm>(std::vector<std::string> {}, *dispatcher_);
    dispatcher_->SetRunning(true);
}

void HitListTests::cleanup()
{
    form_.reset();
    dispatcher_->SetRunning(false);
    dispatcher_.reset();
    folder_.reset();
}

THitRow& HitListTests::AddRow(const std::string& request, uint64_t size, const std::string& error)
{
    THitRow row;
    row.Time = form_->Locale().TimeStampNow();
    row.Hit = ClientHit(1, "client", "a.htm", "", "", error);
    dorvel::SetHitRequest(row.Hit, request, size);
    form_->Feed().Rows()->Append(std::move(row));
    form_->Feed().Rows()->ShowNewRows();
    return const_cast<THitRow&>(form_->Feed().Rows()->Row(form_->Feed().Rows()->Count() - 1));
}

void HitListTests::RequestLineAndMethod_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<qulonglong>("size");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("line");
    const QByteArray put = "PUT /cgi/echo.dll?a=1 HTTP/1.1\r\nContent-Length: 91\r\n\r\n" + QByteArray(91, 'b');
    QTest::newRow("PUT with a body") << put << qulonglong(put.size()) << "PUT"
                                     << "PUT /cgi/echo.dll?a=1 HTTP/1.1, 91 bytes of body";
    QTest::newRow("GET, no body") << QByteArray("GET /a/b.htm?x=1 HTTP/1.0\r\nHost: h\r\n\r\n") << qulonglong(38)
                                  << "GET" << "GET /a/b.htm?x=1 HTTP/1.0, no body";
    QTest::newRow("one byte") << QByteArray("DELETE /x HTTP/1.0\r\n\r\nz") << qulonglong(23) << "DELETE"
                              << "DELETE /x HTTP/1.0, 1 byte of body";
    QTest::newRow("head ended by LF LF") << QByteArray("POST /f HTTP/1.0\nA: b\n\nab") << qulonglong(25) << "POST"
                                         << "POST /f HTTP/1.0, 2 bytes of body";
    // The first empty line ends the head, as the server read it, however
    // either line ends.
    QTest::newRow("head ended by LF CR LF") << QByteArray("POST /f HTTP/1.0\nA: b\n\r\nab") << qulonglong(26) << "POST"
                                            << "POST /f HTTP/1.0, 2 bytes of body";
    QTest::newRow("LF LF before CR LF CR LF")
        << QByteArray("POST /f HTTP/1.0\r\nX: 1\n\nContent-Length: 3\r\n\r\nabcdef") << qulonglong(51) << "POST"
        << "POST /f HTTP/1.0, 27 bytes of body";
    QTest::newRow("line without a version") << QByteArray("GET /page.htm\r\n") << qulonglong(15) << "GET"
                                            << "GET /page.htm, no body";
    // Kept cut: the body's size comes from the whole size.
    const QByteArray big = "POST /p HTTP/1.0\r\n\r\n" + QByteArray(100000, 'y');
    QTest::newRow("cut body") << big << qulonglong(big.size()) << "POST" << "POST /p HTTP/1.0, 100,000 bytes of body";
    // A head longer than what is kept: the body's size is not known.
    const QByteArray longHead = "GET /" + QByteArray(70000, 'p') + " HTTP/1.0\r\n\r\n";
    QTest::newRow("cut head") << longHead << qulonglong(longHead.size()) << "GET" << QString();
    QTest::newRow("no request") << QByteArray() << qulonglong(0) << "" << "";
}

void HitListTests::RequestLineAndMethod()
{
    QFETCH(QByteArray, request);
    QFETCH(qulonglong, size);
    QFETCH(QString, method);
    QFETCH(QString, line);
    AddRow(request.toStdString(), size);
    const QModelIndex first = form_->Feed().Rows()->index(1, 0);
    QCOMPARE(form_->Feed().Rows()->index(1, THitListModel::kMethodColumn).data().toString(), method);
    QCOMPARE(form_->Feed().Rows()->headerData(THitListModel::kMethodColumn, Qt::Horizontal).toString(), QStringLiteral("Method"));
    const QString shown = first.data(THitListModel::RequestLineRole).toString();
    if (QString(QTest::currentDataTag()) == "cut head")
        QVERIFY(shown.startsWith("GET /ppp") && shown.endsWith(" bytes in all]"));
    else
        QCOMPARE(shown, line);
    const QByteArray kept = first.data(THitListModel::RequestRole).toByteArray();
    QCOMPARE(first.data(THitListModel::RequestSizeRole).toULongLong(), size);
    if (size <= THitListModel::kMaxTextBytes) {
        QCOMPARE(kept, request);
    } else {
        // Cut as the other texts are, saying the whole size.
        QVERIFY(kept.size() <= qsizetype(THitListModel::kMaxTextBytes));
        QVERIFY(request.startsWith(kept.left(kept.indexOf(" [... "))));
        QVERIFY(kept.endsWith(" [... " + form_->Locale().FormatNumber(int64_t(size)).toUtf8() + " bytes in all]"));
    }
}

void HitListTests::FailedRowsStandOut()
{
    const std::string error = "Cannot open file \"/srv/" + std::string(300, 'n') + ".htm\". No such file --> Data Thread";
    AddRow("GET /a.htm HTTP/1.0\r\n\r\n", 23);
    AddRow("GET /n.htm HTTP/1.0\r\n\r\n", 23, error);
    THitRow& sendFailed = AddRow("GET /b.htm HTTP/1.0\r\n\r\n", 23);
    dorvel::HitAnswer answer = AnswerWith("HTTP/1.0 200 OK");
    answer.Bytes = 100;
    answer.SendFailed = true;
    form_->Feed().Rows()->SetAnswers({ { sendFailed.Key, answer } });
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));

    THitListModel& rows = *form_->Feed().Rows();
    const QColor green = dorvel::test::Widget<QTableView>(*form_, "ListView1")->palette().color(QPalette::Base);
    for (int row : { 0, 1 }) {
        QVERIFY(rows.index(row, 0).data(Qt::DecorationRole).isNull());
        QVERIFY(rows.index(row, 3).data(Qt::BackgroundRole).isNull());
        QVERIFY(rows.index(row, 3).data(Qt::ToolTipRole).isNull());
    }
    for (int row : { 2, 3 }) {
        // An icon before the time stamp, seen at the window's opening width.
        const QIcon icon = rows.index(row, 0).data(Qt::DecorationRole).value<QIcon>();
        QVERIFY(!icon.isNull());
        const QRect cell = dorvel::test::Widget<QTableView>(*form_, "ListView1")->visualRect(dorvel::test::Widget<QTableView>(*form_, "ListView1")->model()->index(row, 0));
        QVERIFY(dorvel::test::Widget<QTableView>(*form_, "ListView1")->viewport()->rect().contains(cell));
        // The time stamp still whole beside it.
        const QString stamp = form_->Locale().TimeStampNow();
        QVERIFY(cell.width() >= dorvel::test::Widget<QTableView>(*form_, "ListView1")->fontMetrics().horizontalAdvance(stamp)
                    + dorvel::test::Widget<QTableView>(*form_, "ListView1")->style()->pixelMetric(QStyle::PM_SmallIconSize) + 8);
        // A tint unlike the list's green, and a text that reads on it.
        for (int column = 0; column < THitListModel::kColumns; ++column) {
            const QColor tint = rows.index(row, column).data(Qt::BackgroundRole).value<QColor>();
            const QColor text = rows.index(row, column).data(Qt::ForegroundRole).value<QColor>();
            QVERIFY(tint.isValid() && text.isValid());
            QVERIFY(qAbs(tint.hue() - green.hue()) > 90);
            QVERIFY(tint.lightness() - text.lightness() > 120);
        }
    }
    // The tooltip gives the error whole, on every cell of the row.
    for (int column = 0; column < THitListModel::kColumns; ++column)
        QCOMPARE(rows.index(2, column).data(Qt::ToolTipRole).toString(), QString::fromStdString(error));
    QCOMPARE(rows.index(3, 5).data(Qt::ToolTipRole).toString(), QStringLiteral("HTTP/1.0 200 OK, 100 bytes (send failed), 0.0 ms"));

    // A client that stopped reading: the answer columns name the limit.
    THitRow& stalled = AddRow("GET /c.dll HTTP/1.0\r\n\r\n", 23);
    answer.SendFailure = "send paused over 60 s";
    rows.SetAnswers({ { stalled.Key, answer } });
    QTRY_COMPARE(rows.rowCount(), 5);
    QCOMPARE(rows.index(4, THitListModel::kStatusColumn + 1).data().toString(),
             QStringLiteral("100 (send paused over 60 s)"));
    QCOMPARE(rows.index(4, 5).data(Qt::ToolTipRole).toString(),
             QStringLiteral("HTTP/1.0 200 OK, 100 bytes (send paused over 60 s), 0.0 ms"));
}

void HitListTests::CellsLookAsTheStyleDrawsThem_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<bool>("rightToLeft");
    QTest::newRow("1") << 1.0 << false;
    QTest::newRow("1.5") << 1.5 << false;
    QTest::newRow("2") << 2.0 << false;
    QTest::newRow("1.5, right to left") << 1.5 << true;
}

void HitListTests::CellsLookAsTheStyleDrawsThem()
{
    QFETCH(qreal, ratio);
    QFETCH(bool, rightToLeft);
    // Texts of every kind a cell shows: short ones that fit, numbers, other
    // scripts both ways, marks, pictographs, a tab, texts cut with "...",
    // texts that break at their blanks, a failed row with its icon and tint.
    const std::vector<std::array<std::string, 5>> hits = {
        { "localhost", "f1m.htm", "", "Host: 127.0.0.1:8080", "" },
        { "client.example", "photos/p12.jpg", "a=1&b=2", "Host: a\r\nAccept: */*", "" },
        { "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7", "\xd9\x85\xd9\x84\xd9\x81.htm", "", "", "" },
        { "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "abc \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 123.htm", "x=\xd7\xa9", "", "" },
        { "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.htm", "", "", "" },
        { "host", "\xf0\x9f\x93\xb7 photo.jpg", "", "", "" },
        { "e\xcc\x81le\xcc\x80ve", "a\tb.htm", "", "", "" },
        { "long", std::string(300, 'w') + ".htm", std::string(500, 'd'), std::string(200, 'h'), "" },
        { "words", "alpha bravo charlie delta echo foxtrot golf hotel india juliett.htm", "", "", "" },
        { "client", "missing.htm", "", "", "Cannot open file \"missing.htm\" --> Data Thread" },
    };
    for (int row = 0; row < 3; ++row)
        for (size_t hit = 0; hit < hits.size(); ++hit)
            AddHit(*form_, static_cast<int32_t>(row * 10 + hit + 1), hits[hit][0], hits[hit][1], hits[hit][2], hits[hit][3],
                   hits[hit][4]);
    auto* view = dorvel::test::Widget<QTableView>(*form_, "ListView1");
    if (rightToLeft)
        form_->setLayoutDirection(Qt::RightToLeft);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QTRY_COMPARE(view->model()->rowCount(), 31);
    // Selected rows, and the focused cell, inside them and outside.
    view->selectionModel()->select(view->model()->index(3, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->select(view->model()->index(10, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->setCurrentIndex(view->model()->index(10, 3), QItemSelectionModel::NoUpdate);
    view->setFocus();
    // And a hovered cell.
    QTest::mouseMove(view->viewport(), view->visualRect(view->model()->index(5, 2)).center());
    QTest::qWait(50);

    auto* oneLine = qobject_cast<TOneLineDelegate*>(view->itemDelegate());
    QVERIFY(oneLine);
    view->setItemDelegate(new TStyleDrawnCells(view));
    const QImage expected = Drawn(view->viewport(), ratio);
    view->setItemDelegate(oneLine);
    // Laid out at the first drawing, and kept for the second.
    const QImage first = Drawn(view->viewport(), ratio);
    const QImage second = Drawn(view->viewport(), ratio);
    QVERIFY2(oneLine->KeptTexts() > 20, qPrintable(QString::number(oneLine->KeptTexts())));
    QCOMPARE(FirstDifference(first, expected), QString());
    QCOMPARE(FirstDifference(second, expected), QString());
}

void HitListTests::RowsKeepToTheMemoryBudget()
{
    // Rows of a 60 KB path and a 64 KiB body: past the budget the oldest
    // are cut further.
    const std::string path(60000, 'p');
    const std::string body(64 * 1024, 'b');
    const int rows = 600;
    for (int row = 0; row < rows; ++row)
        AddHit(*form_, row, "client", path, body, "Content-Length: 65536", "");
    THitListModel& model = *form_->Feed().Rows();
    QVERIFY2(model.HeldBytes() <= THitListModel::kTextBudgetBytes + 512 * 1024, qPrintable(QString::number(model.HeldBytes())));
    // The oldest cut to the small bound, with the whole size; the newest whole
    // up to the row bound.
    const THitRow& oldest = model.Row(1);
    QVERIFY(oldest.Hit.Message.size() <= THitListModel::kOldTextBytes);
    QVERIFY(oldest.Hit.Message.ends_with(" [... 60,000 bytes in all; whole in the log file]"));
    QVERIFY(oldest.Hit.Data.ends_with(" [... 65,536 bytes in all; whole in the log file]"));
    const THitRow& newest = model.Row(model.Count() - 1);
    QCOMPARE(newest.Hit.Message, path);
    QCOMPARE(newest.Hit.Data.size(), THitListModel::kMaxTextBytes);
    // The log keeps every byte.
    QVERIFY(QFileInfo(QString::fromStdString(folder_->Path() + "/VOZAZAVED.TXT")).size() > qint64(rows) * 125000);

    // Answers that come late to a cut row are cut too.
    dorvel::HitAnswer answer = AnswerWith("HTTP/1.0 200 OK");
    answer.Body = body;
    answer.BodySize = 5000000;
    model.SetAnswers({ { oldest.Key, answer }, { newest.Key, answer } });
    QCOMPARE(oldest.Hit.Answer->Body.size(), THitListModel::kOldTextBytes);
    QCOMPARE(oldest.Hit.Answer->BodySize, uint64_t(5000000));
    QCOMPARE(newest.Hit.Answer->Body, body);

    dorvel::test::Widget<QAction>(*form_, "ClearLog1")->trigger();
    QCOMPARE(model.HeldBytes(), size_t(0));
}

void HitListTests::KeepHeadCutsFurtherAndKeepsTheWholeSize()
{
    std::string text(100000, 'a');
    text += "\xc3\xa9";
    THitListModel::KeepHead(text, form_->Locale());
    QCOMPARE(text.size(), THitListModel::kMaxTextBytes);
    const std::string mark = " [... 100,002 bytes in all; whole in the log file]";
    QVERIFY(text.ends_with(mark));
    // Cut further: the same mark, a shorter head.
    THitListModel::KeepHead(text, form_->Locale(), 1000, 100002, true);
    QVERIFY(text.size() <= 1000);
    QCOMPARE(text, std::string(1000 - mark.size(), 'a') + mark);
    // Once more to the same bound: unchanged.
    const std::string again = text;
    THitListModel::KeepHead(text, form_->Locale(), 1000, 100002, true);
    QCOMPARE(text, again);
    // Never inside a character.
    std::string accents;
    for (int i = 0; i < 1000; ++i)
        accents += "\xc3\xa9";
    THitListModel::KeepHead(accents, form_->Locale(), 301, accents.size(), false);
    const std::string shortMark = " [... 2,000 bytes in all]";
    QVERIFY(accents.ends_with(shortMark));
    QCOMPARE((accents.size() - shortMark.size()) % 2, size_t(0));
    // A text handed over already cut takes the mark after it.
    std::string handed(500, 'h');
    THitListModel::KeepHead(handed, form_->Locale(), 64 * 1024, 900000, false);
    QCOMPARE(handed, std::string(500, 'h') + " [... 900,000 bytes in all]");
}

void HitListTests::BytesShowAsTheyReadBest_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qulonglong>("whole");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("note");
    const int text = int(TBodyView::Mode::Text), hex = int(TBodyView::Mode::Hex), picture = int(TBodyView::Mode::Picture);
    QTest::newRow("none") << QByteArray() << qulonglong(0) << text << "No bytes";
    QTest::newRow("html") << QByteArray("<p>page</p>\r\n") << qulonglong(13) << text << "13 bytes";
    QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9\n") << qulonglong(6) << text << "6 bytes";
    QTest::newRow("cut inside a character") << QByteArray("caf\xc3") << qulonglong(5) << text << "First 4 of 5 bytes";
    QTest::newRow("not utf-8") << QByteArray("caf\xe9 au lait") << qulonglong(12) << hex << "12 bytes";
    QTest::newRow("binary") << QByteArray("\x00\x01\x02zz", 5) << qulonglong(5) << hex << "5 bytes";
    for (const char* format : { "png", "jpeg", "gif", "bmp" }) {
        const QByteArray bytes = Picture(format);
        QTest::newRow(format) << bytes << qulonglong(bytes.size()) << picture
                              << QStringLiteral("%1 bytes; %2 picture, %3")
                                     .arg(TUserLocale::System().FormatBytes(bytes.size()), QString(format).toUpper(),
                                          QString(format) == "gif" ? "1 x 1" : "64 x 48");
    }
    // Cut at 64 KiB: the decoder reads what it can of it.
    const QByteArray jpeg = LargeJpeg();
    // Never decoded larger than the screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize most = screen->size() * screen->devicePixelRatio();
    const QSize shown = QSize(1200, 900).boundedTo(most) == QSize(1200, 900) ? QSize() : QSize(1200, 900).scaled(most, Qt::KeepAspectRatio);
    QTest::newRow("cut jpeg") << jpeg.left(64 * 1024) << qulonglong(jpeg.size()) << picture
                              << QStringLiteral("First 65,536 of %1 bytes; JPEG picture, 1200 x 900, cut: what can be read of it%2")
                                     .arg(TUserLocale::System().FormatBytes(jpeg.size()),
                                          shown.isValid() ? QStringLiteral(", shown at %1 x %2").arg(shown.width()).arg(shown.height())
                                                          : QString());
    // A picture that cannot be read cut so: hex, with a note.
    const QByteArray png = Picture("png");
    QTest::newRow("cut png") << png.left(40) << qulonglong(png.size()) << hex
                             << QStringLiteral("First 40 of %1 bytes; PNG picture that cannot be read so cut: shown as hex")
                                    .arg(png.size());
    // Qt reads icons too; the answer preview shows only the four formats.
    const QByteArray ico = Picture("ico", QSize(16, 16));
    QTest::newRow("icon") << ico << qulonglong(ico.size()) << hex << QStringLiteral("%1 bytes").arg(TUserLocale::System().FormatBytes(ico.size()));
}

void HitListTests::BytesShowAsTheyReadBest()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qulonglong, whole);
    QFETCH(int, mode);
    QFETCH(QString, note);
    TBodyView view;
    view.SetBytes(bytes, whole, true);
    // A picture is decoded off the window's thread.
    QTRY_VERIFY(!view.Decoding());
    QCOMPARE(int(view.Shown()), mode);
    QCOMPARE(view.Note(), note);
    if (mode == int(TBodyView::Mode::Text))
        QCOMPARE(view.ShownText(), QString::fromUtf8(bytes).replace("\r\n", "\n"));
    if (mode == int(TBodyView::Mode::Hex))
        QCOMPARE(view.ShownText(), TBodyView::HexDump(bytes));
    QCOMPARE(view.Picture().isNull(), mode != int(TBodyView::Mode::Picture));
    // Without pictures (the request's view), a picture's bytes show as hex.
    view.SetBytes(bytes, whole, false);
    QVERIFY(view.Shown() != TBodyView::Mode::Picture);
}

void HitListTests::SwitchBetweenViews()
{
    TBodyView view;
    const QByteArray bytes = Picture("png");
    view.SetBytes(bytes, bytes.size(), true);
    QCOMPARE(view.Shown(), TBodyView::Mode::Picture);
    QTRY_VERIFY(!view.Decoding());
    QCOMPARE(view.Shown(), TBodyView::Mode::Picture);
    view.findChild<QAbstractButton*>("HexBut")->click();
    QCOMPARE(view.Shown(), TBodyView::Mode::Hex);
    QCOMPARE(view.ShownText(), TBodyView::HexDump(bytes));
    view.findChild<QAbstractButton*>("TextBut")->click();
    QCOMPARE(view.Shown(), TBodyView::Mode::Text);
    view.findChild<QAbstractButton*>("PictureBut")->click();
    QCOMPARE(view.Shown(), TBodyView::Mode::Picture);
    // Text bytes have no picture to switch to.
    view.SetBytes("plain", 5, true);
    QVERIFY(!view.findChild<QAbstractButton*>("PictureBut")->isEnabled());
    view.Show(TBodyView::Mode::Picture);
    QCOMPARE(view.Shown(), TBodyView::Mode::Text);
}

void HitListTests::PicturesDecodeOffTheWindowThreadWithinABudget_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The note's picture part.
    QTest::addColumn<QString>("note");
    QTest::addColumn<int>("mode");
    const int hex = int(TBodyView::Mode::Hex), picture = int(TBodyView::Mode::Picture);
    // A few bytes that declare 5790 x 5790 (33.5 megapixels, 128 MiB
    // decoded): never decoded.
    const QString huge = QStringLiteral("%1 picture, 5790 x 5790: more than the 16 megapixels a preview decodes, shown as hex");
    QTest::newRow("PNG header of 5790 x 5790") << PngDeclaring(5790, 5790) << huge.arg("PNG") << hex;
    QTest::newRow("JPEG header of 5790 x 5790") << JpegDeclaring(5790, 5790) << huge.arg("JPEG") << hex;
    // Within it, but no picture in the bytes.
    QTest::newRow("PNG header of 65535 x 3") << PngDeclaring(65535, 3)
                                             << QStringLiteral("PNG picture that cannot be read: shown as hex") << hex;
    // Within the budget, larger than the screen: decoded at the screen's
    // size, no larger.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize most = screen->size() * screen->devicePixelRatio();
    QSize large = most * 2;
    if (qint64(large.width()) * large.height() > TBodyView::kMaxPicturePixels)
        large = most + QSize(1, 1);
    const QSize shown = large.scaled(most, Qt::KeepAspectRatio);
    QTest::newRow("PNG larger than the screen")
        << Picture("png", large)
        << QStringLiteral("PNG picture, %1 x %2, shown at %3 x %4").arg(large.width()).arg(large.height()).arg(shown.width()).arg(shown.height())
        << picture;
}

void HitListTests::PicturesDecodeOffTheWindowThreadWithinABudget()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, note);
    QFETCH(int, mode);
    TBodyView view;
    view.SetBytes(bytes, bytes.size(), true);
    // Nothing of the picture is decoded on this thread: it comes later, or
    // never.
    QVERIFY(view.Picture().isNull());
    QTRY_VERIFY(!view.Decoding());
    QCOMPARE(int(view.Shown()), mode);
    QVERIFY2(view.Note().endsWith(QStringLiteral("; ") + note), qPrintable(view.Note()));
    // No large picture is kept.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize most = screen->size() * screen->devicePixelRatio();
    QVERIFY(view.Picture().width() <= most.width() && view.Picture().height() <= most.height());
    QCOMPARE(view.Picture().isNull(), mode != int(TBodyView::Mode::Picture));
    if (mode == int(TBodyView::Mode::Hex))
        QCOMPARE(view.ShownText(), TBodyView::HexDump(bytes));
    // Let go, nothing is kept.
    view.Release();
    QVERIFY(view.Picture().isNull());
    QCOMPARE(view.Note(), QStringLiteral("No bytes"));
}

void HitListTests::HexDumpLines()
{
    QCOMPARE(TBodyView::HexDump(QByteArray("HTTP/1.0 200 OK\r\n\x00\xff", 19)),
             QStringLiteral("00000000  48 54 54 50 2f 31 2e 30  20 32 30 30 20 4f 4b 0d  HTTP/1.0 200 OK.\n"
                            "00000010  0a 00 ff                                          ..."));
    QCOMPARE(TBodyView::HexDump({}), QString());
}

QTEST_MAIN(HitListTests)
#include "HitListTests.moc"

