// Resend and Edit and Resend: the edited request built and refused as a
// table; the feed marking a resend's hit; then the real window on the
// offscreen platform with a live server, real clients and the sample
// extensions: a resent hit is the same bytes, an edited one what was edited,
// rows that keep no whole request say why, and the mark is found and shown.
#include "WindowFixture.h"
#include "EditedRequest.h"
#include "HitDetailForm.h"
#include "HitFilterBar.h"
#include "HitFilterModel.h"
#include "HitRowMenu.h"
#include "HitTools.h"
#include "Loopback.h"
#include "ModalAnswer.h"
#include "ResendDialog.h"
#include "Resender.h"

#include <QCheckBox>
#include <QLayout>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalSpy>

#include <sys/socket.h>

#include <filesystem>
#include <future>

using dorvel::test::AnswerWith;
using dorvel::test::ClientHit;
using dorvel::test::ModalAnswer;

namespace {

// Connects, sends the bytes, ends its side (so that a head that never ends
// is read as far as it goes) and reads to the close.
std::string SendAndClose(uint16_t port, const std::string& bytes)
{
    // The client runs as plain blocking socket calls, which is why Run() puts it on a thread of
    // its own.
    const int fd = dorvel::test::ConnectLoopback(port);
    dorvel::test::SendAll(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    // Only the sending half was shut, so the reply still comes in. A full close here would lose
    // it.
    std::string reply = dorvel::test::RecvAll(fd);
    dorvel::test::CloseFd(fd);
    return reply;
}

// A byte literal whole, zero bytes included.
template <size_t N>
QByteArray Raw(const char (&bytes)[N])
{
    // N counts the literal's closing zero, so N - 1 drops it: "abc\0d" has N = 6 and gives 5
    // bytes. Built from the pointer alone, the array would end at the first zero byte.
    return QByteArray(bytes, N - 1);
}

// Copies by length, so zero bytes survive the step from the test tables to the std::string the
// code under test takes.
std::string Bytes(const QByteArray& bytes)
{
    return bytes.toStdString();
}

// A hit whose request arrived as these bytes.
dorvel::THit HitWithRequest(int32_t number, const std::string& request)
{
    dorvel::THit hit = ClientHit(number, "client", "echo.dll", "", "", "", 0, request);
    hit.PeerAddress = "127.0.0.1";
    return hit;
}

} // namespace

// QObject has to stay the first base, as moc requires. Qt Test runs the private slots as tests,
// and a slot whose name ends in _data fills the table for the slot of the same name without it.
// The helpers below are not slots, so they are not run as tests.
class ResendTests : public QObject, public dorvel::test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test calls this pair by name around each test function, and once more for each row of its
    // table, so a row does not inherit the window of the row before.
    void init();
    void cleanup();

    void EditedRequestIsBuiltOrRefusedWithTheReason_data();
    void EditedRequestIsBuiltOrRefusedWithTheReason();
    void HexGivesTheBytesBack();
    void TextBodiesGiveTheirBytesBack_data();
    void TextBodiesGiveTheirBytesBack();
    void FeedMarksTheHitFromTheResendsPortOnce();
    void ResenderTellsAFailure();

    void ResentHitIsTheSameBytes_data();
    void ResentHitIsTheSameBytes();
    void ResendReachesAServerForThisMachineOnly();
    void RowsWithoutTheWholeRequestSayWhy();
    void EditedHitIsWhatWasEdited_data();
    void EditedHitIsWhatWasEdited();
    void DialogGivesEveryBodyBackUnchanged_data();
    void DialogGivesEveryBodyBackUnchanged();
    void DialogRefusesBeforeSending();
    void ResentMarkIsFoundAndShown();
    void FailedResendShowsOnTheErrorStatus();

private:
    // The window with a live server, page.htm and echo.dll in its folder;
    // localOnly: listening on 127.0.0.1 and ::1 alone.
    void StartServing(bool localOnly = false);
    std::string Run(const std::string& request);
    // Both accessors go through form_, so a test may use them only after StartServing() or
    // StartForm() has made the form.
    QTableView* View() const { return dorvel::test::Widget<QTableView>(*form_, "ListView1"); }
    THitTools* List() const { return form_->HitList(); }
    // Selects the row by its place in the list, with the list focused.
    void Select(int row);
    // Waits for the row of the hit resent from hit `from`, answered and
    // shown; -1 when none comes.
    int ResentRow(const std::string& from);
};

void ResendTests::init()
{
    InitWindow();
}

void ResendTests::cleanup()
{
    CleanupWindow();
}

// The folder is filled before the form is made, so the files are there by the time a client can
// ask for them.
void ResendTests::StartServing(bool localOnly)
{
    folder_->Write("page.htm", "<p>page</p>");
    std::filesystem::copy_file(std::filesystem::path(DORVEL_EXTENSIONS_DIR) / "echo.dll",
                               std::filesystem::path(folder_->Path()) / "echo.dll");
    if (localOnly) {
        // StartForm() takes no such choice, so the form is made by hand here with its last
        // argument true, and the dispatcher is set running by hand as well.
        form_ = std::make_unique<TMainForm>(std::vector<std::string> {}, *dispatcher_, true);
        dispatcher_->SetRunning(true);
    } else {
        StartForm();
    }
    // A failed check returns from this helper only. The test that called it goes on, with the
    // failure recorded.
    QVERIFY(ShowForm());
}

// Sends one request as a client and returns the whole reply, but not before the hit's row is
// answered and shown, so a caller may read or select the row at once. The client blocks in its
// read, so it runs on a second thread while this one turns the event loop in the waits.
std::string ResendTests::Run(const std::string& request)
{
    const uint16_t port = form_->ServerPort();
    // Counted before the send: the new row's index is the old count. With only the opening row in
    // the list the count is 1, so the first request lands on row 1, the index the tests use.
    const int rows = Rows().Count();
    auto reply = std::async(std::launch::async, [request, port] { return SendAndClose(port, request); });
    // The QTRY macros leave their function with a bare return when they fail, which does not
    // compile in one that returns a string. The lambda gives them a void function to leave.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 30000); }();
    // Its row, answered and shown.
    [&] {
        // Count() is of the rows held and rowCount() of the rows shown, and the two can differ for
        // a while. Exactly one more is asked for, so a request that made two rows would fail here.
        QTRY_VERIFY_WITH_TIMEOUT(Rows().Count() == rows + 1 && Rows().Row(rows).Hit.Answer && Rows().rowCount() == rows + 1,
                                 20000);
    }();
    return reply.get();
}

