// What each client got, beside its hit: the real main window and its dialog
// on the offscreen platform, a live server, real clients on loopback, the
// sample extensions and a real started program.
#include "WindowFixture.h"
#include "BodyView.h"
#include "ElidedLabel.h"
#include "HitDetailForm.h"
#include "HitListModel.h"
#include "Loopback.h"
#include "MainForm.h"
#include "QtDispatcher.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTabWidget>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

using dorvel::test::AddHit;
using dorvel::test::AnswerWith;
using dorvel::test::ClientHit;

using dorvel::test::ReadFile;
using dorvel::test::TempFolder;

namespace {

// What a client does on its connection; returns what it received.
using Client = std::function<std::string(uint16_t port)>;

// Each call of the returned client opens its own exchange. The path is captured by value because
// the client runs later, on another thread, or sits in a test data table. The single header is why
// the log lines of these rows hold "Host: h"; Get("echo.dll?a=1") asks for "GET /echo.dll?a=1
// HTTP/1.0".
Client Get(const std::string& path)
{
    return [path](uint16_t port) { return dorvel::test::Exchange(port, "GET /" + path + " HTTP/1.0\r\nHost: h\r\n\r\n"); };
}

// Reads the first 100,000 bytes of the answer, then resets the connection
// with the rest unread.
std::string GetAndLeave(uint16_t port)
{
    const int fd = dorvel::test::ConnectLoopback(port);
    dorvel::test::SendAll(fd, "GET /big.bmp HTTP/1.0\r\nHost: h\r\n\r\n");
    // What was read is returned because its size is the lower bound for the count the server may
    // report for this client.
    const std::string seen = dorvel::test::RecvAtLeast(fd, 100000);
    // The reset has to be arranged while the descriptor is still open; the close that follows acts
    // on it.
    dorvel::test::ResetOnClose(fd);
    dorvel::test::CloseFd(fd);
    return seen;
}

// 33,554,432 bytes, far more than the 100,000 that GetAndLeave reads, so the server is still
// sending when that client goes. It is also the upper bound that the reported count must stay
// below.
constexpr size_t kBigFile = 32 * 1024 * 1024;

// The site every row is served from.
void WriteSite(const TempFolder& folder)
{
    // These are 11 bytes; the HEAD row expects exactly that Content-Length.
    folder.Write("page.htm", "<p>page</p>");
    folder.Write("big.bmp", std::string(kBigFile, 'x'));
    // copy_file throws when its target exists, so each test row needs a folder that does not hold
    // these two files yet.
    for (const char* extension : { "echo.dll", "counter.dll" })
        std::filesystem::copy_file(std::filesystem::path(DORVEL_EXTENSIONS_DIR) / extension,
                                   std::filesystem::path(folder.Path()) / extension);
    // The tool is a shell script that ends at once. It can be started only once its owner has the
    // execute permission, which the next statement grants.
    const std::string tool = folder.Write("tool.exe", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
}

// The lines before the empty line of what a client received, as a text box
// gives them back.
QString HeadOf(const std::string& received)
{
    // Without an empty line find gives npos, and the minimum turns that into the first 4096 bytes,
    // or fewer if less arrived. An empty answer gives an empty head. The line end of the last
    // header line is left out, and CR LF becomes LF because that is how toPlainText separates
    // lines.
    const std::string head = received.substr(0, std::min(received.find("\r\n\r\n"), size_t(4096)));
    return QString::fromStdString(head).replace("\r\n", "\n");
}

// The digits of a grouped number, "1,234" -> 1234.
uint64_t Ungrouped(const QString& text)
{
    // Everything that is not a digit is skipped, so this works with any separator and with a
    // suffix: "1,234 (send failed)" gives 1234. A text without digits gives 0.
    QString digits;
    for (const QChar c : text)
        if (c.isDigit())
            digits += c;
    return digits.toULongLong();
}

// Sends the request's bytes as they are.
Client Send(const std::string& request)
{
    // Nothing is added or corrected, so a test row decides on the method, the line ends, the
    // header lines and the body by itself.
    return [request](uint16_t port) { return dorvel::test::Exchange(port, request); };
}

// A JPEG picture of noise, which does not compress: about 130 KB at 300 x 200.
std::string Jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same picture, and so the same file, on every run.
    uint32_t seed = 7;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The unsigned product wraps at 32 bits, as such a generator needs. Its low bits
            // repeat quickly, so the pixel takes the upper 24 bits, which fill the three colours.
            seed = seed * 1664525u + 1013904223u;
            image.setPixel(x, y, seed >> 8);
        }
    QByteArray bytes;
    // The buffer writes into the array it points to, so the array has to be declared first and
    // outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg", 95);
    return bytes.toStdString();
}

