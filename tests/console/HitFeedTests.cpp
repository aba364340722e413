// The hit feed without a window: the counter, each hit's log record and row,
// the list that keeps working when the log fails, the 5000-row rule, answers
// posted from other threads, and one drawing tick for a burst of hits; and
// how the window's thread is woken for the hits of many clients and of one.
// A real log file in a temp folder, real threads.
#include "HitFeed.h"
#include "QtDispatcher.h"
#include "LogFile.h"
#include "Loopback.h"
#include "WindowFixture.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <memory>
#include <numeric>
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
    void HitsOfManyClientsAtOnceAreRunTogether();
    void StreamingHitsAreAllRunInOrder();
    void ALoneClientsHitsAreEachRunAtOnce();
    void HitsGatheredWhenTheLoopEndsAreRunAllTheSame();
    void HitsGatheredWhileABoxIsOpenAreRunInIt();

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

namespace {

// Counts the wakes the dispatcher's thread is sent: the events it gets that
// Qt does not send on its own.
class TWakeCount : public QObject {
public:
    explicit TWakeCount(QObject* dispatcher) { dispatcher->installEventFilter(this); }
    int Count() const { return count_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() >= QEvent::User)
            ++count_;
        return false;
    }

private:
    int count_ = 0;
};

// Hits as their workers hand them off: a posted record, and the close after
// its batch.
struct THandedOff {
    std::vector<int> Recorded; // main thread only
    std::atomic<int> Closed { 0 };

    void Post(TQtDispatcher& dispatcher, int hit)
    {
        dispatcher.Post([this, hit] { Recorded.push_back(hit); },
                        [this] {
                            if (++Closed == expected_)
                                loop_.quit();
                        });
    }
    // Hits 0 and 1, posted from another thread, are closed in one run of
    // the dispatcher's loop, which it starts: it gathers from then on, and
    // nothing ends that before this thread looks at its events again.
    void StartGathering(TQtDispatcher& dispatcher)
    {
        std::jthread([&] {
            Post(dispatcher, 0);
            Post(dispatcher, 1);
        }).join();
        dispatcher.SetRunning(true);
        RunUntilClosed(2);
    }
    // Runs the main loop as the window does, asleep until woken, until count
    // hits have been closed (or half a minute has passed).
    void RunUntilClosed(int count)
    {
        expected_ = count;
        QTimer::singleShot(30000, &loop_, &QEventLoop::quit);
        if (Closed.load() < count)
            loop_.exec();
    }
    // Two clients' hits ending together, every pause apart, in rounds that
    // each begin after the gathering of the one before has ended. Spins
    // through the pause, so that a loaded machine still sends several pairs
    // in each of this thread's turns.
    void StreamPairs(TQtDispatcher& dispatcher, int rounds, int pairs, std::chrono::microseconds pause)
    {
        int hit = 0;
        for (int round = 0; round < rounds; ++round) {
            if (round > 0)
                std::this_thread::sleep_for(TQtDispatcher::kGatherPosted * 5);
            for (int pair = 0; pair < pairs; ++pair) {
                Post(dispatcher, hit++);
                Post(dispatcher, hit++);
                for (const auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < pause;)
                    ;
            }
        }
    }
    std::vector<int> InOrder(int count) const
    {
        std::vector<int> all(count);
        std::iota(all.begin(), all.end(), 0);
        return all;
    }

private:
    QEventLoop loop_;
    int expected_ = -1;
};

} // namespace

// Two hits closed in one run are many clients at once: the hits that
// follow wake the window's thread no more, and are run together once the
// gathering's time is up.
void HitFeedTests::HitsOfManyClientsAtOnceAreRunTogether()
{
    TQtDispatcher dispatcher;
    TWakeCount wakes(&dispatcher);
    THandedOff hits;
    hits.StartGathering(dispatcher);
    // The gathering holds until this thread's next look at its events,
    // whatever the machine's load.
    const int woken = wakes.Count();
    constexpr int kLater = 10;
    std::jthread([&] {
        for (int hit = 2; hit < 2 + kLater; ++hit)
            hits.Post(dispatcher, hit);
    }).join();
    QCoreApplication::sendPostedEvents(&dispatcher);
    QCOMPARE(wakes.Count(), woken);
    QCOMPARE(hits.Closed.load(), 2);
    hits.RunUntilClosed(2 + kLater);
    QCOMPARE(hits.Closed.load(), 2 + kLater);
    QCOMPARE(wakes.Count(), woken);
    dispatcher.SetRunning(false);
    QCOMPARE(hits.Recorded, hits.InOrder(2 + kLater));
}