// The row is a place in the list as shown. With a filter set it counts the filtered rows, so
// Select(0) can then mean a much later row of Rows().
void ResendTests::Select(int row)
{
    View()->setFocus();
    View()->selectRow(row);
}

// Finds the row by the number it was resent from, given as text, and not by its place. Callers
// check the result against the rows they know of, which also catches the -1 of a wait that ran
// out.
int ResendTests::ResentRow(const std::string& from)
{
    int found = -1;
    // Run again on each try of the wait below, because the row can be there before it is answered,
    // and answered before it is shown. The loop does not stop at a match, so of several resends of
    // one hit the last is taken.
    const auto look = [&] {
        for (int row = 0; row < Rows().Count(); ++row)
            if (Rows().Row(row).Hit.ResentFrom == from && Rows().Row(row).Hit.Answer && row < Rows().rowCount())
                found = row;
        return found >= 0;
    };
    // In a void lambda because this method returns an int. When the time runs out, found is still
    // -1.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(look(), 30000); }();
    return found;
}

// One table for both outcomes. The refusal column chooses between them: empty means the bytes must
// match exactly, otherwise it is a piece of the reason to look for and the bytes column is not
// used.
void ResendTests::EditedRequestIsBuiltOrRefusedWithTheReason_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("latin1");
    QTest::addColumn<bool>("lengthFollows");
    // What the refusal says, or empty for the bytes sent.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QByteArray>("bytes");

    const QString get = QStringLiteral("GET /a HTTP/1.0");
    // Sent.
    QTest::newRow("line and head") << get << "Host: h\nX-A: 1" << QByteArray() << false << true << ""
                                   << QByteArray("GET /a HTTP/1.0\r\nHost: h\r\nX-A: 1\r\n\r\n");
    QTest::newRow("TAB in a line") << get << "X-A:\ta\tb" << QByteArray() << false << true << ""
                                   << QByteArray("GET /a HTTP/1.0\r\nX-A:\ta\tb\r\n\r\n");
    // Empty lines after the last head line are dropped, while one between two lines is refused
    // further down, since it would end the head early and turn the rest into body.
    QTest::newRow("empty lines at the head's end dropped") << get << "X-A: 1\n\n\n" << QByteArray() << false << true << ""
                                                           << QByteArray("GET /a HTTP/1.0\r\nX-A: 1\r\n\r\n");
    QTest::newRow("no version, no head") << "GET /a" << "" << QByteArray() << false << true << ""
                                         << QByteArray("GET /a\r\n\r\n");
    QTest::newRow("UTF-8 head") << get << QString::fromUtf8("X-Name: caf\u00e9") << QByteArray() << false << true << ""
                                << QByteArray("GET /a HTTP/1.0\r\nX-Name: caf\xc3\xa9\r\n\r\n");
    // Same text as the row before, with only the flag changed: the accented letter goes out as the
    // single byte e9 instead of the pair c3 a9.
    QTest::newRow("Latin-1 head") << get << QString::fromUtf8("X-Name: caf\u00e9") << QByteArray() << true << true << ""
                                  << QByteArray("GET /a HTTP/1.0\r\nX-Name: caf\xe9\r\n\r\n");
    // The length is rewritten where it stands, with its name in the letter case it was typed in,
    // and X-A stays after it. The body is 5 bytes, its zero byte counted, so 99 becomes 5.
    QTest::newRow("length follows the body") << "POST /a HTTP/1.0" << "content-length: 99\nX-A: 1"
                                             << Raw("abc\0d") << false << true << ""
                                             << Raw("POST /a HTTP/1.0\r\ncontent-length: 5\r\nX-A: 1\r\n\r\nabc\0d");
    // With no length line to rewrite, one is added after the last line of the head.
    QTest::newRow("length added for a body") << "POST /a HTTP/1.0" << "X-A: 1" << QByteArray("xyz") << false << true << ""
                                             << QByteArray("POST /a HTTP/1.0\r\nX-A: 1\r\nContent-Length: 3\r\n\r\nxyz");
    // A length line that is there is kept and set to 0 when the body is emptied. The next row
    // shows the other half of the rule: with no such line and no body, none is added.
    QTest::newRow("length of an emptied body") << "POST /a HTTP/1.0" << "Content-Length: 3" << QByteArray() << false
                                               << true << "" << QByteArray("POST /a HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("no length for no body") << get << "X-A: 1" << QByteArray() << false << true << ""
                                           << QByteArray("GET /a HTTP/1.0\r\nX-A: 1\r\n\r\n");
    // With lengthFollows false nothing is corrected: the head says 10 and 3 bytes follow. This is
    // how a request with a wrong length is sent on purpose.
    QTest::newRow("unticked: the head as written") << "POST /a HTTP/1.0" << "Content-Length: 10" << QByteArray("abc")
                                                   << false << false << ""
                                                   << QByteArray("POST /a HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc");
    // The whole name has to match. Content-Length-X keeps its 1, and a true length line is added
    // for the 2 bytes of body.
    QTest::newRow("a name that only starts so is not the length")
        << "POST /a HTTP/1.0" << "Content-Length-X: 1" << QByteArray("ab") << false << true << ""
        << QByteArray("POST /a HTTP/1.0\r\nContent-Length-X: 1\r\nContent-Length: 2\r\n\r\nab");

    // Refused.
    QTest::newRow("empty line") << "" << "" << QByteArray() << false << true << "The request line is empty." << QByteArray();
    QTest::newRow("blank before the method") << " GET /a" << "" << QByteArray() << false << true
                                             << "starts with a blank" << QByteArray();
    QTest::newRow("colon in the method") << "GE:T /a HTTP/1.0" << "" << QByteArray() << false << true
                                         << "The method \"GE:T\" holds \":\"" << QByteArray();
    QTest::newRow("letter outside ASCII in the method") << QString::fromUtf8("G\u00c9T /a") << "" << QByteArray() << false
                                                        << true << "which a method cannot hold" << QByteArray();
    // Raw() carries the zero byte into the QString. A plain literal would end at it and the row
    // would test "GET /a" alone.
    QTest::newRow("zero byte in the line") << QString::fromLatin1(Raw("GET /a\0b HTTP/1.0")) << "" << QByteArray() << false
                                           << true << "The request line holds a zero byte." << QByteArray();
    QTest::newRow("CR in the line") << "GET /a\rb HTTP/1.0" << "" << QByteArray() << false << true
                                    << "The request line holds a line break (CR or LF)" << QByteArray();
    QTest::newRow("LF in the line") << "GET /a\nb HTTP/1.0" << "" << QByteArray() << false << true
                                    << "The request line holds a line break (CR or LF)" << QByteArray();
    QTest::newRow("escape in the line") << "GET /\x1b[2J HTTP/1.0" << "" << QByteArray() << false << true
                                        << "The request line holds the control byte 0x1b" << QByteArray();
    QTest::newRow("zero byte in the head") << get << QString::fromLatin1(Raw("X-A: 1\nX-B: a\0b")) << QByteArray() << false
                                           << true << "Line 2 of the head holds a zero byte." << QByteArray();
    QTest::newRow("CR inside a head line") << get << "X-A: a\rb" << QByteArray() << false << true
                                           << "Line 1 of the head holds a line break (CR or LF)" << QByteArray();
    // The literal is split because a hex escape takes in every hex digit after it, so "\x1bb"
    // would be read as one escape too large for a char.
    QTest::newRow("escape in the head") << get << "X-A: a\x1b" "b" << QByteArray() << false << true
                                        << "Line 1 of the head holds the control byte 0x1b; of the control bytes only TAB"
                                        << QByteArray();
    QTest::newRow("DEL in the head") << get << "X-A: a\x7f" << QByteArray() << false << true
                                     << "holds the control byte 0x7f" << QByteArray();
    QTest::newRow("empty line inside the head") << get << "X-A: 1\n\nX-B: 2" << QByteArray() << false << true
                                                << "Line 2 of the head is empty: an empty line ends the head" << QByteArray();
    // The euro sign has no place in Latin-1, so with the flag set the head is refused rather than
    // sent with another character in its stead.
    QTest::newRow("character a Latin-1 head cannot carry") << get << QString::fromUtf8("X-A: \u20ac") << QByteArray()
                                                           << true << true << "single-byte text cannot carry"
                                                           << QByteArray();
    // The body is bytes: nothing in it is refused.
    QTest::newRow("control bytes in the body") << "POST /a HTTP/1.0" << "" << Raw("\0\r\x1b") << false << true
                                               << "" << Raw("POST /a HTTP/1.0\r\nContent-Length: 3\r\n\r\n\0\r\x1b");
}