// The body of what a client received.
std::string BodyOf(const std::string& received)
{
    // The four bytes of the empty line belong to neither part. An answer without an empty line
    // counts as having no body here, even if bytes arrived, so callers compare such an answer as a
    // whole.
    const size_t end = received.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : received.substr(end + 4);
}

} // namespace

// Needed for a std::function to be a column of test data. It has to stand at global scope and
// before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(Client)

class HitAnswerTests : public QObject, private dorvel::test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test calls this before every data row and cleanup() after it, not once for each test
    // function.
    void init();
    void cleanup();

    // Qt Test pairs a test with its table by name alone: the function's name with "_data" added.
    // Rename both together.
    void EachRowShowsWhatItsClientGot_data();
    void EachRowShowsWhatItsClientGot();
    void EachRowShowsTheWholeExchange_data();
    void EachRowShowsTheWholeExchange();
    void ClearLogBetweenHitAndAnswerLosesAndAddsNothing();
    void AFileThatChangedSinceItsHitShowsNoneOfItsBytes();
    void AnswerReachesOnlyItsOwnRow();
    void ByteCountFormat_data();
    void ByteCountFormat();
    void MillisecondsFormat_data();
    void MillisecondsFormat();
    void StatusCode_data();
    void StatusCode();

private:
    void StartForm();
    // Runs the client off the main thread, which keeps serving the window
    // and the server's hand-offs; returns what the client received.
    std::string Run(const Client& client);
    // The view learns of new rows at the drawing tick; a cell is read as the
    // tick would show it.
    QString Cell(int row, int column) const
    {
        // Though Cell is const, this call changes what the model shows. Code that must see the
        // state before a drawing tick has to look before it reads a cell.
        form_->Feed().Rows()->ShowNewRows();
        return form_->Feed().Rows()->index(row, column).data().toString();
    }

};

void HitAnswerTests::init()
{
    InitWindow();
}

void HitAnswerTests::cleanup()
{
    CleanupWindow();
}

// The started window already holds one row, the Startup record. The first hit therefore lands in
// row 1, and the tests wait for a count of 2.
void HitAnswerTests::StartForm()
{
    // The qualified name is required; without it this method would call itself.
    WindowFixture::StartForm();
}

std::string HitAnswerTests::Run(const Client& client)
{
    // Read here, on the main thread, so the client's thread needs nothing from the window but a
    // number.
    const uint16_t port = form_->ServerPort();
    // The client can be captured by reference because this function does not return before get()
    // has taken the result.
    auto reply = std::async(std::launch::async, [&client, port] { return client(port); });
    // The macro leaves its function with a plain return when it fails, which a function returning
    // a string does not allow, hence the lambda. Between its checks it runs the event loop, and
    // that is what serves the client; waiting in get() straight away would stop the hand-offs the
    // answer may depend on. The wait of zero seconds only polls.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 30000); }();
    // An exception thrown in the client comes out here, on the main thread.
    return reply.get();
}

void HitAnswerTests::EachRowShowsWhatItsClientGot_data()
{
    QTest::addColumn<Client>("client");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<bool>("cut");
    // The record's line as the log file has always written it, with the
    // peer's host name, the working folder and its parent put in.
    QTest::addColumn<QString>("logLine");
    // The fields are hit number, host, file, data, headers and message. A GET puts its query into
    // the data field. A quote inside a quoted field is doubled, as in the messages of the next two
    // rows.
    QTest::newRow("file") << Get("page.htm") << "200" << "HTTP/1.0 200 OK" << false
                          << "1,{host},page.htm,,\"Host: h\",\r\n";
    QTest::newRow("missing file")
        << Get("nofile.htm") << "404" << "HTTP/1.0 404 Not Found" << false
        << "1,{host},nofile.htm,,\"Host: h\",\"Cannot open file \"\"{folder}/nofile.htm\"\". No such file or directory --> Data "
           "Thread\"\r\n";
    // The path climbs one level, so the message names the folder's parent. The file field has a
    // backslash where the request had a slash.
    QTest::newRow("refused path")
        << Get("../x.htm") << "404" << "HTTP/1.0 404 Not Found" << false
        << "1,{host},..\\x.htm,,\"Host: h\",\"Cannot open file \"\"{parent}/x.htm\"\". No such file or directory --> Data "
           "Thread\"\r\n";
    QTest::newRow("extension with its own status line")
        << Get("echo.dll?a=1") << "200" << "HTTP/1.0 200 OK" << false << "1,{host},echo.dll,a=1,\"Host: h\",\r\n";
    // The status cell falls back to "-", but the bytes are still counted and the log line looks
    // like that of any other answer.
    QTest::newRow("extension without a status line")
        << Get("counter.dll") << "-" << "(no status line)" << false << "1,{host},counter.dll,,\"Host: h\",\r\n";
    // The client receives an empty string here, so the expected count is "0" and the expected head
    // is empty.
    QTest::newRow("started program") << Get("tool.exe") << "-" << "(nothing sent: program started)" << false
                                     << "1,{host},tool.exe,,\"Host: h\",\r\n";
    // The function is wrapped explicitly because a data cell must have exactly the column's type;
    // a bare function pointer would not match it. This is the one row of the table that expects a
    // broken send.
    QTest::newRow("client gone mid-download")
        << Client(GetAndLeave) << "200" << "HTTP/1.0 200 OK" << true
        << "1,{host},big.bmp,,\"Host: h\",\"Unable to Send (rc = FFFFFFFF) (DataThread, line 354) --> Data Thread\"\r\n";
}

