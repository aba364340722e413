// The hit feed without a window: the counter, each hit's log record and row,
// the list that keeps working when the log fails, the 5000-row rule, answers
// posted from other threads, and one drawing tick for a burst of hits. A
// real log file in a temp folder, real threads.
#include "HitFeed.h"
#include "QtDispatcher.h"
#include "LogFile.h"
#include "Loopback.h"
#include "WindowFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <memory>
#include <thread>
#include <vector>

using dorvel::test::AnswerWith;
using dorvel::test::ClientHit;
using dorvel::test::ReadFile;
using dorvel::test::TempFolder;

class HitFeedTests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void CountsFromZeroAndTicksOnce();
    void EachHitIsOneLogRecordAndOneRow();
    void ALogThatFailsKeepsTheRow();
    void HeldRecordsAreWrittenInRowOrderBeforeTheirBatchEnds();
    void AHeldRecordThatFailsIsToldBeforeItsBatchEnds();
    void HeldRecordsThatDoNotAllFitLoseOnlyThoseThatDoNot();
    void TheListIsEmptiedWholePast5000Rows();
    void AnswersFromOtherThreadsReachTheirRowsOnly();
    void ABurstOfHitsIsOneDrawingTick();

private:
    std::unique_ptr<TempFolder> folder_;
    std::unique_ptr<THitFeed> feed_;
};

void HitFeedTests::init()
{
    folder_ = std::make_unique<TempFolder>();
    feed_ = std::make_unique<THitFeed>(TUserLocale::System());
}

void HitFeedTests::cleanup()
{
    feed_.reset();
    folder_.reset();
}

void HitFeedTests::CountsFromZeroAndTicksOnce()
{
    QSignalSpy ticks(feed_.get(), &THitFeed::Tick);
    feed_->StartCounting();
    QCOMPARE(feed_->HitCount(), 0);
    feed_->IncHits();
    QCOMPARE(feed_->HitCount(), 1);
    QTRY_COMPARE(ticks.count(), 1);
    QCOMPARE(ticks[0][0].toBool(), true);
    QCOMPARE(ticks[0][1].toBool(), false);
}

void HitFeedTests::EachHitIsOneLogRecordAndOneRow()
{
    feed_->AddStartupHit();
    dorvel::THit hit = ClientHit(7, "client 7", "a,b.htm", "q=\"x\"", "Host: h\r\nAccept: */*", "", 1765800000123,
                                 "GET /a,b.htm?q=\"x\" HTTP/1.0\r\nHost: h\r\nAccept: */*\r\n\r\n");
    const dorvel::HitKey key = feed_->AddHit(hit);
    QCOMPARE(ReadFile(folder_->Path() + "/VOZAZAVED.TXT"),
             std::string("0,,Startup,,,\r\n7,\"client 7\",\"a,b.htm\",\"q=\"\"x\"\"\",\"Host: h\\nAccept: */*\",\r\n"));
    const THitListModel& rows = *feed_->Rows();
    QCOMPARE(rows.Count(), 2);
    QVERIFY(!rows.Row(0).Hit.HasClient());
    QCOMPARE(rows.Row(0).Hit.Message, std::string("Startup"));
    const THitRow& row = rows.Row(1);
    QCOMPARE(row.Key, key);
    QCOMPARE(row.Hit.Number, 7);
    QCOMPARE(row.Hit.Kind, dorvel::HitKind::File);
    QCOMPARE(row.Hit.Method, std::string("GET"));
    QCOMPARE(row.Hit.Target, std::string("/a,b.htm?q=\"x\""));
    QCOMPARE(row.Hit.BodyStart, hit.Request.size());
    QCOMPARE(AcceptedOf(row).toString(Qt::ISODateWithMs), QStringLiteral("2025-12-15T12:00:00.123Z"));
    // The view learns of the rows only at the window's drawing.
    QCOMPARE(rows.rowCount(), 0);
}

void HitFeedTests::ALogThatFailsKeepsTheRow()
{
    // A folder in the log's place: no record can be written.
    std::filesystem::create_directory(folder_->Path() + "/VOZAZAVED.TXT");
    QSignalSpy errors(feed_.get(), &THitFeed::ErrorStatusChanged);
    try {
        feed_->AddHit(ClientHit(1, "client", "a.htm"));
        QFAIL("the log's failure is not told");
    } catch (const dorvel::ELogFailed& e) {
        QVERIFY(QString::fromStdString(e.Message()).startsWith(QStringLiteral("Cannot create file")));
        QCOMPARE(feed_->Rows()->Count(), 1);
        QCOMPARE(feed_->Rows()->Row(0).Key, e.Key);
    }
    feed_->SetErrorStatus("shown");
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].toString(), QStringLiteral("shown"));
}