void ResendTests::EditedRequestIsBuiltOrRefusedWithTheReason()
{
    QFETCH(QString, line);
    QFETCH(QString, head);
    QFETCH(QByteArray, body);
    QFETCH(bool, latin1);
    QFETCH(bool, lengthFollows);
    QFETCH(QString, refusal);
    QFETCH(QByteArray, bytes);
    // Order of the fields: request line, head, body, then whether the head is Latin-1. The body
    // goes in as bytes, the line and head as text.
    const TEditedRequest built = BuildRequest({ line, head, Bytes(body), latin1 }, lengthFollows);
    if (refusal.isEmpty()) {
        // Compared before the bytes, so a request refused by mistake shows its reason in the
        // failure.
        QCOMPARE(built.Refusal, QString());
        QCOMPARE(QByteArray::fromStdString(built.Bytes), bytes);
    } else {
        QVERIFY2(built.Refusal.contains(refusal), qPrintable(built.Refusal));
        // A refusal comes with no bytes at all, so a caller has nothing half built to send.
        QVERIFY(built.Bytes.empty());
    }
}

// Checks both directions on all 256 byte values, then what the reader of hex accepts from a person
// typing and how it words a refusal.
void ResendTests::HexGivesTheBytesBack()
{
    std::string every;
    for (int byte = 0; byte < 256; ++byte)
        every += static_cast<char>(byte);
    const QString hex = HexOfBytes(every);
    QVERIFY(hex.startsWith(QStringLiteral("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n10 11")));
    // Sixteen bytes to a line make 16 lines of the 256, with 15 breaks between them and none at
    // the end.
    QCOMPARE(hex.count(u'\n'), 15);
    QCOMPARE(BytesOfHex(hex), std::optional<std::string>(every));
    // No value in bytes means the hex must be refused, which differs from an empty string: no
    // digits at all is a valid body of no bytes. The last field is a piece of the reason.
    struct Case {
        const char* name;
        QString hex;
        std::optional<std::string> bytes;
        QString why;
    };
    const Case cases[] = {
        { "letter case and runs", QStringLiteral("4A4b 4C\n\t4d\r\n"), std::string("JKLM"), {} },
        { "nothing", QString(), std::string(), {} },
        { "half a byte", QStringLiteral("41 42\n4 43"), std::nullopt,
          QStringLiteral("\"4\" on line 2 of the hex body is not whole bytes") },
        { "odd run", QStringLiteral("414"), std::nullopt, QStringLiteral("\"414\" on line 1") },
        { "not a digit", QStringLiteral("41\n\n42 zz"), std::nullopt,
          QStringLiteral("The hex body holds \"z\" on line 3, which is not a hex digit.") },
        { "prefix", QStringLiteral("0x41"), std::nullopt, QStringLiteral("holds \"x\"") },
    };
    for (const Case& c : cases) {
        QString why;
        QCOMPARE(BytesOfHex(c.hex, &why), c.bytes);
        // An accepted case has an empty piece, which contains() finds in any string, so this line
        // decides only the refused ones.
        QVERIFY2(why.contains(c.why), qPrintable(QStringLiteral("%1: %2").arg(c.name, why)));
    }
}