void HitAnswerTests::EachRowShowsWhatItsClientGot()
{
    QFETCH(Client, client);
    QFETCH(QString, status);
    QFETCH(QString, statusLine);
    QFETCH(bool, cut);
    QFETCH(QString, logLine);
    WriteSite(*folder_);
    StartForm();

    const std::string received = Run(client);
    // The client can be done before the window has taken in the hit and its answer, so both are
    // waited for. First comes the row: Startup and this hit make 2.
    QTRY_COMPARE_WITH_TIMEOUT(form_->Feed().Rows()->Count(), 2, 20000);
    // The cell is empty until the answer arrives. Even an answer without a status line then shows
    // "-", so any text means it is there.
    QTRY_VERIFY_WITH_TIMEOUT(!Cell(1, THitListModel::kStatusColumn).isEmpty(), 20000);

    QCOMPARE(Cell(1, 7), status);
    const QString bytes = Cell(1, 8);
    const uint64_t sent = Ungrouped(bytes);
    if (cut) {
        // What lay unread in the buffers when the client left went out too,
        // as far as the server can tell; never the whole file.
        QVERIFY2(sent >= received.size() && sent < kBigFile, qPrintable(bytes));
        // The number was parsed out of this same text, so formatting it again checks the grouping
        // and the suffix together.
        QCOMPARE(bytes, form_->Locale().FormatBytes(sent) + " (send failed)");
    } else {
        // The count covers head and body, as does everything the client received.
        QCOMPARE(bytes, form_->Locale().FormatBytes(received.size()));
    }
    // The duration differs from run to run, so only its form is checked: a unit at the end and no
    // leading minus or dash.
    const QString time = Cell(1, 9);
    QVERIFY2(time.endsWith(" ms") && !time.startsWith('-'), qPrintable(time));

    // The dialog shows the same, and the head the client got.
    dorvel::test::Widget<QTableView>(*form_, "ListView1")->selectRow(1);
    QString answerLine;
    QString head;
    QString bodyNote;
    QString bodyText;
    // This must be queued before the dialog opens, because opening it holds this function until
    // the dialog is closed. The lambda then runs in the dialog's own event loop, copies what is
    // shown into the locals above and closes it.
    QTimer::singleShot(0, form_->HitDetailForm(), [&] {
        answerLine = form_->HitDetailForm()->findChild<QLabel*>("AnswerLab")->text();
        head = form_->HitDetailForm()->findChild<QPlainTextEdit*>("AnswerMemo")->toPlainText();
        auto* bodyView = form_->HitDetailForm()->findChild<TBodyView*>("AnswerBodyView");
        QTRY_VERIFY(!bodyView->Decoding());
        bodyNote = bodyView->Note();
        bodyText = bodyView->ShownText();
        form_->HitDetailForm()->accept();
    });
    form_->ListView1DblClick();
    // The time is taken from the table's cell, so both places must show the same text, as in
    // "HTTP/1.0 200 OK, 1,234 bytes, 0.4 ms".
    QCOMPARE(answerLine, statusLine + ", " + form_->Locale().FormatBytes(sent) + " bytes"
                             + (cut ? " (send failed)" : "") + ", " + time);
    QCOMPARE(head, HeadOf(received));
    // The body view shows what was sent after the head; without a status
    // line that is every byte.
    if (statusLine == QLatin1String("(no status line)")) {
        QCOMPARE(bodyNote, form_->Locale().FormatBytes(received.size()) + " bytes");
        QCOMPARE(bodyText, QString::fromStdString(received).replace("\r\n", "\n"));
    } else if (!cut && !received.empty()) {
        // Only the start is compared, since the note may go on after the size. A cut answer is
        // left out because the client holds just a part of the body, and an empty one because
        // nothing was sent.
        QVERIFY2(bodyNote.startsWith(BodyOf(received).empty() ? QStringLiteral("No bytes")
                                                              : form_->Locale().FormatBytes(BodyOf(received).size())),
                 qPrintable(bodyNote));
    }

    // The log file holds the record's line as it always has.
    const QString host = Cell(1, 2);
    const QString parent = QString::fromStdString(std::filesystem::path(folder_->Path()).parent_path().string());
    // A worker may report before the listener has counted its connection:
    // the record's hit number is 1 or 0.
    const QString line = logLine.replace("{host}", host)
                             .replace("{folder}", QString::fromStdString(folder_->Path()))
                             .replace("{parent}", parent);
    const QString log = QString::fromStdString(ReadFile(folder_->Path() + "/VOZAZAVED.TXT"));
    // The whole file is compared, so an extra or a repeated record fails too. mid(1) drops the
    // leading digit: "1,h,page.htm" becomes "0,h,page.htm".
    QVERIFY2(log == "0,,Startup,,,\r\n" + line || log == "0,,Startup,,,\r\n0" + line.mid(1), qPrintable(log));
}