// Hits streaming in pairs, in rounds with pauses longer than a gathering:
// each is recorded and closed, in order, also those that came just as a
// gathering ended with nothing to find, and those that came just after.
void HitFeedTests::StreamingHitsAreAllRunInOrder()
{
    TQtDispatcher dispatcher;
    dispatcher.SetRunning(true);
    THandedOff hits;
    constexpr int kRounds = 10;
    constexpr int kPairs = 20;
    std::jthread clients([&] { hits.StreamPairs(dispatcher, kRounds, kPairs, std::chrono::microseconds(50)); });
    hits.RunUntilClosed(2 * kRounds * kPairs);
    clients.join();
    QCOMPARE(hits.Closed.load(), 2 * kRounds * kPairs);
    dispatcher.SetRunning(false);
    QCOMPARE(hits.Recorded, hits.InOrder(2 * kRounds * kPairs));
}

// A client that sends its next request once the last one was closed: each
// of its hits wakes the window's thread, none waits for a gathering.
void HitFeedTests::ALoneClientsHitsAreEachRunAtOnce()
{
    TQtDispatcher dispatcher;
    TWakeCount wakes(&dispatcher);
    dispatcher.SetRunning(true);
    THandedOff hits;
    constexpr int kHits = 50;
    std::jthread client([&] {
        for (int hit = 0; hit < kHits; ++hit) {
            hits.Post(dispatcher, hit);
            while (hits.Closed.load() == hit)
                std::this_thread::yield();
        }
    });
    hits.RunUntilClosed(kHits);
    client.join();
    QCOMPARE(hits.Closed.load(), kHits);
    dispatcher.SetRunning(false);
    QCOMPARE(hits.Recorded, hits.InOrder(kHits));
    // One more when the running loop's own wake came after the first hit.
    QVERIFY2(wakes.Count() >= kHits, qPrintable(QString::number(wakes.Count())));
}

// The loop ends while hits are gathered, none of them waking the window's
// thread: they are recorded and closed before the loop is left.
void HitFeedTests::HitsGatheredWhenTheLoopEndsAreRunAllTheSame()
{
    TQtDispatcher dispatcher;
    dispatcher.SetRunning(true);
    THandedOff hits;
    constexpr int kPairs = 50;
    std::jthread clients([&] {
        hits.StreamPairs(dispatcher, 1, kPairs, std::chrono::microseconds(100));
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    clients.join();
    dispatcher.SetRunning(false);
    QCOMPARE(hits.Closed.load(), 2 * kPairs);
    QCOMPARE(hits.Recorded, hits.InOrder(2 * kPairs));
}

// A step opens a modal box while hits are gathered: the hits posted after
// it, which wake nobody, are run inside the box, as woken steps are.
void HitFeedTests::HitsGatheredWhileABoxIsOpenAreRunInIt()
{
    TQtDispatcher dispatcher;
    THandedOff hits;
    hits.StartGathering(dispatcher);
    bool closedInBox = false;
    std::jthread([&] {
        dispatcher.Post([&] {
            QEventLoop box;
            QTimer look;
            QObject::connect(&look, &QTimer::timeout, &box, [&] {
                if (hits.Closed.load() == 3)
                    box.quit();
            });
            look.start(1);
            QTimer::singleShot(10000, &box, &QEventLoop::quit);
            box.exec();
            closedInBox = hits.Closed.load() == 3;
        });
        hits.Post(dispatcher, 2);
    }).join();
    hits.RunUntilClosed(3);
    dispatcher.SetRunning(false);
    QVERIFY(closedInBox);
    QCOMPARE(hits.Recorded, hits.InOrder(3));
}

QTEST_MAIN(HitFeedTests)
#include "HitFeedTests.moc"