// A body counts as text only if it can be rebuilt exactly from the text plus one choice of line
// end. The rows that must fall back to hex are each a way for that to fail.
void ResendTests::TextBodiesGiveTheirBytesBack_data()
{
    QTest::addColumn<QByteArray>("body");
    // Shown as text, and with which line ends; else hex.
    QTest::addColumn<bool>("text");
    QTest::addColumn<bool>("crlf");
    QTest::newRow("form") << QByteArray("a=1&b=2") << true << false;
    QTest::newRow("CR LF lines") << QByteArray("--b\r\nX: 1\r\n\r\nv\r\n--b--\r\n") << true << true;
    QTest::newRow("LF lines, TAB") << QByteArray("a\tb\nc\n") << true << false;
    QTest::newRow("no-break space and accents") << QByteArray("caf\xc3\xa9\xc2\xa0x") << true << false;
    // One flag covers all the lines, so a body with both kinds of line end could not be given back
    // from it.
    QTest::newRow("both line ends") << QByteArray("a\r\nb\nc") << false << false;
    QTest::newRow("lone CR") << QByteArray("a\rb") << false << false;
    QTest::newRow("control byte") << QByteArray("a\x01") << false << false;
    QTest::newRow("zero byte") << Raw("a\0b") << false << false;
    // A lone e9 opens a UTF-8 sequence that never follows, so decoding would put a replacement
    // character in its place and the byte would be lost.
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9") << false << false;
    // These three bytes are U+2028, which a Qt text box treats as a line break, so it would not
    // come back as itself. The literal is split to keep the "b" out of the hex escape.
    QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8" "b") << false << false;
}

void ResendTests::TextBodiesGiveTheirBytesBack()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, text);
    QFETCH(bool, crlf);
    bool seenCrlf = false;
    const std::optional<QString> shown = TextOfBody(Bytes(body), &seenCrlf);
    // Whether it is text is compared first. For a body that must be shown in hex there is no text,
    // and the checks below do not apply.
    QCOMPARE(shown.has_value(), text);
    if (!shown)
        return;
    QCOMPARE(seenCrlf, crlf);
    // The text holds bare LF only. "a\r\nb" is shown as "a\nb" with the flag set, and BodyOfText()
    // puts each CR back from that flag.
    QVERIFY(!shown->contains(u'\r'));
    QCOMPARE(QByteArray::fromStdString(BodyOfText(*shown, crlf)), body);
}

// Works on a feed alone, without window or server: the hits are made by hand, and the port decides
// which one is taken for the resend.
void ResendTests::FeedMarksTheHitFromTheResendsPortOnce()
{
    THitFeed feed(TUserLocale {});
    feed.StartCounting();
    struct Case {
        const char* name;
        const char* address;
        uint16_t port;
        const char* resentFrom;
    };
    // The one expectation serves the whole table, so the order of the cases matters. The first two
    // hits match only in address or only in port and must leave it in place, the third uses it up,
    // and the fourth, the same in both, finds nothing left.
    feed.ExpectResend("127.0.0.1", 40000, "7");
    const Case cases[] = {
        { "another port", "127.0.0.1", 40001, "" },
        { "another address", "::1", 40000, "" },
        { "the resend's", "127.0.0.1", 40000, "7" },
        { "once only", "127.0.0.1", 40000, "" },
    };
    for (const Case& c : cases) {
        dorvel::THit hit = HitWithRequest(1, "GET / HTTP/1.0\r\n\r\n");
        hit.PeerAddress = c.address;
        hit.PeerPort = c.port;
        feed.AddHit(hit);
        QVERIFY2(feed.Rows()->Row(feed.Rows()->Count() - 1).Hit.ResentFrom == c.resentFrom, c.name);
    }
    // Forgotten: the hit that comes later is any client's.
    feed.ExpectResend("127.0.0.1", 40002, "8");
    // A resend that came to nothing has to take its expectation back. Otherwise the next client
    // that happened to get port 40002 would be marked as resent from hit 8.
    feed.ForgetResend("127.0.0.1", 40002);
    dorvel::THit late = HitWithRequest(1, "GET / HTTP/1.0\r\n\r\n");
    // Only the port is set here, since HitWithRequest() already gave the hit the address
    // 127.0.0.1.
    late.PeerPort = 40002;
    feed.AddHit(late);
    QVERIFY(feed.Rows()->Row(feed.Rows()->Count() - 1).Hit.ResentFrom.empty());
}

void ResendTests::ResenderTellsAFailure()
{
    // A server that takes the connection and never answers: the resend ends
    // within its patience and says so, and the window is never held.
    THitFeed feed(TUserLocale {});
    dorvel::test::TakenPort silent;
    // The port comes from a function and not as a number. It refers to silent, which is declared
    // first and so outlives the resender.
    TResender resender(feed, [&] { return silent.Port(); });
    // Set before Resend() to keep the test short. The reason is worded from it: 200 ms gives
    // "within 0.2 s".
    resender.Patience = std::chrono::milliseconds(200);
    QSignalSpy finished(&resender, &TResender::Finished);
    resender.Resend("5", "GET / HTTP/1.0\r\n\r\n");
    // Resend() has returned with the exchange still under way, which is what keeps the window
    // free. The end comes by signal once the event loop turns in the wait below.
    QCOMPARE(resender.Running(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    // The signal's first argument is the number of the hit that was resent and its third the
    // reason it failed.
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("5"));
    QCOMPARE(finished.at(0).at(2).toString(), QStringLiteral("no answer within 0.2 s"));
    QCOMPARE(resender.Running(), 0);
}

// Requests that would come out changed if the resend were put together again from parsed parts:
// odd line ends, missing pieces, a folded line, bytes that are not text. Sent from the bytes kept,
// they must arrive as they were.
void ResendTests::ResentHitIsTheSameBytes_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("file") << QByteArray("GET /page.htm HTTP/1.0\r\nHost: h\r\nUser-Agent: t/1\r\n\r\n");
    QTest::newRow("missing file") << QByteArray("GET /nofile.htm HTTP/1.1\r\nHost: h\r\n\r\n");
    // The body is 7 bytes: 00, 01, ff, CR, LF, 1b and "z". The line end inside it must not be
    // taken for one of the head's.
    QTest::newRow("extension, binary body")
        << Raw("POST /echo.dll?a=1 HTTP/1.0\r\nContent-Type: x/y\r\nContent-Length: 7\r\n\r\n\0\x01\xff\r\n\x1b" "z");
    // Nothing in the head tells the body's length. It ends where SendAndClose() shuts its sending
    // side.
    QTest::newRow("extension, body without a length") << QByteArray("POST /echo.dll HTTP/1.0\r\n\r\nname=Zed");
    QTest::newRow("lines ended in a lone LF") << QByteArray("GET /page.htm HTTP/1.0\nHost: h\n\n");
    QTest::newRow("no version") << QByteArray("GET /page.htm\r\n");
    QTest::newRow("head never ended") << QByteArray("GET /page.htm HTTP/1.0\r\nHost: h");
    QTest::newRow("odd head lines") << QByteArray("GET /page.htm HTTP/1.0\r\nX-T:\ta\tb\r\n folded\r\nno colon\r\n\r\n");
    QTest::newRow("HEAD") << QByteArray("HEAD /page.htm HTTP/1.0\r\n\r\n");
}