void HitAnswerTests::EachRowShowsTheWholeExchange_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("method");
    // The dialog's Request line.
    QTest::addColumn<QString>("requestLine");
    // What the client's answer must hold (echo.dll reports what it got).
    QTest::addColumn<QString>("answerHolds");
    QTest::addColumn<int>("preview");
    // The record's line as the log file has always written it (a line end
    // in a field as backslash-n).
    QTest::addColumn<QString>("logLine");
    // The modes travel as plain int, which needs no metatype declaration for the enum.
    const int text = int(TBodyView::Mode::Text), hex = int(TBodyView::Mode::Hex), picture = int(TBodyView::Mode::Picture);
    QTest::newRow("GET with a query")
        << "GET /echo.dll?a=1 HTTP/1.0\r\nHost: h\r\n\r\n" << "GET" << "GET /echo.dll?a=1 HTTP/1.0, no body"
        << "Method: GET\nQuery: a=1\n" << text << "1,{host},echo.dll,a=1,\"Host: h\",\r\n";
    // A HEAD answer is the GET's head without its body.
    QTest::newRow("HEAD") << "HEAD /page.htm HTTP/1.0\r\nHost: h\r\n\r\n" << "HEAD" << "HEAD /page.htm HTTP/1.0, no body"
                          << "Content-Length: 11\r\nContent:\r\n\r\n" << text << "1,{host},page.htm,,\"Host: h\",\r\n";
    // The body a=1&b=2 is 7 bytes long, as its header says. With this content type echo.dll
    // reports it as the query, and the log has it in the data field, where a GET has its query.
    QTest::newRow("POST form")
        << "POST /echo.dll HTTP/1.0\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
           "7\r\n\r\na=1&b=2"
        << "POST" << "POST /echo.dll HTTP/1.0, 7 bytes of body" << "Query: a=1&b=2\n" << text
        << "1,{host},echo.dll,a=1&b=2,\"Host: h\\nContent-Type: application/x-www-form-urlencoded\\nContent-Length: "
           "7\",\r\n";
    // Without the form's content type the extension still gets the body as such, and the log's
    // data field holds the same text.
    QTest::newRow("POST form body reaches the extension")
        << "POST /echo.dll HTTP/1.0\r\nContent-Length: 7\r\n\r\na=1&b=2" << "POST"
        << "POST /echo.dll HTTP/1.0, 7 bytes of body" << "Body: 7 of 7 bytes\na=1&b=2" << text
        << "1,{host},echo.dll,a=1&b=2,\"Content-Length: 7\",\r\n";
    const QString put91 = QString(91, u'p');
    // Unlike a POST, a PUT leaves its body out of the log: the data field holds the query a=1 and
    // not the 91 bytes.
    QTest::newRow("PUT to echo.dll")
        << "PUT /echo.dll?a=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 91\r\n\r\n" + put91 << "PUT"
        << "PUT /echo.dll?a=1 HTTP/1.1, 91 bytes of body" << "Method: PUT\nQuery: a=1\n" + QString() << text
        << "1,{host},echo.dll,a=1,\"Host: h\\nContent-Length: 91\",\r\n";
    QTest::newRow("PUT body reaches the extension")
        << "PUT /echo.dll?a=1 HTTP/1.1\r\nContent-Length: 91\r\n\r\n" + put91 << "PUT"
        << "PUT /echo.dll?a=1 HTTP/1.1, 91 bytes of body" << "Body: 91 of 91 bytes\n" + put91 << text
        << "1,{host},echo.dll,a=1,\"Content-Length: 91\",\r\n";
    // For a plain file a PUT is answered with the file's content, as a GET would be. The 5 bytes
    // of body show in the dialog's request line, while the log's data field stays empty. The
    // DELETE row after it gets the file in the same way.
    QTest::newRow("PUT to a file") << "PUT /page.htm HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" << "PUT"
                                   << "PUT /page.htm HTTP/1.1, 5 bytes of body" << "<p>page</p>" << text
                                   << "1,{host},page.htm,,\"Content-Length: 5\",\r\n";
    QTest::newRow("DELETE") << "DELETE /page.htm HTTP/1.0\r\nHost: h\r\n\r\n" << "DELETE"
                            << "DELETE /page.htm HTTP/1.0, no body" << "<p>page</p>" << text
                            << "1,{host},page.htm,,\"Host: h\",\r\n";
    // The three bytes are counted in the request line but reach neither the query that echo.dll
    // reports nor the log's data field.
    QTest::newRow("DELETE with a body to echo.dll")
        << "DELETE /echo.dll HTTP/1.0\r\nContent-Length: 3\r\n\r\nxyz" << "DELETE"
        << "DELETE /echo.dll HTTP/1.0, 3 bytes of body" << "Method: DELETE\nQuery: \n" << text
        << "1,{host},echo.dll,,\"Content-Length: 3\",\r\n";
    // A head of lone LFs is read as one of CR LFs; where the head ends, the
    // log's Headers and Data and the dialog's request line agree.
    QTest::newRow("POST of lone LFs")
        << "POST /echo.dll HTTP/1.0\nContent-Length: 5\n\nhello" << "POST" << "POST /echo.dll HTTP/1.0, 5 bytes of body"
        << "Body: 5 of 5 bytes\nhello" << text << "1,{host},echo.dll,hello,\"Content-Length: 5\",\r\n";
    // The head ends at the two LFs after "X: 1", so the length line is already body and limits
    // nothing. The body is 17 bytes of that line, 4 of line ends and 6 of letters: 27.
    QTest::newRow("LF empty line before a CR LF one")
        << "POST /echo.dll HTTP/1.0\r\nX: 1\n\nContent-Length: 3\r\n\r\nabcdef" << "POST"
        << "POST /echo.dll HTTP/1.0, 27 bytes of body" << "Body: 27 of 27 bytes\nContent-Length: 3" << text
        << "1,{host},echo.dll,\"Content-Length: 3\\n\\nabcdef\",\"X: 1\",\r\n";
    // One line end completes such a request; no empty line follows, and the client still gets its
    // answer. The request line is shown without a version.
    QTest::newRow("line without a version") << "GET /page.htm\r\n" << "GET" << "GET /page.htm, no body" << "<p>page</p>"
                                            << text << "1,{host},page.htm,,,\r\n";
    // The empty expected text is found in any answer, so this row and the next are judged by their
    // preview instead.
    QTest::newRow("binary answer") << "GET /bytes.bin HTTP/1.0\r\n\r\n" << "GET" << "GET /bytes.bin HTTP/1.0, no body"
                                   << "" << hex << "1,{host},bytes.bin,,,\r\n";
    QTest::newRow("JPEG answer") << "GET /photo.jpg HTTP/1.0\r\n\r\n" << "GET" << "GET /photo.jpg HTTP/1.0, no body"
                                 << "" << picture << "1,{host},photo.jpg,,,\r\n";
    QTest::newRow("error") << "GET /nofile.htm HTTP/1.0\r\n\r\n" << "GET" << "GET /nofile.htm HTTP/1.0, no body"
                           << "404" << text
                           << "1,{host},nofile.htm,,,\"Cannot open file \"\"{folder}/nofile.htm\"\". No such file or "
                              "directory --> Data Thread\"\r\n";
}