// Hits whose workers do not wait: their records are written together in
// one write at the end of the window's batch of steps, before the batch's
// after steps (the connections' closes), and a record that must be written
// at once (AddHit) writes the held ones first, so the log keeps the rows'
// order.
void HitFeedTests::HeldRecordsAreWrittenInRowOrderBeforeTheirBatchEnds()
{
    TQtDispatcher dispatcher;
    feed_->HoldRecordsFor(dispatcher);
    const std::string log = folder_->Path() + "/VOZAZAVED.TXT";
    std::vector<std::string> seen; // main thread only
    const auto line = [](int n) { return std::to_string(n) + ",client,h" + std::to_string(n) + ".htm,,,\r\n"; };
    const auto held = [&](int n) {
        return [&, n] {
            feed_->AddHitHeld(ClientHit(n, "client", "h" + std::to_string(n) + ".htm"),
                              [](const std::string& failure) { QFAIL(failure.c_str()); });
            seen.push_back(ReadFile(log));
        };
    };
    const auto closed = [&](int n) { return [&, n] { seen.push_back(std::to_string(n) + ": " + ReadFile(log)); }; };
    std::thread poster([&] {
        dispatcher.Post(held(1), closed(1));
        dispatcher.Post(held(2), closed(2));
        dispatcher.Post([&] {
            feed_->AddHit(ClientHit(3, "client", "h3.htm"));
            seen.push_back(ReadFile(log));
        });
        dispatcher.Post(held(4), closed(4));
    });
    poster.join();
    dispatcher.SetRunning(true);
    QTRY_COMPARE(seen.size(), size_t(7));
    dispatcher.SetRunning(false);
    const std::string first3 = line(1) + line(2) + line(3);
    const std::string all = first3 + line(4);
    QCOMPARE(seen, (std::vector<std::string> { "", "", first3, first3, "1: " + all, "2: " + all, "4: " + all }));
    QCOMPARE(feed_->Rows()->Count(), 4);

    // A record too long to be copied and held is written at once, after
    // those held before it.
    std::filesystem::remove(log);
    const auto nothing = [](const std::string& failure) { QFAIL(failure.c_str()); };
    feed_->AddHitHeld(ClientHit(5, "client", "h5.htm"), nothing);
    feed_->AddHitHeld(ClientHit(6, "client", "h6.htm", std::string(70 * 1024, 'd')), nothing);
    QCOMPARE(ReadFile(log), line(5) + "6,client,h6.htm," + std::string(70 * 1024, 'd') + ",,\r\n");
    feed_->AddHitHeld(ClientHit(7, "client", "h7.htm"), nothing);
    feed_->WriteHeldRecords();
    QVERIFY(ReadFile(log).ends_with(",,\r\n" + line(7)));
}

void HitFeedTests::AHeldRecordThatFailsIsToldBeforeItsBatchEnds()
{
    std::filesystem::create_directory(folder_->Path() + "/VOZAZAVED.TXT");
    TQtDispatcher dispatcher;
    feed_->HoldRecordsFor(dispatcher);
    std::vector<std::string> told; // main thread only
    std::vector<dorvel::HitKey> keys;
    const auto held = [&](int n) {
        return [&, n] {
            keys.push_back(feed_->AddHitHeld(ClientHit(n, "client", "a.htm"), [&, n](const std::string& failure) {
                told.push_back(std::to_string(n) + " " + failure.substr(0, 18));
            }));
        };
    };
    const auto closed = [&](int n) { return [&, n] { told.push_back(std::to_string(n) + " closed"); }; };
    std::thread poster([&] {
        dispatcher.Post(held(1), closed(1));
        dispatcher.Post(held(2), closed(2));
    });
    poster.join();
    dispatcher.SetRunning(true);
    QTRY_COMPARE(told.size(), size_t(4));
    dispatcher.SetRunning(false);
    QCOMPARE(told, (std::vector<std::string> { "1 Cannot create file", "2 Cannot create file", "1 closed", "2 closed" }));
    // Both rows are there all the same.
    QCOMPARE(feed_->Rows()->Count(), 2);
    QCOMPARE(keys, (std::vector<dorvel::HitKey> { feed_->Rows()->Row(0).Key, feed_->Rows()->Row(1).Key }));
}