void ResendTests::ResentHitIsTheSameBytes()
{
    QFETCH(QByteArray, request);
    StartServing();
    Run(Bytes(request));
    // Row 0 is there from the start and no client sent it, so the first request is row 1. A copy
    // is taken because it is compared after the list has grown.
    const dorvel::THit first = Rows().Row(1).Hit;
    // Checked before the resend: if the server had kept other bytes than were sent, the comparison
    // further down would prove little.
    QCOMPARE(first.Request, Bytes(request));
    const int32_t counted = form_->Feed().HitCount();
    Select(1);
    QVERIFY(List()->RowMenu()->ResendAction()->isEnabled());
    QTest::keyClick(View(), Qt::Key_R, Qt::ControlModifier);
    const int row = ResentRow(std::to_string(first.Number));
    // Must lie after the original's row, which also fails the -1 of a resend that never came.
    QVERIFY(row > 1);
    const dorvel::THit& resent = Rows().Row(row).Hit;
    // Byte for byte, and served as the first was.
    QCOMPARE(QByteArray::fromStdString(resent.Request), request);
    QCOMPARE(resent.RequestSize, first.RequestSize);
    QCOMPARE(resent.Message, first.Message);
    QCOMPARE(resent.Data, first.Data);
    QCOMPARE(resent.Headers, first.Headers);
    QCOMPARE(resent.Error, first.Error);
    QCOMPARE(resent.Answer->StatusLine, first.Answer->StatusLine);
    QCOMPARE(resent.PeerAddress, std::string("127.0.0.1"));
    // An ordinary hit: counted and logged.
    QCOMPARE(form_->Feed().HitCount(), counted + 1);
    // The resend takes the next number like any client's hit: with 1 counted before, it is hit 2.
    QCOMPARE(resent.Number, counted + 1);
    const std::string log = dorvel::test::ReadFile(folder_->Path() + "/VOZAZAVED.TXT");
    // The number is looked for between a line end and a comma, so that 2 is not found inside 12 or
    // in another field of the log.
    QVERIFY(log.find("\r\n" + std::to_string(resent.Number) + ",") != std::string::npos);
    // Waited for rather than compared at once: the row is shown by the server's side, and the
    // resender may still be at work on the reply.
    QTRY_COMPARE(List()->Resender()->Running(), 0);
}

void ResendTests::ResendReachesAServerForThisMachineOnly()
{
    // --local: the server listens on the loopback addresses alone, and the
    // resend still reaches it.
    StartServing(true);
    Run("GET /echo.dll?x HTTP/1.0\r\n\r\n");
    Select(1);
    QTest::keyClick(View(), Qt::Key_R, Qt::ControlModifier);
    const int row = ResentRow("1");
    QVERIFY(row > 1);
    QCOMPARE(Rows().Row(row).Hit.Request, Rows().Row(1).Hit.Request);
    // An answer of 200 shows the resend was served, beyond having reached the server.
    QCOMPARE(Rows().Row(row).Hit.Answer->StatusCode, 200);
    QTRY_COMPARE(List()->Resender()->Running(), 0);
}