void HitAnswerTests::EachRowShowsTheWholeExchange()
{
    QFETCH(QString, request);
    QFETCH(QString, method);
    QFETCH(QString, requestLine);
    QFETCH(QString, answerHolds);
    QFETCH(int, preview);
    QFETCH(QString, logLine);
    WriteSite(*folder_);
    // Every byte value occurs once, zero included, which makes the preview fall to hex.
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    folder_->Write("bytes.bin", bytes);
    const std::string jpeg = Jpeg(300, 200);
    // A smaller picture would not be cut, and the row would no longer test a cut one. This also
    // stops the test if encoding failed and left the bytes empty.
    QVERIFY(jpeg.size() > dorvel::kMaxAnswerBody);
    folder_->Write("photo.jpg", jpeg);
    StartForm();

    const std::string sent = request.toStdString();
    const std::string received = Run(Send(sent));
    QVERIFY2(received.find(answerHolds.toStdString()) != std::string::npos, received.c_str());
    // The row's expected text has Content-Length: 11, so this proves that the length is announced
    // while no body follows.
    if (method == QLatin1String("HEAD"))
        QVERIFY2(BodyOf(received).empty(), received.c_str());
    QTRY_COMPARE_WITH_TIMEOUT(form_->Feed().Rows()->Count(), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!Cell(1, THitListModel::kStatusColumn).isEmpty(), 20000);
    QCOMPARE(Cell(1, THitListModel::kMethodColumn), method);

    // The dialog: the request's line, the request as it arrived, and the
    // answer's body as sent.
    dorvel::test::Widget<QTableView>(*form_, "ListView1")->selectRow(1);
    QString shownLine;
    QString shownRequest;
    int shownPreview = -1;
    QString note;
    QString bodyText;
    QImage picture;
    QTimer::singleShot(0, form_->HitDetailForm(), [&] {
        THitDetailForm* dialog = form_->HitDetailForm();
        shownLine = dialog->findChild<TElidedLabel*>("RequestLab")->FullText();
        auto* requestView = dialog->findChild<TBodyView*>("RequestView");
        shownRequest = requestView->ShownText();
        auto* bodyView = dialog->findChild<TBodyView*>("AnswerBodyView");
        // A picture is decoded off the window's thread.
        QTRY_VERIFY(!bodyView->Decoding());
        // Mode, note, text and picture are read together, and only after decoding has ended, so
        // that they belong to the same finished state.
        shownPreview = int(bodyView->Shown());
        note = bodyView->Note();
        bodyText = bodyView->ShownText();
        picture = bodyView->Picture();
        dialog->accept();
    });
    form_->ListView1DblClick();
    QCOMPARE(shownLine, requestLine);
    // Requests written with lone LFs pass through the replacement unchanged.
    QCOMPARE(shownRequest, QString::fromStdString(sent).replace("\r\n", "\n"));
    QCOMPARE(shownPreview, preview);
    const std::string body = BodyOf(received);
    // The dialog shows at most this much of a body; substr gives a shorter one back whole.
    const std::string kept = body.substr(0, dorvel::kMaxAnswerBody);
    if (preview == int(TBodyView::Mode::Text))
        QCOMPARE(bodyText, QString::fromUtf8(kept).replace("\r\n", "\n"));
    if (preview == int(TBodyView::Mode::Hex))
        QCOMPARE(bodyText, TBodyView::HexDump(QByteArray::fromStdString(kept)));
    if (preview == int(TBodyView::Mode::Picture)) {
        // Cut at 64 KiB: what Qt reads of it, at the picture's size.
        QCOMPARE(picture.size(), QSize(300, 200));
        QVERIFY2(note.startsWith(QStringLiteral("First 65,536 of %1 bytes; JPEG picture")
                                     .arg(form_->Locale().FormatBytes(jpeg.size()))),
                 qPrintable(note));
    } else {
        // The note gives the size of the whole body, not of the part that was kept.
        QVERIFY2(note.startsWith(body.empty() ? QStringLiteral("No bytes") : form_->Locale().FormatBytes(body.size())),
                 qPrintable(note));
    }

    // The log file holds the record's line as it always has.
    const QString host = Cell(1, 2);
    const QString line = logLine.replace("{host}", host).replace("{folder}", QString::fromStdString(folder_->Path()));
    const QString log = QString::fromStdString(ReadFile(folder_->Path() + "/VOZAZAVED.TXT"));
    QVERIFY2(log == "0,,Startup,,,\r\n" + line || log == "0,,Startup,,,\r\n0" + line.mid(1), qPrintable(log));
}