// Near a full disk the held records are tried one by one once their one
// write fails: those that fit are logged, as with a write each, and only the
// others are told of the failure. A size limit stands for the full disk.
void HitFeedTests::HeldRecordsThatDoNotAllFitLoseOnlyThoseThatDoNot()
{
    TQtDispatcher dispatcher;
    feed_->HoldRecordsFor(dispatcher);
    const std::string log = folder_->Path() + "/VOZAZAVED.TXT";
    std::vector<std::string> told;
    const auto hold = [&](int n) {
        feed_->AddHitHeld(ClientHit(n, "client", "h" + std::to_string(n) + ".htm"),
                          [&told, n](const std::string& failure) { told.push_back(std::to_string(n) + " " + failure); });
    };
    for (int n = 1; n <= 4; ++n)
        hold(n);
    const std::string line1 = "1,client,h1.htm,,,\r\n";
    const std::string line2 = "2,client,h2.htm,,,\r\n";
    // Room for two records of the four.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit before = limit;
    limit.rlim_cur = line1.size() + line2.size();
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    feed_->WriteHeldRecords();
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &before), 0);
    signal(SIGXFSZ, previous);

    QCOMPARE(ReadFile(log), line1 + line2);
    const std::string tooLarge = "Cannot create file \"" + log + "\". File too large";
    QCOMPARE(told, (std::vector<std::string> { "3 " + tooLarge, "4 " + tooLarge }));
    QCOMPARE(feed_->Rows()->Count(), 4);
    // The next batch is written whole again.
    hold(5);
    feed_->WriteHeldRecords();
    QCOMPARE(ReadFile(log), line1 + line2 + "5,client,h5.htm,,,\r\n");
}

void HitFeedTests::TheListIsEmptiedWholePast5000Rows()
{
    for (int hit = 1; hit <= THitFeed::kMaxHitRows; ++hit)
        QVERIFY(feed_->AddHit(ClientHit(hit, "client", "a.htm")) != 0);
    QCOMPARE(feed_->Rows()->Count(), THitFeed::kMaxHitRows);
    // The record that finds the list full empties it and takes no row; the
    // log has it all the same.
    QCOMPARE(feed_->AddHit(ClientHit(5001, "client", "b.htm")), dorvel::HitKey(0));
    QCOMPARE(feed_->Rows()->Count(), 0);
    QVERIFY(feed_->AddHit(ClientHit(5002, "client", "c.htm")) != 0);
    QCOMPARE(feed_->Rows()->Row(0).Hit.Number, 5002);
    QVERIFY(ReadFile(folder_->Path() + "/VOZAZAVED.TXT").find("5001,client,b.htm,,,\r\n") != std::string::npos);
}

void HitFeedTests::AnswersFromOtherThreadsReachTheirRowsOnly()
{
    const dorvel::HitKey gone = feed_->AddHit(ClientHit(1, "client", "a.htm"));
    feed_->Rows()->Clear();
    const dorvel::HitKey first = feed_->AddHit(ClientHit(2, "client", "b.htm"));
    const dorvel::HitKey second = feed_->AddHit(ClientHit(3, "client", "c.htm"));
    std::vector<std::thread> workers;
    for (const dorvel::HitKey key : { gone, second, first })
        workers.emplace_back([this, key] {
            dorvel::HitAnswer answer = AnswerWith("HTTP/1.0 404 Not Found");
            answer.Bytes = 100 + key;
            feed_->PostHitAnswer(key, std::move(answer));
        });
    for (std::thread& worker : workers)
        worker.join();
    const THitListModel& rows = *feed_->Rows();
    QTRY_VERIFY(rows.Row(0).Hit.Answer && rows.Row(1).Hit.Answer);
    QCOMPARE(rows.Row(0).Hit.Answer->Bytes, 100 + first);
    QCOMPARE(rows.Row(1).Hit.Answer->Bytes, 100 + second);
    QCOMPARE(rows.Row(1).Hit.Answer->StatusCode, 404);
    QCOMPARE(rows.Count(), 2);
}

void HitFeedTests::ABurstOfHitsIsOneDrawingTick()
{
    QSignalSpy due(feed_.get(), &THitFeed::TickDue);
    QSignalSpy ticks(feed_.get(), &THitFeed::Tick);
    feed_->StartCounting();
    for (int hit = 1; hit <= 100; ++hit) {
        feed_->IncHits();
        feed_->AddHit(ClientHit(hit, "client", "a.htm"));
    }
    // The whole burst came before the main loop ran once.
    QCOMPARE(due.count(), 1);
    QTRY_COMPARE(ticks.count(), 1);
    QCOMPARE(ticks[0][0].toBool(), true);
    QCOMPARE(ticks[0][1].toBool(), true);
    QCOMPARE(feed_->Rows()->Count(), 100);
}

QTEST_MAIN(HitFeedTests)
#include "HitFeedTests.moc"