void ResendTests::RowsWithoutTheWholeRequestSayWhy()
{
    StartServing();
    // A connection that sent nothing, a client turned away, a row rebuilt
    // from the record's texts, a request longer than the row keeps, a text
    // the row cut; then a whole one.
    Run("");
    // These hits go straight into the feed, with no connection behind them, since the states are
    // hard to bring about with real clients.
    dorvel::THit turnedAway = ClientHit(2, "client", "");
    turnedAway.Kind = dorvel::HitKind::TurnedAway;
    turnedAway.Error = "Server busy";
    form_->Feed().AddHit(turnedAway);
    // Only the texts are given and no request bytes, so there is nothing to send as it arrived
    // even though the page and head are known.
    form_->Feed().AddHit(ClientHit(3, "client", "page.htm", "", "Host: h"));
    dorvel::THit longer = HitWithRequest(4, "POST /echo.dll HTTP/1.0\r\nContent-Length: 70000\r\n\r\nabc");
    // A size larger than the bytes held is what tells that the request was cut.
    longer.RequestSize = 70000;
    form_->Feed().AddHit(longer);
    dorvel::THit cutText = HitWithRequest(5, "GET /page.htm HTTP/1.0\r\n\r\n");
    cutText.Error = "x";
    // Here the request itself is whole, and the length noted for the cut error text is enough to
    // refuse. Without this line the row would be like the last one.
    cutText.CutFrom[static_cast<size_t>(dorvel::HitText::Error)] = 100000;
    form_->Feed().AddHit(cutText);
    form_->Feed().AddHit(HitWithRequest(6, "GET /page.htm HTTP/1.0\r\n\r\n"));
    // Brings the rows added by hand into the list now, as Select() below can only reach rows that
    // are shown.
    Rows().ShowNewRows();
    struct Case {
        int row;
        const char* why;
    };
    // The row numbers follow the order of adding: 0 the opening row, 1 the empty connection, 2 to
    // 5 the refused hits, 6 the whole one. An empty reason means both actions must be enabled.
    const Case cases[] = {
        { 0, "No client sent this row" },
        { 1, "The client sent nothing" },
        { 2, "turned away before its request was read" },
        { 3, "does not keep the request as it arrived" },
        { 4, "keeps only the start of the request's 70,000 bytes; the log file has the rest" },
        { 5, "keeps only part of its texts" },
        { 6, "" },
    };
    const int rows = Rows().Count();
    for (const Case& c : cases) {
        Select(c.row);
        // The menu is opened on each row with the key a user would press, and the actions are read
        // while it is open, so that they speak of the row just selected.
        QTest::keyClick(View(), Qt::Key_Menu);
        QTRY_VERIFY(List()->RowMenu()->Menu()->isVisible());
        for (QAction* action : { List()->RowMenu()->ResendAction(), List()->RowMenu()->EditAndResendAction() }) {
            const QByteArray name = action->text().toLatin1() + " on row " + QByteArray::number(c.row);
            QCOMPARE(action->isEnabled(), *c.why == '\0');
            QVERIFY2(action->toolTip().contains(QString::fromUtf8(c.why)), name + ": " + action->toolTip().toLatin1());
            // The whole request on row 6 has an empty reason, which any tip contains, so this
            // check is what asks for a tip there too.
            QVERIFY2(!action->toolTip().isEmpty(), name);
        }
        List()->RowMenu()->Menu()->close();
        // Ctrl+R on a row that cannot be resent does nothing.
        if (*c.why != '\0') {
            QTest::keyClick(View(), Qt::Key_R, Qt::ControlModifier);
            // No wait is needed: a resend counts as running as soon as it is started, so 0
            // straight after the key means none was.
            QCOMPARE(List()->Resender()->Running(), 0);
        }
    }
    // Nothing above was sent, the enabled row included, so the list must not have grown.
    QCOMPARE(Rows().Count(), rows);
}

void ResendTests::EditedHitIsWhatWasEdited_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<bool>("lengthFollows");
    QTest::addColumn<QByteArray>("sent");
    // The body grows from 3 bytes to the 11 of "name=Edited", and the length line is rewritten in
    // its place between the other two.
    QTest::newRow("line, head and body; the length follows")
        << "POST /echo.dll?b=2 HTTP/1.0" << "Host: h\nContent-Length: 3\nX-Edited: yes" << "name=Edited" << false << true
        << QByteArray("POST /echo.dll?b=2 HTTP/1.0\r\nHost: h\r\nContent-Length: 11\r\nX-Edited: yes\r\n\r\nname=Edited");
    QTest::newRow("length added") << "POST /echo.dll HTTP/1.0" << "Host: h" << "xyz123" << false << true
                                  << QByteArray("POST /echo.dll HTTP/1.0\r\nHost: h\r\nContent-Length: 6\r\n\r\nxyz123");
    // The two lines are 7 bytes with LF and 8 with CR LF, so the length must be counted after the
    // line ends are chosen.
    QTest::newRow("CR LF body lines") << "PUT /echo.dll HTTP/1.1" << "Host: h\nContent-Length: 3" << "a=1\nb=2" << true
                                      << true << QByteArray("PUT /echo.dll HTTP/1.1\r\nHost: h\r\nContent-Length: 8\r\n\r\na=1\r\nb=2");
    // Unticked, the head says 10 and the server reads the 3 bytes that come
    // before the end.
    QTest::newRow("unticked: the head as written")
        << "POST /echo.dll HTTP/1.0" << "Host: h\ncontent-length: 10" << "abc" << false << false
        << QByteArray("POST /echo.dll HTTP/1.0\r\nHost: h\r\ncontent-length: 10\r\n\r\nabc");
    // The method is changed to GET as well, and the length line still stays, at 0.
    QTest::newRow("body emptied") << "GET /page.htm HTTP/1.0" << "Host: h\nContent-Length: 3" << "" << false << true
                                  << QByteArray("GET /page.htm HTTP/1.0\r\nHost: h\r\nContent-Length: 0\r\n\r\n");
}

void ResendTests::EditedHitIsWhatWasEdited()
{
    QFETCH(QString, line);
    QFETCH(QString, head);
    QFETCH(QString, body);
    QFETCH(bool, crlf);
    QFETCH(bool, lengthFollows);
    QFETCH(QByteArray, sent);
    StartServing();
    Run("POST /echo.dll?a=1 HTTP/1.0\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc");
    Select(1);
    // Set up before Ctrl+E is pressed, because the dialog is modal. Seen() is asked straight after
    // the key, so by then the dialog must have come, been answered and gone.
    ModalAnswer<TResendDialog> edit([&](TResendDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit and Resend Hit 1"));
        // It opens with the request as it arrived.
        QCOMPARE(dialog->LineEdit->text(), QStringLiteral("POST /echo.dll?a=1 HTTP/1.0"));
        QCOMPARE(dialog->HeadEdit->toPlainText(), QStringLiteral("Host: h\nContent-Length: 3"));
        QCOMPARE(dialog->BodyEdit->toPlainText(), QStringLiteral("abc"));
        QVERIFY(dialog->TextSwitch->isChecked());
        QVERIFY(dialog->LengthBox->isChecked());
        dialog->LineEdit->setText(line);
        dialog->HeadEdit->setPlainText(head);
        dialog->BodyEdit->setPlainText(body);
        dialog->CrLfBox->setChecked(crlf);
        dialog->LengthBox->setChecked(lengthFollows);
        // The box shows the length of the body as it now stands, line ends included. The expected
        // number is what follows the empty line in sent: its size, less the place of CR LF CR LF,
        // less those 4 bytes. For "xyz123" that is "(6 bytes)".
        QVERIFY2(dialog->LengthBox->text().endsWith(QStringLiteral("(%1 bytes)").arg(sent.size() - sent.indexOf("\r\n\r\n") - 4)),
                 qPrintable(dialog->LengthBox->text()));
        QTest::mouseClick(dialog->SendButton, Qt::LeftButton);
    });
    QTest::keyClick(View(), Qt::Key_E, Qt::ControlModifier);
    QVERIFY(edit.Seen());
    const int row = ResentRow("1");
    QVERIFY(row > 1);
    QCOMPARE(QByteArray::fromStdString(Rows().Row(row).Hit.Request), sent);
    QTRY_COMPARE(List()->Resender()->Running(), 0);
}