void HitAnswerTests::AFileThatChangedSinceItsHitShowsNoneOfItsBytes()
{
    // The window keeps no copy of a file's body: the dialog reads it from the
    // file, and says so when the file is no longer what went out.
    WriteSite(*folder_);
    // 100,000 bytes is above the 65,536 the dialog shows, so the first look must report a cut.
    const std::string large(100000, 'a');
    folder_->Write("large.htm", large);
    StartForm();
    const std::string received = Run(Get("large.htm"));
    // Settles that the client got the original content before the file is rewritten.
    QCOMPARE(BodyOf(received), large);
    QTRY_COMPARE_WITH_TIMEOUT(form_->Feed().Rows()->Count(), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!Cell(1, THitListModel::kStatusColumn).isEmpty(), 20000);
    // Each call opens the dialog afresh and returns its note and text, so the same row can be
    // looked at before and after the change.
    const auto shownBody = [this] {
        dorvel::test::Widget<QTableView>(*form_, "ListView1")->selectRow(1);
        QStringList shown;
        QTimer::singleShot(0, form_->HitDetailForm(), [&] {
            auto* bodyView = form_->HitDetailForm()->findChild<TBodyView*>("AnswerBodyView");
            shown << bodyView->Note() << bodyView->ShownText();
            form_->HitDetailForm()->accept();
        });
        form_->ListView1DblClick();
        return shown;
    };
    const QString whole = form_->Locale().FormatBytes(large.size()) + QStringLiteral(" bytes");
    QCOMPARE(shownBody(), QStringList({ QStringLiteral("First 65,536 of ") + whole,
                                        QString::fromStdString(large.substr(0, dorvel::kMaxAnswerBody)) }));
    // Rewritten since: its identity tells, whatever it holds now.
    folder_->Write("large.htm", std::string(large.size() + 1, 'b'));
    // The note keeps the size that was sent, 100,000, not the 100,001 of the new file, and the
    // text is empty.
    QCOMPARE(shownBody(), QStringList({ whole + QStringLiteral("; the file has changed since this hit"), QString() }));
}

void HitAnswerTests::ClearLogBetweenHitAndAnswerLosesAndAddsNothing()
{
    WriteSite(*folder_);
    StartForm();
    // Only the server's hand-offs run, no posted event: the hit's row is
    // added and its answer waits in the queue.
    const uint16_t port = form_->ServerPort();
    auto reply = std::async(std::launch::async, [port] { return Get("page.htm")(port); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waiting 1 ms at a time lets the hand-offs run about once a millisecond. A QTRY macro would
    // not do here: it processes events as well, and the answer would be taken from the queue
    // before the log is cleared.
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready
           && std::chrono::steady_clock::now() < deadline)
        dispatcher_->CheckSynchronize();
    QVERIFY(!reply.get().empty());
    QCOMPARE(form_->Feed().Rows()->Count(), 2);
    QCOMPARE(Cell(1, 3), QStringLiteral("page.htm"));
    // The row is there and its status is empty: this is the state between hit and answer that the
    // test needs before it clears the log.
    QCOMPARE(Cell(1, THitListModel::kStatusColumn), QString());

    // Clearing removes the row while its answer still waits, so the answer's key then names no
    // row.
    dorvel::test::Widget<QAction>(*form_, "ClearLog1")->trigger();
    AddHit(*form_, 7, "client7", "later.htm", "", "", "");
    // The drawing tick that shows the new row takes the queued answer first.
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 1);
    QCOMPARE(form_->Feed().Rows()->Count(), 1);
    QCOMPARE(Cell(0, 3), QStringLiteral("later.htm"));
    // The answer's columns run from the status to the last one; not one of them may have picked up
    // the old answer.
    for (int column = THitListModel::kStatusColumn; column < THitListModel::kColumns; ++column)
        QCOMPARE(Cell(0, column), QString());

    // Later hits get their answers as before.
    const std::string page = Run(Get("page.htm"));
    QTRY_COMPARE_WITH_TIMEOUT(Cell(1, THitListModel::kStatusColumn), QStringLiteral("200"), 20000);
    QCOMPARE(Cell(1, 8), form_->Locale().FormatBytes(page.size()));
    // The row added by hand never gets an answer, not even when the row after it does.
    QCOMPARE(Cell(0, THitListModel::kStatusColumn), QString());
}

void HitAnswerTests::AnswerReachesOnlyItsOwnRow()
{
    StartForm();
    // The key identifies this record for its answer; the clearing that follows takes its row away.
    const dorvel::HitKey beforeClear = AddHit(*form_, 1, "client", "a.htm", "", "", "");
    dorvel::test::Widget<QAction>(*form_, "ClearLog1")->trigger();
    const dorvel::HitKey kept = AddHit(*form_, 2, "client", "b.htm", "", "", "");
    // The list holds one row after the clearing and the second hit, and it is filled to exactly
    // the limit, so the next hit meets the cap.
    for (int hit = 3; form_->Feed().Rows()->Count() < THitFeed::kMaxHitRows; ++hit)
        AddHit(*form_, hit, "client", "c.htm", "", "", "");
    const dorvel::HitKey lastBeforeCap = AddHit(*form_, 5000, "client", "d.htm", "", "", "");
    QCOMPARE(lastBeforeCap, dorvel::HitKey(0)); // the 5000-row rule took the list and this record's row
    const dorvel::HitKey afterCap = AddHit(*form_, 5001, "client", "e.htm", "", "", "");
    // Zero stands for a record without a row, and a key is not used again after a clearing or
    // after the cap.
    QVERIFY(afterCap != 0 && afterCap != kept && afterCap != beforeClear);

    // Posted from other threads, as workers do.
    std::vector<std::thread> workers;
    // Of the four keys the first lost its row to the clearing, the second to the cap, the third
    // has a row, and the last was not handed out.
    for (const dorvel::HitKey key : { beforeClear, kept, afterCap, afterCap + 1 })
        workers.emplace_back([this, key] {
            dorvel::HitAnswer answer = AnswerWith("HTTP/1.0 200 OK");
            // The key is part of the byte count, so the cell tells whose answer arrived.
            answer.Bytes = 1000 + key;
            answer.Time = std::chrono::microseconds(412);
            form_->Feed().PostHitAnswer(key, std::move(answer));
        });
    // With all threads joined, all four answers have been posted before the row is first looked
    // at.
    for (std::thread& worker : workers)
        worker.join();
    QTRY_COMPARE(Cell(0, THitListModel::kStatusColumn), QStringLiteral("200"));
    QCOMPARE(form_->Feed().Rows()->Count(), 1);
    QCOMPARE(Cell(0, 3), QStringLiteral("e.htm"));
    QCOMPARE(Cell(0, 8), form_->Locale().FormatBytes(1000 + afterCap));
    // 412 microseconds are 0.412 ms, shown with one decimal.
    QCOMPARE(Cell(0, 9), QStringLiteral("0.4 ms"));
}