void ResendTests::DialogGivesEveryBodyBackUnchanged_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("hex");
    std::string every;
    // Counted down from 255, so the body starts with ff, which no UTF-8 text holds.
    for (int byte = 255; byte >= 0; --byte)
        every += static_cast<char>(byte);
    QTest::newRow("every byte, in hex") << QByteArray::fromStdString(every) << true;
    // Zero bytes are valid UTF-8, yet they must show in hex.
    QTest::newRow("zero bytes, in hex") << Raw("\0\0") << true;
    QTest::newRow("CR LF text") << QByteArray("a=1\r\nb=2\r\n") << false;
    // The plain text of a Qt document has an ordinary space for each no-break one. A body read
    // from the box that way would come back with 20 for c2 a0 and fail this row.
    QTest::newRow("text with TAB and no-break space") << QByteArray("caf\xc3\xa9\xc2\xa0\tx\ny\n") << false;
    QTest::newRow("no body") << QByteArray() << false;
}

void ResendTests::DialogGivesEveryBodyBackUnchanged()
{
    // Through the dialog's own text boxes, Send unchanged gives the request
    // as it arrived, whichever way its body shows.
    QFETCH(QByteArray, body);
    QFETCH(bool, hex);
    // The form is needed only for its dialog. No request goes to the server, and the result is
    // read from the dialog itself.
    StartForm();
    // The accented letter in the head is there to check that the head too returns in the encoding
    // it came in, whichever way the body shows.
    const std::string request = "PUT /echo.dll HTTP/1.0\r\nX-Name: caf\xc3\xa9\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + Bytes(body);
    TResendDialog* dialog = List()->ResendDialog();
    bool sent = false;
    ModalAnswer<TResendDialog> answer([&](TResendDialog* shown) {
        QCOMPARE(shown->HexSwitch->isChecked(), hex);
        // Switched to the other view and back, the bytes stay.
        if (!hex) {
            // A full round through the other view: text to hex and back must not touch the bytes,
            // the choice of line ends included.
            QTest::mouseClick(shown->HexSwitch, Qt::LeftButton);
            QVERIFY(shown->HexSwitch->isChecked());
            QTest::mouseClick(shown->TextSwitch, Qt::LeftButton);
            QVERIFY(shown->TextSwitch->isChecked());
        } else {
            // Bytes that are not text stay in hex, and it says why.
            QTest::mouseClick(shown->TextSwitch, Qt::LeftButton);
            QVERIFY(shown->HexSwitch->isChecked());
            QVERIFY(shown->ProblemLab->text().contains(QStringLiteral("not text")));
        }
        shown->Send();
        // Send() closes the dialog only when it accepts the request. A refusal would leave it
        // open, so being hidden is the sign that it went through.
        sent = !shown->isVisible();
    });
    // Edit() does not return until the dialog is closed, and is true only if it was sent.
    // Request() then holds the bytes that would go out.
    QVERIFY(dialog->Edit(HitWithRequest(1, request)));
    QVERIFY(sent);
    QCOMPARE(QByteArray::fromStdString(dialog->Request()), QByteArray::fromStdString(request));
}

void ResendTests::DialogRefusesBeforeSending()
{
    StartServing();
    Run("GET /page.htm HTTP/1.0\r\nHost: h\r\n\r\n");
    Select(1);
    const int rows = Rows().Count();
    ModalAnswer<TResendDialog> edit([&](TResendDialog* dialog) {
        // The cases run in order on one open dialog and what each types stays there. The second
        // still has the bad head of the first, yet must name the method: the request line is
        // judged before the head.
        const struct {
            const char* name;
            std::function<void()> edit;
            QString why;
            QWidget* focus;
        } cases[] = {
            { "control byte in the head", [&] { dialog->HeadEdit->setPlainText(QStringLiteral("Host: h\nX-A: a\x01")); },
              QStringLiteral("Line 2 of the head holds the control byte 0x01"), dialog->HeadEdit },
            { "method", [&] { dialog->LineEdit->setText(QStringLiteral("G(T / HTTP/1.0")); },
              QStringLiteral("The method \"G(T\" holds \"(\""), dialog->LineEdit },
            { "hex body", [&] {
                 // The line and head are mended first. Left as the cases before made them, they
                 // would be refused before the hex body was looked at.
                 dialog->LineEdit->setText(QStringLiteral("GET / HTTP/1.0"));
                 dialog->HeadEdit->setPlainText(QStringLiteral("Host: h"));
                 // The switch comes before the typing, so that "41 4" is taken as hex digits and
                 // not as a text body.
                 QTest::mouseClick(dialog->HexSwitch, Qt::LeftButton);
                 dialog->BodyEdit->setPlainText(QStringLiteral("41 4"));
             },
              QStringLiteral("\"4\" on line 1 of the hex body is not whole bytes"), dialog->BodyEdit },
        };
        for (const auto& c : cases) {
            c.edit();
            QTest::mouseClick(dialog->SendButton, Qt::LeftButton);
            QVERIFY2(dialog->isVisible(), c.name);
            QVERIFY2(dialog->ProblemLab->isVisible(), c.name);
            QVERIFY2(dialog->ProblemLab->text().contains(c.why), qPrintable(dialog->ProblemLab->text()));
            // The cursor must land in the box at fault, so that the user can go on typing there.
            QVERIFY2(dialog->focusWidget() == c.focus, c.name);
        }
        QTest::mouseClick(dialog->CancelButton, Qt::LeftButton);
    });
    QTest::keyClick(View(), Qt::Key_E, Qt::ControlModifier);
    QVERIFY(edit.Seen());
    // Nothing went out.
    QCOMPARE(List()->Resender()->Running(), 0);
    QCOMPARE(Rows().Count(), rows);
    // A request that arrived with a CR inside a head line, which a text box
    // shows as a line break, says so as the dialog opens.
    ModalAnswer<TResendDialog> odd([](TResendDialog* dialog) {
        QVERIFY(dialog->ProblemLab->isVisible());
        QCOMPARE(dialog->ProblemLab->text(),
                 QStringLiteral("As it arrived: Line 1 of the head holds a line break (CR or LF) inside it."));
        dialog->reject();
    });
    // False, as the dialog was rejected. The hit is made by hand and handed to the dialog
    // directly, with no row or server involved.
    QVERIFY(!List()->ResendDialog()->Edit(HitWithRequest(1, "GET / HTTP/1.0\r\nX-A: a\rb\r\n\r\n")));
    QVERIFY(odd.Seen());
}