// The values sit where grouping can go wrong: the last one without a separator, one above
// 4,294,967,295, and the largest 64-bit value, which a signed conversion would show as negative.
void HitAnswerTests::ByteCountFormat_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << QStringLiteral(",") << quint64(0) << QStringLiteral("0");
    QTest::newRow("999") << QStringLiteral(",") << quint64(999) << QStringLiteral("999");
    QTest::newRow("1,234") << QStringLiteral(",") << quint64(1234) << QStringLiteral("1,234");
    QTest::newRow("beyond 32 bits") << QStringLiteral(",") << quint64(5000000000) << QStringLiteral("5,000,000,000");
    QTest::newRow("highest") << QStringLiteral(",") << quint64(UINT64_MAX)
                             << QStringLiteral("18,446,744,073,709,551,615");
    QTest::newRow("dot separator") << QStringLiteral(".") << quint64(1048576) << QStringLiteral("1.048.576");
}

void HitAnswerTests::ByteCountFormat()
{
    QFETCH(QString, separator);
    QFETCH(quint64, value);
    QFETCH(QString, expected);
    TUserLocale locale;
    locale.ThousandSeparator = separator;
    QCOMPARE(locale.FormatBytes(value), expected);
}

// The value is rounded to a tenth of a millisecond before it is split at the decimal sign: 449,999
// ns gives 0.4, 450,000 ns gives 0.5, and 9.96 ms carries over to 10.0. Negative times count as
// zero.
void HitAnswerTests::MillisecondsFormat_data()
{
    QTest::addColumn<QString>("decimal");
    QTest::addColumn<qint64>("nanoseconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << QStringLiteral(".") << qint64(0) << QStringLiteral("0.0 ms");
    QTest::newRow("412 us") << QStringLiteral(".") << qint64(412000) << QStringLiteral("0.4 ms");
    QTest::newRow("rounds half up") << QStringLiteral(".") << qint64(450000) << QStringLiteral("0.5 ms");
    QTest::newRow("rounds down") << QStringLiteral(".") << qint64(449999) << QStringLiteral("0.4 ms");
    QTest::newRow("carries into the unit") << QStringLiteral(".") << qint64(9960000) << QStringLiteral("10.0 ms");
    QTest::newRow("grouped") << QStringLiteral(".") << qint64(1234560000) << QStringLiteral("1,234.6 ms");
    QTest::newRow("decimal comma") << QStringLiteral(",") << qint64(2500000) << QStringLiteral("2,5 ms");
    QTest::newRow("negative shows as none") << QStringLiteral(".") << qint64(-5) << QStringLiteral("0.0 ms");
}

void HitAnswerTests::MillisecondsFormat()
{
    QFETCH(QString, decimal);
    QFETCH(qint64, nanoseconds);
    QFETCH(QString, expected);
    TUserLocale locale;
    // Only the decimal sign is set; the comma in "1,234.6 ms" comes from the default thousand
    // separator of a new TUserLocale.
    locale.DecimalSeparator = decimal;
    QCOMPARE(locale.FormatMilliseconds(std::chrono::nanoseconds(nanoseconds)), expected);
}

// The code is the word after the version. If it is missing or not a number the result is "-",
// which also covers the two bracketed texts that stand in for a status line.
void HitAnswerTests::StatusCode_data()
{
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<QString>("expected");
    QTest::newRow("200") << QStringLiteral("HTTP/1.0 200 OK") << QStringLiteral("200");
    QTest::newRow("404") << QStringLiteral("HTTP/1.0 404 Not Found") << QStringLiteral("404");
    QTest::newRow("500") << QStringLiteral("HTTP/1.0 500 Internal Server Error") << QStringLiteral("500");
    QTest::newRow("without a reason") << QStringLiteral("HTTP/1.1 204") << QStringLiteral("204");
    QTest::newRow("without a code") << QStringLiteral("HTTP/1.0") << QStringLiteral("-");
    QTest::newRow("code not a number") << QStringLiteral("HTTP/1.0 OK") << QStringLiteral("-");
    QTest::newRow("no status line") << QStringLiteral("(no status line)") << QStringLiteral("-");
    QTest::newRow("program started") << QStringLiteral("(nothing sent: program started)") << QStringLiteral("-");
}

void HitAnswerTests::StatusCode()
{
    QFETCH(QString, statusLine);
    QFETCH(QString, expected);
    QCOMPARE(StatusCodeOf(statusLine.toStdString()), expected);
}

// Supplies main() with the application object and the run over all test slots. The moc file is
// included below because a class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(HitAnswerTests)
#include "HitAnswerTests.moc"