void ResendTests::ResentMarkIsFoundAndShown()
{
    StartServing();
    Run("GET /page.htm HTTP/1.0\r\nHost: h\r\n\r\n");
    Run("GET /echo.dll?x HTTP/1.0\r\n\r\n");
    Select(1);
    List()->RowMenu()->ResendAction()->trigger();
    const int row = ResentRow("1");
    // The opening row and the two requests are rows 0 to 2, so the resend must come after them.
    QVERIFY(row > 2);
    const QModelIndex first = Rows().index(row, 0);
    QCOMPARE(first.data(Qt::ToolTipRole).toString(), QStringLiteral("Resent from hit 1"));
    QVERIFY(!first.data(Qt::DecorationRole).isNull());
    // The original gets no mark: its row 1 must have no tip, or the mark would not tell the two
    // apart.
    QVERIFY(Rows().index(1, 0).data(Qt::ToolTipRole).isNull());
    // The filter finds it, letter case aside, and only it.
    THitFilterBar* bar = List()->Bar();
    bar->TextEdit->setText(QStringLiteral("RESENT FROM HIT 1"));
    QTRY_COMPARE(List()->Filter()->rowCount(), 1);
    QCOMPARE(List()->Filter()->RowAt(0).Hit.ResentFrom, std::string("1"));
    // The count takes in the opening row: with it, two requests and the resend there are 4.
    QCOMPARE(bar->CountLabel->text(), QStringLiteral("1 of 4 hits"));
    // The README's picture of the mark, when asked for.
    if (qEnvironmentVariableIsSet("DORVEL_RESEND_SCREENSHOTS")) {
        Select(0);
        QVERIFY(form_->grab().save(qEnvironmentVariable("DORVEL_RESEND_SCREENSHOTS") + QStringLiteral("/resent-row.png")));
    }
    // The detail dialog says it beside the hit's number.
    Select(0);
    // The filter is still set, so the selected row 0 is the resent hit. Its number is read from
    // Rows() by the row found before.
    ModalAnswer<THitDetailForm> detail([&](THitDetailForm* dialog) {
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("HitLab"))->text(),
                 QStringLiteral("%1 (resent from hit 1)").arg(Rows().Row(row).Hit.Number));
        dialog->accept();
    });
    List()->RowMenu()->DetailsAction()->trigger();
    QVERIFY(detail.Seen());
    bar->TextEdit->clear();
    // Waited for, as the list must be whole again before Select(1) means the first request.
    QTRY_COMPARE(List()->Filter()->rowCount(), 4);
    Select(1);
    ModalAnswer<THitDetailForm> plain([&](THitDetailForm* dialog) {
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("HitLab"))->text(), QStringLiteral("1"));
        dialog->accept();
    });
    List()->RowMenu()->DetailsAction()->trigger();
    QVERIFY(plain.Seen());
    // The edit dialog, for the README.
    if (qEnvironmentVariableIsSet("DORVEL_RESEND_SCREENSHOTS")) {
        Select(2);
        ModalAnswer<TResendDialog> edit([&](TResendDialog* dialog) {
            dialog->LineEdit->setText(QStringLiteral("POST /echo.dll?x HTTP/1.0"));
            dialog->HeadEdit->setPlainText(QStringLiteral("Host: h\nContent-Type: application/x-www-form-urlencoded"));
            dialog->BodyEdit->setPlainText(QStringLiteral("name=Zed&note=again"));
            // Has the layout settle before the picture is taken, since grab() follows the changes
            // above with no turn of the event loop between.
            dialog->layout()->activate();
            QVERIFY(dialog->grab().save(qEnvironmentVariable("DORVEL_RESEND_SCREENSHOTS") + QStringLiteral("/resend-dialog.png")));
            dialog->reject();
        });
        List()->RowMenu()->EditAndResendAction()->trigger();
        QVERIFY(edit.Seen());
    }
    QTRY_COMPARE(List()->Resender()->Running(), 0);
}

void ResendTests::FailedResendShowsOnTheErrorStatus()
{
    StartServing();
    Run("GET /page.htm HTTP/1.0\r\n\r\n");
    // Read while the server still runs, because the message names the port that was tried.
    const uint16_t port = form_->ServerPort();
    // The server stops; the window stays.
    form_->FormDestroy();
    Select(1);
    QTest::keyClick(View(), Qt::Key_R, Qt::ControlModifier);
    // The label may shorten what it shows, so its full text is compared. Nothing listens on the
    // port any more, hence the refused connection, and the reason carries the hit's number for a
    // user who has moved on.
    QTRY_COMPARE_WITH_TIMEOUT(dorvel::test::Widget<TElidedLabel>(*form_, "ErrorLab")->FullText(),
                              QStringLiteral("Resending hit 1 failed: no connection to 127.0.0.1:%1: Connection refused").arg(port),
                              20000);
    QCOMPARE(List()->Resender()->Running(), 0);
}

// The macro writes main() with the application object that widgets need. The moc output is
// included after it because the class with Q_OBJECT is declared in a .cpp and not in a header.
QTEST_MAIN(ResendTests)
#include "ResendTests.moc"
